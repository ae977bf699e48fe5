#pragma once
// A prepared frame's placed picture, read row by row without drawing it: for any
// placement of the frame, the pixels that a canvas row would hold after RedrawBitmap,
// computed from the source picture alone. The alignment search evaluates dozens of
// placements per frame; reading them this way skips filling and drawing a whole canvas
// for each, and several threads can read different placements at once.

#include <cstdint>
#include <vector>

#include "bitmap32.h"
#include "image_data_for_rms.h"
#include "turned_walk.h"

class TPlacedFrameSampler {
 public:
  // Takes the frame's source picture and scale. Without rotation and with a scale
  // above 1 the magnified source is made here, once per frame.
  explicit TPlacedFrameSampler(const TImageDataForRms &imdat);
  TPlacedFrameSampler(const TPlacedFrameSampler &) = delete;
  TPlacedFrameSampler &operator=(const TPlacedFrameSampler &) = delete;

  // False for a frame whose drawing this class does not reproduce (no source picture, a
  // scale below 1, or a magnified source larger than the canvas); callers then draw.
  bool Usable() const { return FUsable; }
  std::int32_t CanvasWidth() const { return FCanvasWidth; }
  std::int32_t CanvasHeight() const { return FCanvasHeight; }

  // One placement, made ready for reading.
  struct TView {
    std::int32_t dx = 0, dy = 0;  // origin of the placed picture on the canvas
    // With rotation: the terms of the sampling walk, computed as the drawing does.
    double k = 1, rpx = 0, rpy = 0, c = 1, s = 0, stepx = 0, stepy = 0, u = 0;
  };
  // False when the placement has another scale or rotation setting than the frame.
  bool Prepare(const TCoordRecountRec &c, TView &view) const;

  // Without rotation: the columns [bx, ex] of x0..x1 in which canvas row y shows the
  // source, and in pixels the pixel of column bx (the next ones follow). False when the
  // row shows nothing there.
  bool Span(const TView &view, std::int32_t y, std::int32_t x0, std::int32_t x1, std::int32_t &bx,
            std::int32_t &ex, const IntColor *&pixels) const;

  // Canvas row y, columns x0..x1 (inside the canvas), into out[0 .. x1 - x0].
  void ReadRow(const TView &view, std::int32_t y, std::int32_t x0, std::int32_t x1,
               IntColor *out) const;

  // With rotation: the picture the walks read, and the walk of canvas rows
  // y0 .. y0 + rows - 1 (at most KTurnedBlockRows), columns x0..x1 (x0 >= 0), each row's
  // start as ReadRow computes it.
  TTurnedSource TurnedSource() const { return {FPixels, FStride, FWidth, FHeight}; }
  TTurnedBlock TurnedRows(const TView &view, std::int32_t y0, std::int32_t rows, std::int32_t x0,
                          std::int32_t x1) const;

  bool Rotated() const { return FRotated; }
  // True when no pixel of the source picture is $FFFFFFFF, so that every pixel a
  // placement draws holds data.
  bool SourceIsDense() const { return FSourceDense; }

 private:
  void ReadRotatedRow(const TView &view, std::int32_t y, std::int32_t x0, std::int32_t x1,
                      IntColor *out) const;

  bool FUsable = false;
  bool FRotated = false;
  bool FSourceDense = false;
  std::int32_t FXYK = 1;
  std::int32_t FCanvasWidth = 0;
  std::int32_t FCanvasHeight = 0;
  // The picture that placement shifts: the source itself, or its magnified copy.
  const IntColor *FPixels = nullptr;
  std::int64_t FStride = 0;
  std::int64_t FWidth = 0;  // of that picture
  std::int64_t FHeight = 0;
  // Made for every frame of a run: recycled like a picture.
  std::vector<IntColor, TRecyclingAllocator<IntColor>> FMagnified;
};
