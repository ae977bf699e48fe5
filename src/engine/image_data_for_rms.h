#pragma once
// One frame prepared for comparison and summing: its source picture (the whole frame or
// the widened window cut out of it), its placement on a slightly larger canvas, and the
// placed picture drawn lazily whenever the placement has changed.

#include <cstdint>
#include <memory>

#include "bitmap32.h"
#include "my_rect.h"
#include "windowed_bitmap32.h"

// The placement of one frame. The placed picture's origin on the canvas is
// (Round(AddX + AddXInt), Round(AddY + AddYInt)); its angle is RotAngInt x RotAngMult.
struct TCoordRecountRec {
  double AddX = 0.0;  // centring offset, canvas pixels
  double AddY = 0.0;
  std::int32_t AddXInt = 0;  // searched shift, canvas pixels
  std::int32_t AddYInt = 0;
  std::int32_t XYK = 0;  // canvas pixels per source pixel
  bool UseRotation = false;
  double RotX = 0.0;  // rotation centre, source pixels
  double RotY = 0.0;
  std::int32_t RotAngInt = 0;  // searched rotation, rotation units
  double RotAngMult = 0.0;     // radians per rotation unit

  // Kept for the interface; it computes nothing and writes nothing.
  void RecountCoords(double, double, double &, double &) const {}

  friend bool operator==(const TCoordRecountRec &, const TCoordRecountRec &) = default;
};

// The placed picture's origin on the canvas, (Round(AddX + AddXInt), Round(AddY +
// AddYInt)) with ties to even, limited to a range far outside any canvas.
void PlacedOrigin(const TCoordRecountRec &c, std::int32_t &dx, std::int32_t &dy);

// Draws src at placement c into canvas: every pixel becomes "no data", then the source
// is drawn magnified by XYK (and turned when the placement uses rotation).
void DrawPlacedPicture(const TBitmap32 &src, const TCoordRecountRec &c, TBitmap32 &canvas,
                       const TRunMode &mode);

// Largest prepared canvas, in pixels; a bigger one is refused before anything is
// allocated (its sums alone would take 28 bytes per pixel).
inline constexpr std::int64_t KMaxCanvasPixels = std::int64_t(1) << 28;

// The canvas a frame of framewidth x frameheight pixels is prepared on, as
// TImageDataForRms::CreateFromBitmap makes it with the same settings, told without the
// frame (from the size its headers declare); false when the preparation would refuse it.
bool PreparedCanvasSize(std::int64_t framewidth, std::int64_t frameheight, bool usecompwindow,
                        const TRect &compwindoworig, std::int32_t ksize, double addksize,
                        std::int32_t &width, std::int32_t &height);

// A move-only value record that owns both of its pictures.
struct TImageDataForRms {
  std::unique_ptr<TBitmap32> SourceBitmap;
  TCoordRecountRec CoordRecountData;
  double CoordRecountQF = 0.0;
  TRect ComparingWindow;  // inclusive, canvas pixels
  double KSizeAdd = 0.0;
  bool FParamsChanged = false;
  // How everything done with this frame runs (its drawing, the searches of its
  // placement): the mode of the operation that prepared it.
  TRunMode Mode;

  TImageDataForRms() = default;
  TImageDataForRms(TImageDataForRms &&) = default;
  TImageDataForRms &operator=(TImageDataForRms &&) = default;
  TImageDataForRms(const TImageDataForRms &) = delete;
  TImageDataForRms &operator=(const TImageDataForRms &) = delete;

  // Empties both pictures.
  void Init();
  // Prepares a frame: with a window, the window widened by addksize is cut out and the
  // canvas is that cut scaled by ksize; without one, the whole frame is scaled by ksize
  // and centred on a canvas addksize times larger. initbitmap is only read. Refuses,
  // before allocating, an empty or reversed window, ksize below 1, addksize below 1 with
  // a window, and a canvas that is negative or too large; with rotation a canvas of one
  // pixel wide or high is a division by zero.
  static TImageDataForRms CreateFromBitmap(const TBitmap32 &initbitmap, bool usecompwindow,
                                           const TRect &compwindoworig, std::int32_t ksize,
                                           double addksize, bool userotation, const TRunMode &mode);
  // The same for a frame the caller gives away: without a window the frame itself
  // becomes the source picture, where the form above copies it.
  static TImageDataForRms CreateFromBitmap(std::unique_ptr<TBitmap32> initbitmap,
                                           bool usecompwindow, const TRect &compwindoworig,
                                           std::int32_t ksize, double addksize, bool userotation,
                                           const TRunMode &mode);

  void ParamsHaveChanged() { FParamsChanged = true; }
  // Draws the placed picture now, reusing the canvas when there is one.
  void RedrawBitmap();
  // Draws only when there is no placed picture or the placement has changed.
  void UpdateRecountedBitmap();
  // The placed picture, drawn if needed; it stays with the record.
  TBitmap32 &RecountedBitmap();
  // Hands the placed picture over with this frame's comparing window; the next request
  // draws a new one.
  TWindowedBitmap32 StealRecountedBitmap();
  void DeleteRecountedBitmap();
  // Whether a placed picture is held (drawn for this or an earlier placement).
  bool HasRecountedBitmap() const { return _FRecountedBitmap != nullptr; }

  class TLentBitmap;

  std::int32_t GetRecountedBitmapWidth() const;
  std::int32_t GetRecountedBitmapHeight() const;

  void Finalize();
  void SafeFree();

 private:
  std::unique_ptr<TBitmap32> _FRecountedBitmap;  // the placed picture; null while not drawn

  static TImageDataForRms Create(const TBitmap32 &initbitmap, std::unique_ptr<TBitmap32> *owned,
                                 bool usecompwindow, const TRect &compwindoworig,
                                 std::int32_t ksize, double addksize, bool userotation,
                                 const TRunMode &mode);
};

// Lends a record's placed picture, drawn for its current placement, together with a
// comparing rectangle, for as long as it lives, and then gives it back: the record
// holds no placed picture meanwhile, and draws the returned one again if its placement
// has moved in between.
class TImageDataForRms::TLentBitmap {
 public:
  TLentBitmap(TImageDataForRms &rec, const TRect &comparerect);
  ~TLentBitmap();
  TLentBitmap(const TLentBitmap &) = delete;
  TLentBitmap &operator=(const TLentBitmap &) = delete;

  const TWindowedBitmap32 &Windowed() const { return FPicture; }
  const TBitmap32 &Bitmap() const { return *FPicture.bitmap; }

 private:
  TImageDataForRms &FRec;
  TCoordRecountRec FPlacement;  // the one the picture shows
  TWindowedBitmap32 FPicture;
};
