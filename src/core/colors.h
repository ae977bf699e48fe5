#pragma once
// The three colour forms: the pixel value (IntColor, $00RRGGBB), the drawing canvas's
// colour value (TColor, $00BBGGRR, negative for a system colour) and the floating
// colour fColor (1 = full intensity; values outside 0..1 are legal in computations).

#include <array>
#include <cstdint>
#include <functional>

#include "pixel.h"

// The canvas colour value: byte 0 red, byte 1 green, byte 2 blue. A negative value
// names a system colour whose index is held in bits 0..30.
using TColor = std::int32_t;

struct fColor {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;

  // The colour scaled so that its brightest channel is 1; white for a black colour.
  fColor GetHighColor() const;

  friend bool operator==(const fColor &, const fColor &) = default;
};

struct tSurface {
  fColor ambient;
  fColor diffuse;
  fColor specular;
  double shininess = 0.0;
  bool transparent = false;
  fColor transp;

  fColor GetAveCol() const { return ambient; }
};

inline constexpr int CommonColorIntervalsCount = 5;

// Five colours kept both as pixel values and as floating colours.
struct TColorMapRec {
  std::array<IntColor, CommonColorIntervalsCount> rangeintcolors{};
  std::array<fColor, CommonColorIntervalsCount> rangecolors{};

  // Red, magenta, yellow, cyan, green.
  void SetStandMap();
  // Takes five canvas colours; returns whether the map changed.
  bool DefineColorsRangeByTColors(
      const std::array<TColor, CommonColorIntervalsCount> &newrangecolors);
};

// Where the system colours come from. Linux has no system colour table, so the default
// provider answers black for every index; a window layer may install its own.
using TSysColorProvider = std::function<TColor(std::int32_t index)>;
// Installs a provider and returns the previous one. An empty provider restores black.
TSysColorProvider SetSysColorProvider(TSysColorProvider provider);

IntColor TColorToInt(TColor col);
TColor IntToTColor(IntColor col);
// Clamps each channel to 0..1 and rounds it to 0..255 (ties to even); canvas layout.
TColor FColorToT(const fColor &col);
fColor IntColorToF(IntColor col);
// Per byte Round(kcolor1 * byte1 + (1 - kcolor1) * byte2), ties to even; byte 3 is 0.
IntColor MixIntColors(IntColor col1, IntColor col2, double kcolor1);
// Three draws from the shared generator: blue, green, red in that order; byte 3 is 0.
IntColor RandomIntColor();
inline fColor BlackColor() { return fColor{0.0, 0.0, 0.0}; }
inline fColor WhiteColor() { return fColor{1.0, 1.0, 1.0}; }

// Colour tables filled once at start-up by InitColorModule. Nothing reads them
// afterwards; the lasting effect is that the shared generator advances by 6000 draws.
inline constexpr int RColorsCount = 2000;
extern tSurface SelectSurface;
extern tSurface IsoSurfSurface;
extern std::array<IntColor, RColorsCount> RColors;
extern TColorMapRec StandColorMapRec;

// Called once when the program starts, before the main window exists.
void InitColorModule();
