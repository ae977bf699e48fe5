#include "turned_walk.h"

#include <algorithm>
#include <cmath>

#include "fast_round.h"
#include "isa_target.h"

#if KORVI_ISA_X86
#include <immintrin.h>
#endif

namespace {

// One row's walk in scalar steps, exactly as the placed drawing walks it; pixel(i, p)
// takes the pixel of the i-th column read.
template <class TPixel>
void WalkRow(const TTurnedSource &src, double X, double Y, double dX, double dY, std::int32_t first,
             std::int32_t last, TPixel &&pixel) {
  const std::int64_t n = std::int64_t(last) - first + 1;
  if (n <= 0) return;
  if (src.Width <= 0 || src.Height <= 0) {
    for (std::int64_t j = 0; j < n; ++j) pixel(j, CTranspIntCol);
    return;
  }
  const double accbx = 0, acclx = double(src.Width - 1), accby = 0, accly = double(src.Height - 1);
  for (std::int32_t j = 0; j < first; ++j) {
    X = X + dX;
    Y = Y + dY;
  }
  auto walk = [&](auto round) {
    for (std::int64_t j = 0; j < n; ++j) {
      const double rx = round(X);
      const double ry = round(Y);
      X = X + dX;
      Y = Y + dY;
      IntColor p = CTranspIntCol;
      if (rx >= accbx && rx <= acclx && ry >= accby && ry <= accly)
        p = src.Pixels[std::int64_t(ry) * src.Stride + std::int64_t(rx)];
      pixel(j, p);
    }
  };
  if (std::fabs(X) < KRoundWalkSafe && std::fabs(Y) < KRoundWalkSafe)
    walk([](double v) { return RoundHalfEven(v); });
  else  // far off (or not a number): the library rounding, as the drawing uses
    walk([](double v) { return std::nearbyint(v); });
}

void WalkPlain(const TTurnedSource &src, const TTurnedBlock &b, IntColor *out) {
  const std::int64_t n = std::int64_t(b.Last) - b.First + 1;
  for (std::int32_t r = 0; r < KTurnedBlockRows; ++r) {
    if (r >= b.Rows) {
      for (std::int64_t j = 0; j < n; ++j) out[j * KTurnedBlockRows + r] = CTranspIntCol;
      continue;
    }
    WalkRow(src, b.X[r], b.Y[r], b.DX, b.DY, b.First, b.Last,
            [&](std::int64_t j, IntColor p) { out[j * KTurnedBlockRows + r] = p; });
  }
}

void WalkRowsPlain(const TTurnedSource &src, const TTurnedBlock &b, IntColor *out,
                   std::int64_t stride) {
  for (std::int32_t r = 0; r < b.Rows && r < KTurnedBlockRows; ++r)
    WalkRow(src, b.X[r], b.Y[r], b.DX, b.DY, b.First, b.Last,
            [&](std::int64_t j, IntColor p) { out[r * stride + j] = p; });
}

void AddSquaresPlain(const TTurnedSource &src, const TTurnedBlock &b, const IntColor *columns,
                     const IntColor *const *, TSquaredDiffSum &acc) {
  for (std::int32_t r = 0; r < b.Rows && r < KTurnedBlockRows; ++r)
    WalkRow(src, b.X[r], b.Y[r], b.DX, b.DY, b.First, b.Last, [&](std::int64_t j, IntColor p) {
      const IntColor t = columns[j * KTurnedBlockRows + r];
      if (p == CTranspIntCol || t == CTranspIntCol) return;
      std::uint32_t s = 0;
      for (int k = 0; k < 3; ++k) {
        const int d = int(PixelByte(p, k)) - int(PixelByte(t, k));
        s += static_cast<std::uint32_t>(d * d);
      }
      acc.Sum += s;
      ++acc.Count;
    });
}

// Whether a vector body can index the source with 32-bit lanes.
[[maybe_unused]] bool FitsLanes(const TTurnedSource &src) {
  constexpr std::int64_t limit = std::int64_t(1) << 31;
  return src.Width > 0 && src.Height > 0 && src.Width < limit && src.Height < limit &&
         src.Stride >= src.Width && src.Stride < limit && src.Stride * src.Height < limit;
}

// Whether a block's rows may hold stretches of 32 points that are 32 neighbouring pixels
// of one source row. A rounded column that advances by 0 or 1 per step and by 31 over
// 31 steps advances by exactly 1 every step, and a rounded row that ends where it began
// stays (it moves one way only). Steps of at most KRunStepMost stay below one pixel
// from any point of a picture narrower than KRunWidth, so the column advances by 0 or 1;
// with steps of exactly 1 the chain is exact, and only points on half pixels (ties to
// even: +0, +2, ...) break the rule, which 31 over 31 steps rejects.
// Below KRunStepLeast, 31 steps cannot advance 31 columns (a size factor above 1 never
// does), and looking for runs would only walk each stretch twice.
[[maybe_unused]] constexpr double KRunStepMost = 1.0 - 1.0 / (1 << 29);
[[maybe_unused]] constexpr double KRunStepLeast = 0.96;
[[maybe_unused]] constexpr std::int64_t KRunWidth = std::int64_t(1) << 22;
[[maybe_unused]] bool RunsPossible(const TTurnedSource &src, const TTurnedBlock &b) {
  return src.Width < KRunWidth && (b.DX == 1.0 || (b.DX >= KRunStepLeast && b.DX <= KRunStepMost));
}

// The most source rows a stretch of 32 neighbouring columns may move on and still be
// copied piece by piece (a turn of about five degrees at a size factor of 1).
[[maybe_unused]] constexpr int KRunTurns = 3;

// Columns between emptying the 32-bit lanes of the sums into 64 bits: per lane and
// column at most 2 x 255^2 = 130050 is added, so 4096 columns stay below 2^31.
[[maybe_unused]] constexpr std::int32_t KFlushColumns = 4096;

}  // namespace

#if KORVI_ISA_X86
#define KORVI_ISA Avx2
#include "turned_walk_body.inc"
#undef KORVI_ISA
#define KORVI_ISA Avx512
#include "turned_walk_body.inc"
#undef KORVI_ISA
#endif

namespace {

using TWalkFn = void (*)(const TTurnedSource &, const TTurnedBlock &, IntColor *);
using TWalkRowsFn = void (*)(const TTurnedSource &, const TTurnedBlock &, IntColor *, std::int64_t);
using TSquaresFn = void (*)(const TTurnedSource &, const TTurnedBlock &, const IntColor *,
                            const IntColor *const *, TSquaredDiffSum &);

constexpr TIsaDispatch<TWalkFn> KWalk{WalkPlain, KORVI_ISA_X86_ONLY(turnedwalk_avx2::Walk),
                                      KORVI_ISA_X86_ONLY(turnedwalk_avx512::Walk)};
constexpr TIsaDispatch<TWalkRowsFn> KWalkRows{WalkRowsPlain,
                                              KORVI_ISA_X86_ONLY(turnedwalk_avx2::WalkRows),
                                              KORVI_ISA_X86_ONLY(turnedwalk_avx512::WalkRows)};
constexpr TIsaDispatch<TSquaresFn> KSquares{AddSquaresPlain,
                                            KORVI_ISA_X86_ONLY(turnedwalk_avx2::AddSquares),
                                            KORVI_ISA_X86_ONLY(turnedwalk_avx512::AddSquares)};

}  // namespace

void WalkTurnedRow(const TTurnedSource &src, double x, double y, double dx, double dy,
                   std::int32_t first, std::int32_t last, IntColor *out) {
  WalkRow(src, x, y, dx, dy, first, last, [out](std::int64_t j, IntColor p) { out[j] = p; });
}

void WalkTurnedBlock(const TTurnedSource &src, const TTurnedBlock &block, IntColor *out) {
  if (block.Last < block.First) return;
  KWalk.Pick()(src, block, out);
}

void WalkTurnedRows(const TTurnedSource &src, const TTurnedBlock &block, IntColor *out,
                    std::int64_t stride) {
  if (block.Last < block.First) return;
  KWalkRows.Pick()(src, block, out, stride);
}

void AddTurnedBlockSquares(const TTurnedSource &src, const TTurnedBlock &block,
                           const IntColor *columns, const IntColor *const *rows,
                           TSquaredDiffSum &acc) {
  if (block.Last < block.First || block.Rows <= 0) return;
  KSquares.Pick()(src, block, columns, rows, acc);
}
