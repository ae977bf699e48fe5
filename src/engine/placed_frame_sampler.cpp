/*
 * Reproduces, row by row, the canvas that a prepared frame would fill for a given placement,
 * reading only the frame's source picture. The constructor checks the frame once: a source must be
 * present, the scale must be at least 1 and the rows must form one block. It also records whether
 * any pixel holds CTranspIntCol, and for an unrotated scale above 1 it builds the magnified copy.
 * If any check fails, the sampler stays unusable. Prepare turns a placement into a TView, and
 * Span, ReadRow and TurnedRows read through that view with const access only, so several threads
 * can read at once, each with its own view.
 */
#include "placed_frame_sampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "fast_round.h"
#include "work_pool.h"

TPlacedFrameSampler::TPlacedFrameSampler(const TImageDataForRms &imdat) {
  // With no source picture FUsable stays false, so Prepare refuses every placement and callers
  // draw instead.
  if (!imdat.SourceBitmap) return;
  const TBitmap32 &src = *imdat.SourceBitmap;
  const TCoordRecountRec &c = imdat.CoordRecountData;
  // Scales below 1 are left to drawing.
  if (c.XYK < 1) return;
  // A canvas that cannot be made is refused here as drawing would refuse it.
  FCanvasWidth = imdat.GetRecountedBitmapWidth();
  FCanvasHeight = imdat.GetRecountedBitmapHeight();
  FXYK = c.XYK;
  FRotated = c.UseRotation;
  FWidth = src.FWidth;
  FHeight = src.FHeight;
  FStride = src.FWidth;
  if (FWidth > 0 && FHeight > 0) {
    // With a stride equal to the width, pixel (x, y) lies at FPixels[y * FStride + x] only if the
    // rows are contiguous. The last row's address is checked against that formula.
    FPixels = src.fRows[0];
    // Rows are one block, top down; the index arithmetic below relies on it.
    if (src.fRows[FHeight - 1] != FPixels + (FHeight - 1) * FStride) return;
  }
  {
    // Any row holding CTranspIntCol clears the flag; threads only ever store false. Each band also
    // stops scanning once another band has cleared it.
    std::atomic<bool> dense{true};
    const TSpread spread = TSpread::Rows(imdat.Mode, FWidth);
    // Rows 0 .. FHeight - 1 inclusive are split into bands by TSpread::Rows for the run's mode.
    TWorkPool::Shared().For(0, std::int64_t(FHeight) - 1, spread, [&](const TBand &band) {
      for (std::int64_t y = band.First; y <= band.Last && dense.load(std::memory_order_relaxed);
           ++y) {
        const IntColor *row = src.fRows[y];
        if (std::find(row, row + FWidth, CTranspIntCol) != row + FWidth) dense = false;
      }
    });
    FSourceDense = dense;
  }
  // Magnifies by replicating pixels. For example, with k = 2 the source row [a, b, c] becomes [a,
  // a, b, b, c, c] on magnified rows 0 and 1.
  if (!FRotated && FXYK > 1 && FWidth > 0 && FHeight > 0) {
    const std::int64_t k = FXYK;
    const std::int64_t w = FWidth * k, h = FHeight * k;
    // Only as large as the canvas that drawing would fill anyway.
    if (w * h > std::int64_t(FCanvasWidth) * FCanvasHeight) return;
    FMagnified.resize(static_cast<std::size_t>(w * h));
    for (std::int64_t y = 0; y < h; ++y) {
      const IntColor *s = src.fRows[y / k];
      IntColor *d = FMagnified.data() + y * w;
      // The rows after the first of each group of k copy the row just built above them, so each
      // source row is expanded only once.
      if (y % k != 0) {
        std::copy_n(d - w, w, d);
        continue;
      }
      for (std::int64_t x = 0; x < FWidth; ++x) std::fill_n(d + x * k, k, s[x]);
    }
    // From here on, placement reads the magnified copy at scale 1, and Span uses its size as the
    // bounds.
    FPixels = FMagnified.data();
    FStride = FWidth = w;
    FHeight = h;
  }
  FUsable = true;
}

bool TPlacedFrameSampler::Prepare(const TCoordRecountRec &c, TView &view) const {
  // A view built for another scale or rotation would read the wrong picture, so such placements
  // are refused.
  if (!FUsable || c.XYK != FXYK || c.UseRotation != FRotated) return false;
  PlacedOrigin(c, view.dx, view.dy);
  if (FRotated) {
    // The terms of RotatedDraw_Maximize, in its order: source rectangle at (0, 0).
    view.k = c.XYK;
    view.rpx = c.RotX;
    view.rpy = c.RotY;
    // One canvas column moves the walk by the cosine and sine of the negated angle, divided by the
    // scale.
    const double a = -(c.RotAngInt * c.RotAngMult);
    view.c = std::cos(a);
    view.s = std::sin(a);
    view.stepx = view.c / view.k;
    view.stepy = view.s / view.k;
    // u is the source x of canvas column 0, relative to the rotation point. For example, dx = 10,
    // k = 2 and rpx = 3 give u = -5 - 3 = -8.
    view.u = double(std::int64_t(0) - view.dx) / view.k - view.rpx;
  }
  return true;
}

bool TPlacedFrameSampler::Span(const TView &view, std::int32_t y, std::int32_t x0, std::int32_t x1,
                               std::int32_t &bx, std::int32_t &ex, const IntColor *&pixels) const {
  // Example: dx = 5, FWidth = 10, x0 = 0 and x1 = 20 give b = 5 and e = 14, so the row shows
  // source columns 0..9 on canvas columns 5..14.
  const std::int64_t sy = std::int64_t(y) - view.dy;
  if (sy < 0 || sy >= FHeight) return false;
  const std::int64_t b = std::max<std::int64_t>(x0, view.dx);
  const std::int64_t e = std::min<std::int64_t>(x1, std::int64_t(view.dx) + FWidth - 1);
  if (e < b) return false;
  bx = static_cast<std::int32_t>(b);
  ex = static_cast<std::int32_t>(e);
  // b - dx is the source column shown at canvas column b.
  pixels = FPixels + sy * FStride + (b - view.dx);
  return true;
}

void TPlacedFrameSampler::ReadRow(const TView &view, std::int32_t y, std::int32_t x0,
                                  std::int32_t x1, IntColor *out) const {
  if (x1 < x0) return;
  if (FRotated) {
    ReadRotatedRow(view, y, x0, x1, out);
    return;
  }
  std::int32_t bx, ex;
  const IntColor *p;
  if (!Span(view, y, x0, x1, bx, ex, p)) {
    // A row above or below the picture reads all transparent.
    std::fill_n(out, std::int64_t(x1) - x0 + 1, CTranspIntCol);
    return;
  }
  // Continuing the example for Span, columns 0..4 and 15..20 are filled with 5 and 6 transparent
  // pixels, and the 10 pixels between are copied.
  std::fill_n(out, bx - x0, CTranspIntCol);
  std::copy_n(p, std::int64_t(ex) - bx + 1, out + (bx - x0));
  std::fill_n(out + (std::int64_t(ex) - x0 + 1), std::int64_t(x1) - ex, CTranspIntCol);
}

TTurnedBlock TPlacedFrameSampler::TurnedRows(const TView &view, std::int32_t y0, std::int32_t rows,
                                             std::int32_t x0, std::int32_t x1) const {
  TTurnedBlock b;
  // A negative count gives an empty block.
  b.Rows = std::clamp(rows, 0, KTurnedBlockRows);
  b.First = x0;
  b.Last = x1;
  b.DX = view.stepx;
  b.DY = view.stepy;
  for (std::int32_t r = 0; r < b.Rows; ++r) {
    // The row starts of ReadRotatedRow.
    const double v = double(std::int64_t(y0) + r - view.dy + 0) / view.k - view.rpy;
    // The point (u, v) rotated by (c, s) about (rpx, rpy) gives the source point of the row's
    // column 0, the same as in ReadRotatedRow.
    b.X[r] = (view.rpx + view.u * view.c) - v * view.s;
    b.Y[r] = (view.rpy + v * view.c) + view.u * view.s;
  }
  return b;
}

void TPlacedFrameSampler::ReadRotatedRow(const TView &view, std::int32_t y, std::int32_t x0,
                                         std::int32_t x1, IntColor *out) const {
  // The row start exactly as the drawing computes it; the walk along the row begins at
  // column 0 whatever the first column read, since each point is the sum of all the
  // steps before it.
  const double v = double(std::int64_t(y) - view.dy + 0) / view.k - view.rpy;
  const double X = (view.rpx + view.u * view.c) - v * view.s;
  const double Y = (view.rpy + v * view.c) + view.u * view.s;
  // The walk fills out[0 .. x1 - x0], reading TurnedSource from the point (X, Y).
  WalkTurnedRow(TurnedSource(), X, Y, view.stepx, view.stepy, x0, x1, out);
}
