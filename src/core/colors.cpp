/*
 * Holds the colour module's shared state: two surfaces, the RColors table and the standard colour
 * map, all set by InitColorModule. It also converts between three colour forms: TColor with red in
 * byte 0, IntColor with red in byte 2, and fColor with channels in 0..1. Negative TColors are
 * resolved through a replaceable provider, which answers black until SetSysColorProvider installs
 * another.
 */
#include "colors.h"

#include <cmath>
#include <utility>

#include "korvi_error.h"
#include "random.h"
#include "simple_funcs.h"

tSurface SelectSurface;
tSurface IsoSurfSurface;
std::array<IntColor, RColorsCount> RColors{};
TColorMapRec StandColorMapRec;

namespace {

TColor BlackSysColor(std::int32_t) { return 0; }

TSysColorProvider &SysColorProvider() {
  // A function-local static, so the default provider exists on first use, whatever order the
  // globals start in.
  static TSysColorProvider provider = BlackSysColor;
  return provider;
}

// Swaps bytes 0 and 2 and clears byte 3: pixel layout <-> canvas layout.
std::uint32_t SwapRedBlue(std::uint32_t v) {
  // Example: 0x11223344 becomes 0x00443322.
  return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

}  // namespace

// Scales so that the largest channel becomes 1: (0.2, 0.4, 0.1) gives (0.5, 1, 0.25). Black gives
// white.
fColor fColor::GetHighColor() const {
  double maxc = red;
  if (green > maxc) maxc = green;
  if (blue > maxc) maxc = blue;
  if (Equal(maxc, 0.0)) return WhiteColor();
  return fColor{red / maxc, green / maxc, blue / maxc};
}

void TColorMapRec::SetStandMap() {
  DefineColorsRangeByTColors({0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x00FF00});
}

// Returns false and leaves both arrays alone when the converted colours equal the current ones.
// Otherwise rangecolors is rebuilt from the new integers, so the two arrays stay in step.
bool TColorMapRec::DefineColorsRangeByTColors(
    const std::array<TColor, CommonColorIntervalsCount> &newrangecolors) {
  std::array<IntColor, CommonColorIntervalsCount> newints{};
  for (int i = 0; i < CommonColorIntervalsCount; ++i) newints[i] = TColorToInt(newrangecolors[i]);
  if (newints == rangeintcolors) return false;
  rangeintcolors = newints;
  for (int i = 0; i < CommonColorIntervalsCount; ++i)
    rangecolors[i] = IntColorToF(rangeintcolors[i]);
  return true;
}

TSysColorProvider SetSysColorProvider(TSysColorProvider provider) {
  // A null provider is replaced with the black one, so TColorToInt can always call it; the
  // previous provider is returned.
  if (!provider) provider = BlackSysColor;
  return std::exchange(SysColorProvider(), std::move(provider));
}

IntColor TColorToInt(TColor col) {
  // The low 31 bits of a negative TColor go to the provider, and its answer is then swapped like
  // any other colour.
  if (col < 0) col = SysColorProvider()(col & 0x7FFFFFFF);
  return SwapRedBlue(static_cast<std::uint32_t>(col));
}

TColor IntToTColor(IntColor col) { return static_cast<TColor>(SwapRedBlue(col)); }

TColor FColorToT(const fColor &col) {
  auto channel = [](double c) -> std::uint32_t {
    // Channels are clamped first, so 1.2 gives 255 and -0.1 gives 0.
    if (c > 1.0) c = 1.0;
    if (c < 0.0) c = 0.0;
    return static_cast<std::uint32_t>(Round(c * 255.0));
  };
  return static_cast<TColor>(channel(col.red) | (channel(col.green) << 8) |
                             (channel(col.blue) << 16));
}

fColor IntColorToF(IntColor col) {
  return fColor{PixelByte(col, 2) / 255.0, PixelByte(col, 1) / 255.0, PixelByte(col, 0) / 255.0};
}

IntColor MixIntColors(IntColor col1, IntColor col2, double kcolor1) {
  const double kcolor2 = 1.0 - kcolor1;
  IntColor result = 0;
  for (int k = 0; k < 3; ++k) {
    // Example: bytes 200 and 100 with kcolor1 0.25 give 50 + 75 = 125.
    const double mixed = kcolor1 * PixelByte(col1, k) + kcolor2 * PixelByte(col2, k);
    // Weights outside 0..1 are the caller's business; the byte keeps the low 8 bits.
    result |= (static_cast<IntColor>(Round(mixed)) & 0xFFu) << (8 * k);
  }
  return result;
}

IntColor RandomIntColor() {
  // Three separate statements fix which draw becomes which byte; inside one expression the order
  // of the calls would be unspecified.
  const double r1 = Random();
  const double r2 = Random();
  const double r3 = Random();
  auto byte = [](double r) { return static_cast<IntColor>(std::floor(r * 256.0)); };
  return byte(r1) | (byte(r2) << 8) | (byte(r3) << 16);
}

void InitColorModule() {
  SelectSurface = tSurface{};
  SelectSurface.ambient = fColor{0.8, 0.8, 0.8};
  SelectSurface.diffuse = fColor{0.8, 0.8, 0.8};
  SelectSurface.shininess = 5.0;
  SelectSurface.transparent = false;

  IsoSurfSurface = tSurface{};
  IsoSurfSurface.ambient = fColor{0.5, 0.1, 0.1};
  IsoSurfSurface.diffuse = fColor{0.5, 0.1, 0.1};
  IsoSurfSurface.specular = fColor{1.0, 1.0, 1.0};
  IsoSurfSurface.shininess = 5.0;

  for (int qq = 0; qq < RColorsCount; ++qq) RColors[qq] = RandomIntColor();

  StandColorMapRec.SetStandMap();
}
