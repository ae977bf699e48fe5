// Scaled and rotated drawing between bitmaps; this bitmap is always the destination.
// Frame placement redraws a frame for every candidate the alignment search tries, so
// the two magnifying routines skip everything invisible before their loops and
// allocate nothing.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "bitmap32.h"
#include "fast_round.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "work_pool.h"

namespace {

// An inclusive range pair, kept in 64 bits so that corner + size and corner + k * offset
// never overflow whatever 32-bit arguments a caller passes.
struct TRange64 {
  std::int64_t begx, lastx, begy, lasty;
  bool Empty() const { return lastx < begx || lasty < begy; }
};

// CheckXYRanges on a 64-bit range pair.
void ClampToPicture(TRange64 &r, std::int64_t width, std::int64_t height) {
  ClampRangesToPicture(r.begx, r.lastx, r.begy, r.lasty, width, height);
}

TRange64 SourceRange(std::int32_t sourcex, std::int32_t sourcey, std::int32_t sourcewidth,
                     std::int32_t sourceheight) {
  return {sourcex, std::int64_t(sourcex) + sourcewidth - 1, sourcey,
          std::int64_t(sourcey) + sourceheight - 1};
}

void CheckScaleFactor(std::int32_t k, const char *routine) {
  if (k < 1)
    throw EKorviError(std::string(routine) + ": the scale factor must be at least 1, not " +
                      std::to_string(k));
}

// Channel means of a k x k block starting at (x, y); byte 3 of the result is 0.
// The no-data value is summed like any colour.
IntColor BlockMean(const TBitmap32 &src, std::int64_t x, std::int64_t y, std::int64_t k) {
  std::uint64_t s0 = 0, s1 = 0, s2 = 0;
  for (std::int64_t yy = y; yy < y + k; ++yy) {
    const IntColor *row = src.fRows[yy];
    for (std::int64_t xx = x; xx < x + k; ++xx) {
      const IntColor p = row[xx];
      s0 += PixelByte(p, 0);
      s1 += PixelByte(p, 1);
      s2 += PixelByte(p, 2);
    }
  }
  const std::uint64_t n = std::uint64_t(k) * std::uint64_t(k);
  return IntColor(s0 / n) | (IntColor(s1 / n) << 8) | (IntColor(s2 / n) << 16);
}

}  // namespace

void TBitmap32::StretchDraw_Maximize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                                     std::int32_t sourcey, std::int32_t sourcewidth,
                                     std::int32_t sourceheight, std::int32_t destx,
                                     std::int32_t desty, std::int32_t ksize) {
  CheckScaleFactor(ksize, "StretchDraw_Maximize");
  const std::int64_t k = ksize;

  TRange64 src = SourceRange(sourcex, sourcey, sourcewidth, sourceheight);
  ClampToPicture(src, sourcebitmap.FWidth, sourcebitmap.FHeight);
  if (src.Empty()) return;

  // Blocks are placed relative to the requested corner, so clipping never shifts them.
  TRange64 dst;
  dst.begx = destx + k * (src.begx - sourcex);
  dst.lastx = dst.begx + k * (src.lastx - src.begx + 1) - 1;
  dst.begy = desty + k * (src.begy - sourcey);
  dst.lasty = dst.begy + k * (src.lasty - src.begy + 1) - 1;
  ClampToPicture(dst, FWidth, FHeight);
  if (dst.Empty()) return;

  // Visible destination columns map to these source columns (offsets are never negative
  // here: the clamped destination starts at or after the first block).
  const std::int64_t sx0 = sourcex + (dst.begx - destx) / k;
  const std::int64_t sx1 = sourcex + (dst.lastx - destx) / k;
  const std::size_t runbytes = std::size_t(dst.lastx - dst.begx + 1) * sizeof(IntColor);

  // Destination rows depend on the source alone, so bands of them can go to different
  // threads (when the source is not this bitmap itself).
  const bool parallel = &sourcebitmap != this;
  auto rows = [&](std::int64_t first, std::int64_t last) {
    std::int64_t prevsy = -1;
    for (std::int64_t dy = dst.begy + first; dy <= dst.begy + last; ++dy) {
      const std::int64_t sy = sourcey + (dy - desty) / k;
      IntColor *drow = fRows[dy];
      if (k == 1) {
        std::memmove(drow + dst.begx, sourcebitmap.fRows[sy] + sx0, runbytes);
        continue;
      }
      if (sy == prevsy) {
        // Further rows of the same block repeat the row just written.
        std::memcpy(drow + dst.begx, fRows[dy - 1] + dst.begx, runbytes);
        continue;
      }
      prevsy = sy;
      const IntColor *srow = sourcebitmap.fRows[sy];
      for (std::int64_t sx = sx0; sx <= sx1; ++sx) {
        std::int64_t bx = destx + k * (sx - sourcex);
        std::int64_t ex = bx + k - 1;
        if (bx < dst.begx) bx = dst.begx;
        if (ex > dst.lastx) ex = dst.lastx;
        const IntColor col = srow[sx];
        for (std::int64_t x = bx; x <= ex; ++x) drow[x] = col;
      }
    }
  };
  const std::int64_t height = dst.lasty - dst.begy + 1;
  if (parallel)
    TWorkPool::Shared().For(0, height - 1,
                            TSpread::Rows(TRunMode::Current(), dst.lastx - dst.begx + 1),
                            [&](const TBand &band) { rows(band.First, band.Last); });
  else
    rows(0, height - 1);
}

namespace {

// The walk of a turned, magnified drawing: each destination row i starts at
// (RpX + U c) - V s, (RpY + V c) + U s with V = (i + RowShift) / k - RpY and steps by
// (dX, dY) per pixel; points that round into the accepted source rectangle are copied.
struct TRotatedWalk {
  double K, C, S, DX, DY, U;
  double RpX, RpY;
  std::int64_t RowShift;
  double AccBX, AccLX, AccBY, AccLY;
};

// Rounding by a library call: the plain loop, and the optimised one's way far out.
inline void WalkRowPlain(const TRotatedWalk &w, const TBitmap32 &src, IntColor *drow,
                         std::int32_t width, double X, double Y) {
  for (std::int32_t j = 0; j < width; ++j) {
    const double rx = std::nearbyint(X);
    const double ry = std::nearbyint(Y);
    X = X + w.DX;
    Y = Y + w.DY;
    // Compared as doubles first: NaN and huge values fail here and are never
    // converted to integers.
    if (rx >= w.AccBX && rx <= w.AccLX && ry >= w.AccBY && ry <= w.AccLY)
      drow[j] = src.fRows[std::int32_t(ry)][std::int32_t(rx)];
  }
}

// The same points, rounded by the addition trick instead of a library call where that
// holds.
inline void WalkRowFast(const TRotatedWalk &w, const TBitmap32 &src, IntColor *drow,
                        std::int32_t width, double X, double Y) {
  if (!(std::fabs(X) < KRoundWalkSafe && std::fabs(Y) < KRoundWalkSafe)) {
    WalkRowPlain(w, src, drow, width, X, Y);
    return;
  }
  for (std::int32_t j = 0; j < width; ++j) {
    const double rx = RoundHalfEven(X);
    const double ry = RoundHalfEven(Y);
    X = X + w.DX;
    Y = Y + w.DY;
    if (rx >= w.AccBX && rx <= w.AccLX && ry >= w.AccBY && ry <= w.AccLY)
      drow[j] = src.fRows[std::int32_t(ry)][std::int32_t(rx)];
  }
}

// Each row is computed afresh from its own start, so bands of rows can go to different
// threads (when the source is not the destination itself).
template <void (*WalkRow)(const TRotatedWalk &, const TBitmap32 &, IntColor *, std::int32_t, double,
                          double)>
void DrawRotatedRows(TBitmap32 &dst, const TBitmap32 &src, const TRotatedWalk &w,
                     const TRunMode &mode) {
  auto rows = [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i <= last; ++i) {
      const double v = double(i + w.RowShift) / w.K - w.RpY;
      // The evaluation order is part of the result: the report grid depends on these
      // exact roundings, so the row start and the additive steps stay as they are.
      const double X = (w.RpX + w.U * w.C) - v * w.S;
      const double Y = (w.RpY + v * w.C) + w.U * w.S;
      WalkRow(w, src, dst.fRows[i], dst.FWidth, X, Y);
    }
  };
  if (&src != &dst)
    TWorkPool::Shared().For(0, std::int64_t(dst.FHeight) - 1, TSpread::Rows(mode, dst.FWidth),
                            [&](const TBand &band) { rows(band.First, band.Last); });
  else
    rows(0, dst.FHeight - 1);
}

}  // namespace

void TBitmap32::RotatedDraw_Maximize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                                     std::int32_t sourcey, std::int32_t sourcewidth,
                                     std::int32_t sourceheight, double sourcerpx, double sourcerpy,
                                     double sourcerotangle, std::int32_t destx, std::int32_t desty,
                                     std::int32_t ksize, const TRunMode &mode) {
  CheckScaleFactor(ksize, "RotatedDraw_Maximize");
  // The accepted rectangle is also cut to the source picture, so a rectangle that
  // reaches beyond it can never make us read outside the source.
  TRange64 acc = SourceRange(sourcex, sourcey, sourcewidth, sourceheight);
  ClampToPicture(acc, sourcebitmap.FWidth, sourcebitmap.FHeight);
  if (acc.Empty() || FWidth <= 0) return;

  TRotatedWalk w;
  w.K = ksize;
  const double a = -sourcerotangle;
  w.C = std::cos(a);
  w.S = std::sin(a);
  w.DX = w.C / w.K;
  w.DY = w.S / w.K;
  w.U = double(std::int64_t(sourcex) - destx) / w.K - sourcerpx;
  w.RpX = sourcerpx;
  w.RpY = sourcerpy;
  w.RowShift = std::int64_t(sourcey) - desty;
  w.AccBX = double(acc.begx);
  w.AccLX = double(acc.lastx);
  w.AccBY = double(acc.begy);
  w.AccLY = double(acc.lasty);
  if (mode.PlainKernels)
    DrawRotatedRows<WalkRowPlain>(*this, sourcebitmap, w, mode);
  else
    DrawRotatedRows<WalkRowFast>(*this, sourcebitmap, w, mode);
}

void TBitmap32::RotatedDraw(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                            std::int32_t sourcey, std::int32_t sourcewidth,
                            std::int32_t sourceheight, double sourcerpx, double sourcerpy,
                            double sourcerotangle, std::int32_t destx, std::int32_t desty,
                            const TRunMode &mode) {
  // Division by 1.0 is exact, so factor 1 gives the unscaled drawing bit for bit.
  RotatedDraw_Maximize(sourcebitmap, sourcex, sourcey, sourcewidth, sourceheight, sourcerpx,
                       sourcerpy, sourcerotangle, destx, desty, 1, mode);
}

void TBitmap32::StretchDraw_Minimize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                                     std::int32_t sourcey, std::int32_t sourcewidth,
                                     std::int32_t sourceheight, std::int32_t destx,
                                     std::int32_t desty, std::int32_t ksize) {
  CheckScaleFactor(ksize, "StretchDraw_Minimize");
  const std::int64_t k = ksize;

  TRange64 src = SourceRange(sourcex, sourcey, sourcewidth, sourceheight);
  ClampToPicture(src, sourcebitmap.FWidth, sourcebitmap.FHeight);
  if (src.Empty()) return;
  const std::int64_t cw = src.lastx - src.begx + 1;
  const std::int64_t ch = src.lasty - src.begy + 1;

  // Only whole blocks are drawn; a clamped left or top side still starts at (destx, desty).
  TRange64 dst{destx, destx + cw / k - 1, desty, desty + ch / k - 1};
  ClampToPicture(dst, FWidth, FHeight);
  if (dst.Empty()) return;

  for (std::int64_t row = dst.begy; row <= dst.lasty; ++row) {
    IntColor *drow = fRows[row];
    const std::int64_t sy = src.begy + k * (row - desty);
    for (std::int64_t col = dst.begx; col <= dst.lastx; ++col)
      drow[col] = BlockMean(sourcebitmap, src.begx + k * (col - destx), sy, k);
  }
}

void TBitmap32::Minimize(std::int32_t k) {
  CheckScaleFactor(k, "Minimize");
  const std::int32_t cols = FWidth / k;
  const std::int32_t rows = FHeight / k;
  // Every later block lies in rows below i or in columns right of j, so writing pixel
  // (j, i) in place never overwrites a pixel that a later block still reads.
  for (std::int32_t i = 0; i < rows; ++i)
    for (std::int32_t j = 0; j < cols; ++j)
      fRows[i][j] = BlockMean(*this, std::int64_t(k) * j, std::int64_t(k) * i, k);
  SetWidth(cols);
  SetHeight(rows);
}
