/*
 * Tests the magnifying, rotating and shrinking draws of TBitmap32 against small reference
 * implementations written independently in this file. Sources are numbered so that each pixel's
 * value encodes its own coordinates, and destinations are pre-filled with KKeep. Every destination
 * pixel can therefore be traced to the source pixel it copied, or shown to be untouched. Hand-made
 * cases cover clipping on each side; seeded random runs compare whole pictures with the
 * references, and extreme 32-bit arguments check that nothing overflows or reads outside the
 * source. Scale factors below 1 must throw EKorviError and leave the destination unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "bitmap32.h"
#include "korvi_error.h"

namespace {

constexpr IntColor KKeep = 0x00777777u;  // what the destination held before drawing
constexpr std::int32_t KMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t KMax = std::numeric_limits<std::int32_t>::max();

// Pixel (x, y) of a numbered source: distinct, byte 3 zero.
IntColor Code(int x, int y) { return 0x00100000u + (IntColor(y) << 8) + IntColor(x); }

// Resizes b and fills it with Code values through fRows, one row pointer per line.
void Numbered(TBitmap32 &b, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.fRows[y][x] = Code(x, y);
}

void Filled(TBitmap32 &b, int w, int h, IntColor col) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.fRows[y][x] = col;
}

// Flattens the picture row by row, so two bitmaps compare as one vector of FWidth * FHeight
// values.
std::vector<IntColor> Pixels(const TBitmap32 &b) {
  std::vector<IntColor> p;
  for (int y = 0; y < b.FHeight; ++y) p.insert(p.end(), b.fRows[y], b.fRows[y] + b.FWidth);
  return p;
}

// Destination pixel (x, y) must be source pixel (colmap[x], rowmap[y]), or KKeep when
// either index is -1.
void ExpectSeparable(const TBitmap32 &d, const std::vector<int> &colmap,
                     const std::vector<int> &rowmap) {
  // The maps fix the destination size, so a size mismatch stops before any indexing.
  ASSERT_EQ(d.FWidth, int(colmap.size()));
  ASSERT_EQ(d.FHeight, int(rowmap.size()));
  for (int y = 0; y < d.FHeight; ++y)
    for (int x = 0; x < d.FWidth; ++x) {
      const IntColor want = (colmap[x] < 0 || rowmap[y] < 0) ? KKeep : Code(colmap[x], rowmap[y]);
      EXPECT_EQ(d.fRows[y][x], want) << "at (" << x << ", " << y << ")";
    }
}

// ---- independent references ------------------------------------------------------

// Each source pixel of the requested rectangle that exists writes its whole block,
// positioned from the requested corner, wherever the block meets the destination.
void RefStretchMaximize(std::vector<IntColor> &d, int dw, int dh, const TBitmap32 &s,
                        std::int64_t sx, std::int64_t sy, std::int64_t sw, std::int64_t sh,
                        std::int64_t dx, std::int64_t dy, std::int64_t k) {
  // The 64-bit loops keep sums such as sx + sw and dx + k * (x - sx) from overflowing. Example, k
  // = 3 and dx = -7: source column 2 starts its block at -7 + 3 * 2 = -1, so it covers destination
  // columns 0 and 1.
  for (std::int64_t y = std::max<std::int64_t>(sy, 0);
       y < std::min<std::int64_t>(sy + sh, s.FHeight); ++y)
    for (std::int64_t x = std::max<std::int64_t>(sx, 0);
         x < std::min<std::int64_t>(sx + sw, s.FWidth); ++x) {
      const std::int64_t bx = dx + k * (x - sx), by = dy + k * (y - sy);
      for (std::int64_t yy = std::max<std::int64_t>(by, 0); yy < std::min<std::int64_t>(by + k, dh);
           ++yy)
        for (std::int64_t xx = std::max<std::int64_t>(bx, 0);
             xx < std::min<std::int64_t>(bx + k, dw); ++xx)
          d[yy * dw + xx] = s.fRows[y][x];
    }
}

// Averages each of the three low bytes over the k by k block at (x0, y0), truncating: bytes 1, 2,
// 3 and 4 give 10 / 4 = 2. Byte 3 of the result stays zero.
IntColor RefMean(const TBitmap32 &s, int x0, int y0, int k) {
  std::uint64_t sum[3] = {0, 0, 0};
  for (int y = y0; y < y0 + k; ++y)
    for (int x = x0; x < x0 + k; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += (s.fRows[y][x] >> (8 * c)) & 0xFF;
  IntColor r = 0;
  for (int c = 0; c < 3; ++c) r |= IntColor(sum[c] / std::uint64_t(k * k)) << (8 * c);
  return r;
}

void RefStretchMinimize(std::vector<IntColor> &d, int dw, int dh, const TBitmap32 &s,
                        std::int64_t sx, std::int64_t sy, std::int64_t sw, std::int64_t sh,
                        std::int64_t dx, std::int64_t dy, int k) {
  // The rectangle is clamped to the picture first and blocks count from the clamped corner, so a
  // request from x = -2 still draws its first block at dx.
  const std::int64_t bx = std::max<std::int64_t>(sx, 0), by = std::max<std::int64_t>(sy, 0);
  const std::int64_t ex = std::min<std::int64_t>(sx + sw, s.FWidth);
  const std::int64_t ey = std::min<std::int64_t>(sy + sh, s.FHeight);
  if (ex <= bx || ey <= by) return;
  // Only whole blocks are drawn: a clamped width of 5 with k = 2 gives 2 blocks, and the fifth
  // column is never read.
  for (std::int64_t bj = 0; bj < (ey - by) / k; ++bj)
    for (std::int64_t bi = 0; bi < (ex - bx) / k; ++bi) {
      const std::int64_t x = dx + bi, y = dy + bj;
      // Blocks outside the destination are skipped one at a time instead of narrowing the loops.
      if (x < 0 || x >= dw || y < 0 || y >= dh) continue;
      d[y * dw + x] = RefMean(s, int(bx + k * bi), int(by + k * bj), k);
    }
}

// Ties-to-even rounding written without the library's rounding functions.
double RoundHalfEven(double v) {
  // Examples: 2.5 gives 2 and 3.5 gives 4; -0.5 gives 0, since fmod(-1, 2) is -1. NaN stays NaN
  // and infinity stays infinite, for the caller to filter.
  const double f = std::floor(v);
  const double frac = v - f;
  if (frac > 0.5) return f + 1;
  if (frac < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

void RefRotated(std::vector<IntColor> &d, int dw, int dh, const TBitmap32 &s, int sx, int sy,
                int sw, int sh, double rpx, double rpy, double ang, int dx, int dy, int ks) {
  // Each destination pixel is mapped back through a rotation by -ang about (rpx, rpy) in source
  // units, then rounded to the nearest source pixel. A row's start is computed once, and later
  // columns add (cos / k, sin / k). The sums are split into separate statements to fix the order
  // of the double operations, since the random test demands an exact match.
  const double k = ks;
  const double c = std::cos(-ang), sn = std::sin(-ang);
  const double stepx = c / k, stepy = sn / k;
  // The readable range is the requested rectangle cut to the picture, in 64 bits so that sx + sw -
  // 1 cannot overflow.
  const std::int64_t lox = std::max<std::int64_t>(sx, 0);
  const std::int64_t hix = std::min<std::int64_t>(std::int64_t(sx) + sw - 1, s.FWidth - 1);
  const std::int64_t loy = std::max<std::int64_t>(sy, 0);
  const std::int64_t hiy = std::min<std::int64_t>(std::int64_t(sy) + sh - 1, s.FHeight - 1);
  // Example, a quarter turn about (3, 3) with k = 1: row i starts at X = i and Y = 6, and Y falls
  // by 1 per column, so destination (j, i) reads source (i, 6 - j).
  for (int i = 0; i < dh; ++i) {
    const double u = double(std::int64_t(sx) - dx) / k - rpx;
    const double v = double(std::int64_t(i) - dy + sy) / k - rpy;
    double X = rpx + u * c;
    X = X - v * sn;
    double Y = rpy + v * c;
    Y = Y + u * sn;
    for (int j = 0; j < dw; ++j) {
      const double rx = RoundHalfEven(X), ry = RoundHalfEven(Y);
      X += stepx;
      Y += stepy;
      // Non-finite values fail here, and huge finite ones fail the range test next, both before
      // any conversion to an integer index.
      if (!(std::isfinite(rx) && std::isfinite(ry))) continue;
      if (rx < double(lox) || rx > double(hix) || ry < double(loy) || ry > double(hiy)) continue;
      d[std::size_t(i) * dw + j] = s.fRows[std::int64_t(ry)][std::int64_t(rx)];
    }
  }
}

// Random sources mix ordinary colours with the no-data value.
void RandomPicture(TBitmap32 &b, int w, int h, std::mt19937 &rng) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.fRows[y][x] = (rng() % 8 == 0) ? CTranspIntCol : IntColor(rng());
}

// Uniform integer in [lo, hi], both ends included.
int Pick(std::mt19937 &rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

}  // namespace

// ---- StretchDraw_Maximize ---------------------------------------------------------

struct TStretchCase {
  const char *name;
  int sw0, sh0;        // source picture
  int sx, sy, sw, sh;  // requested source rectangle
  int destx, desty, k;
  std::vector<int> colmap, rowmap;  // destination size follows from these
};

// Example, "clipped right and bottom keep the corner": source columns 3, 4 and 5, drawn from destx
// 1 with k = 2, fill destination columns 1 to 6. Column 7 lies past the picture's width of 6, so
// it keeps KKeep.
TEST(StretchDrawMaximize, EdgeCases) {
  const std::vector<TStretchCase> cases = {
      {"k1 at (-1,1)", 4, 3, 0, 0, 4, 3, -1, 1, 1, {1, 2, 3, -1}, {-1, 0, 1, 2}},
      {"k2 at destx -3", 6, 1, 0, 0, 6, 1, -3, 0, 2, {1, 2, 2, 3, 3, 4, 4, 5}, {0, 0}},
      {"k3 at destx -7", 5, 1, 0, 0, 5, 1, -7, 0, 3, {2, 2, 3, 3, 3, 4, 4, 4, -1}, {0, 0, 0}},
      {"k2 at desty -1", 2, 3, 0, 0, 2, 3, 0, -1, 2, {0, 0, 1, 1}, {0, 1, 1, 2, 2}},
      {"rect (-2,0,5,1)", 3, 1, -2, 0, 5, 1, 0, 0, 1, {-1, -1, 0, 1, 2, -1}, {0}},
      {"clipped right and bottom keep the corner",
       6,
       4,
       3,
       1,
       10,
       10,
       1,
       0,
       2,
       {-1, 3, 3, 4, 4, 5, 5, -1},
       {1, 1, 2, 2, 3, 3, -1}},
      {"inner rect k1", 6, 4, 2, 1, 2, 2, 0, 0, 1, {2, 3, -1}, {1, 2, -1}},
      {"destx = width", 3, 2, 0, 0, 3, 2, 4, 0, 1, {-1, -1, -1, -1}, {-1, -1}},
      {"desty = height, k3", 3, 2, 0, 0, 3, 2, 0, 2, 3, {-1, -1, -1}, {-1, -1}},
      {"wholly left", 3, 2, 0, 0, 3, 2, -6, 0, 2, {-1, -1, -1}, {-1, -1}},
      {"empty rect", 3, 2, 1, 0, 0, 2, 0, 0, 1, {-1, -1, -1}, {-1, -1}},
      {"rect wholly outside source", 3, 2, 3, 0, 2, 2, 0, 0, 1, {-1, -1, -1}, {-1, -1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap32 src, dst;
    Numbered(src, c.sw0, c.sh0);
    // The maps fix the destination size, and the KKeep fill makes untouched pixels match their -1
    // entries.
    Filled(dst, int(c.colmap.size()), int(c.rowmap.size()), KKeep);
    dst.StretchDraw_Maximize(src, c.sx, c.sy, c.sw, c.sh, c.destx, c.desty, c.k);
    ExpectSeparable(dst, c.colmap, c.rowmap);
  }
}

TEST(StretchDrawMaximize, InvisibleDestinationReadsNoSourcePixel) {
  // A source whose rows cannot be read: any read would crash the test.
  TBitmap32 src, dst;
  Numbered(src, 3, 2);
  std::fill(src.fRows.begin(), src.fRows.end(), nullptr);
  Filled(dst, 4, 3, KKeep);
  for (int k : {1, 2}) {
    dst.StretchDraw_Maximize(src, 0, 0, 3, 2, 4, 0, k);  // destx = width
    dst.StretchDraw_Maximize(src, 0, 0, 3, 2, 0, 3, k);  // desty = height
    // A block row starting at -3 * k for a 3-wide source ends at column -1, wholly outside.
    dst.StretchDraw_Maximize(src, 0, 0, 3, 2, -3 * k, 0, k);
  }
  EXPECT_EQ(Pixels(dst), std::vector<IntColor>(12, KKeep));
}

TEST(StretchDrawMaximize, ExtremeArgumentsNeitherOverflowNorReadOutside) {
  struct TCase {
    int sx, sy, sw, sh, dx, dy, k;
  };
  // Each case puts int32 extremes in the corner, size, offset or factor, where 32-bit sums such as
  // sx + sw or dx + k * (x - sx) can overflow; the 64-bit reference gives the expected picture.
  const TCase cases[] = {
      {KMin, KMin, KMax, KMax, 0, 0, 1},
      {0, 0, KMax, KMax, KMax, KMax, KMax},
      {KMin, 0, KMax, 3, KMax, 0, 3},
      {KMin + 5, 0, KMax, 3, KMin, 0, 1},
      {2, 1, 4, 4, KMin, KMin, KMax},
      {-1, -1, 4, 4, -KMax, 0, KMax},
      {0, 0, 5, 4, -KMax + 3, 0, KMax / 2},
      {KMax, KMax, KMax, KMax, 0, 0, 2},
      {0, 0, -5, 3, 0, 0, 1},
      {1, 0, 3, 3, 0, 0, 1000000},
  };
  TBitmap32 src, dst;
  Numbered(src, 5, 4);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << " " << c.dx << " " << c.k);
    Filled(dst, 6, 5, KKeep);
    std::vector<IntColor> want = Pixels(dst);
    RefStretchMaximize(want, 6, 5, src, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, c.k);
    dst.StretchDraw_Maximize(src, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, c.k);
    EXPECT_EQ(Pixels(dst), want);
  }
}

// Runs 3000 seeded draws with offsets reaching past every edge; the random destination content
// must survive wherever no block lands.
TEST(StretchDrawMaximize, MatchesPerPixelReferenceOnRandomInputs) {
  std::mt19937 rng(1234);
  TBitmap32 src, dst;
  for (int it = 0; it < 3000; ++it) {
    const int sw0 = Pick(rng, 0, 9), sh0 = Pick(rng, 0, 9);
    const int dw = Pick(rng, 0, 14), dh = Pick(rng, 0, 14);
    const int k = Pick(rng, 1, 4);
    RandomPicture(src, sw0, sh0, rng);
    RandomPicture(dst, dw, dh, rng);
    const int sx = Pick(rng, -4, sw0 + 2), sy = Pick(rng, -4, sh0 + 2);
    const int sw = Pick(rng, -1, sw0 + 5), sh = Pick(rng, -1, sh0 + 5);
    // A dx as low as -6k lets whole block columns fall off the left edge.
    const int dx = Pick(rng, -k * 6, dw + 2), dy = Pick(rng, -k * 6, dh + 2);
    std::vector<IntColor> want = Pixels(dst);
    RefStretchMaximize(want, dw, dh, src, sx, sy, sw, sh, dx, dy, k);
    dst.StretchDraw_Maximize(src, sx, sy, sw, sh, dx, dy, k);
    ASSERT_EQ(Pixels(dst), want) << "iteration " << it;
  }
}

// Source (1, 1) holds the no-data value, and with factor k its block spans destination k to 2k -
// 1. The stretch must copy it to both corners of that block, and the rotation at angle 0 to the
// first.
TEST(ScaledDrawing, NoDataValueIsCopiedByBothMagnifyingRoutines) {
  TBitmap32 src, dst;
  Numbered(src, 3, 3);
  src.fRows[1][1] = CTranspIntCol;
  for (int k : {1, 2, 3}) {
    Filled(dst, 9, 9, KKeep);
    dst.StretchDraw_Maximize(src, 0, 0, 3, 3, 0, 0, k);
    EXPECT_EQ(dst.fRows[k][k], CTranspIntCol);
    EXPECT_EQ(dst.fRows[2 * k - 1][2 * k - 1], CTranspIntCol);
    Filled(dst, 9, 9, KKeep);
    dst.RotatedDraw_Maximize(src, 0, 0, 3, 3, 0, 0, 0.0, 0, 0, k, TRunMode::Current());
    EXPECT_EQ(dst.fRows[k][k], CTranspIntCol) << k;
  }
}

// ---- RotatedDraw_Maximize and RotatedDraw -----------------------------------------

TEST(RotatedDraw, AngleZeroFactorOneShiftsByTheOffset) {
  // With angle 0, factor 1 and dx = 2 the centre cancels out, so destination column j reads source
  // column j - 2 and the rows map to themselves.
  for (double rpx : {0.0, 2.0, 1.7, -3.25}) {
    SCOPED_TRACE(rpx);
    TBitmap32 src, dst;
    Numbered(src, 5, 3);
    Filled(dst, 6, 3, KKeep);
    dst.RotatedDraw_Maximize(src, 0, 0, 5, 3, rpx, 1.0, 0.0, 2, 0, 1, TRunMode::Current());
    ExpectSeparable(dst, {-1, -1, 0, 1, 2, 3}, {0, 1, 2});
  }
}

TEST(RotatedDraw, AngleZeroFactorTwoMakesUnequalBlocksByTiesToEven) {
  // With sourcex = destx the row start is rpx + (-rpx), exactly 0, for any centre, so
  // the columns step through 0, 0.5, 1, ... and every half goes to the even neighbour.
  // Along the rows the centre is added back, exact for whole and half centres.
  const std::vector<int> pattern = {0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6};
  for (double rpx : {0.0, 3.0, 2.5, 0.3, -7.5})
    for (double rpy : {0.0, 4.0, 5.5, -1.5}) {
      SCOPED_TRACE(testing::Message() << rpx << " " << rpy);
      TBitmap32 src, dst;
      Numbered(src, 8, 8);
      Filled(dst, 12, 12, KKeep);
      dst.RotatedDraw_Maximize(src, 0, 0, 8, 8, rpx, rpy, 0.0, 0, 0, 2, TRunMode::Current());
      ExpectSeparable(dst, pattern, pattern);
    }
}

TEST(RotatedDraw, QuarterTurnIsClockwiseOnTheScreen) {
  // Centre (3, 3): destination (j, i) shows source (i, 6 - j); in particular the pixel
  // one column right of the centre shows the one one row above it.
  TBitmap32 src, dst;
  Numbered(src, 7, 7);
  Filled(dst, 7, 7, KKeep);
  dst.RotatedDraw_Maximize(src, 0, 0, 7, 7, 3.0, 3.0, std::numbers::pi / 2, 0, 0, 1,
                           TRunMode::Current());
  EXPECT_EQ(dst.fRows[3][4], Code(3, 2));
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(dst.fRows[i][j], Code(i, 6 - j)) << j << "," << i;

  Filled(dst, 7, 7, KKeep);
  dst.RotatedDraw(src, 0, 0, 7, 7, 3.0, 3.0, -std::numbers::pi / 2, 0, 0, TRunMode::Current());
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(dst.fRows[i][j], Code(6 - i, j)) << j << "," << i;
}

TEST(RotatedDraw, SourceRectangleIsCutToTheSourcePicture) {
  // A rectangle reaching beyond the source must not read outside it; the result is that
  // of the rectangle cut to the picture. (The corner also places the drawing, so the
  // comparisons keep it.)
  TBitmap32 src, a, b;
  Numbered(src, 4, 3);
  for (double ang : {0.0, 0.4, -2.0})
    for (int corner : {0, 1}) {
      SCOPED_TRACE(testing::Message() << ang << " corner " << corner);
      Filled(a, 12, 10, KKeep);
      Filled(b, 12, 10, KKeep);
      a.RotatedDraw_Maximize(src, corner, corner, 20, 20, 1.5, 1.0, ang, -4, -3, 2,
                             TRunMode::Current());
      b.RotatedDraw_Maximize(src, corner, corner, 4 - corner, 3 - corner, 1.5, 1.0, ang, -4, -3, 2,
                             TRunMode::Current());
      EXPECT_EQ(Pixels(a), Pixels(b));
    }
  // A corner left of and above the picture: only real source pixels are drawn.
  Filled(a, 12, 10, KKeep);
  // With angle 0 and no offset, destination (j, i) reads source (j - 3, i - 2), so only columns 3
  // to 6 and rows 2 to 4 change.
  a.RotatedDraw(src, -3, -2, 9, 9, 0.0, 0.0, 0.0, 0, 0, TRunMode::Current());
  ExpectSeparable(a, {-1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1, -1},
                  {-1, -1, 0, 1, 2, -1, -1, -1, -1, -1});
  // A rectangle wholly outside draws nothing.
  Filled(a, 5, 5, KKeep);
  a.RotatedDraw(src, 4, 0, 3, 3, 0.0, 0.0, 0.0, -4, 0, TRunMode::Current());
  // A KMin corner keeps even the rectangle's far side below 0, so nothing may be drawn.
  a.RotatedDraw(src, KMin, KMin, 10, 10, 0.0, 0.0, 0.0, 0, 0, TRunMode::Current());
  EXPECT_EQ(Pixels(a), std::vector<IntColor>(25, KKeep));
}

TEST(RotatedDraw, NonFiniteOrHugeCoordinatesDrawNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    double rpx, rpy, ang;
  };
  // NaN or infinite centres and angles give non-finite coordinates; 1e300 and -1e19 stay finite
  // but lie beyond any int64 index, so nothing may be drawn.
  const TCase cases[] = {{nan, 0, 0}, {0, inf, 0},     {0, 0, nan},
                         {0, 0, inf}, {1e300, 0, 0.3}, {0, -1e19, 0.3}};
  TBitmap32 src, dst;
  Numbered(src, 4, 4);
  for (const auto &c : cases) {
    Filled(dst, 5, 5, KKeep);
    dst.RotatedDraw_Maximize(src, 0, 0, 4, 4, c.rpx, c.rpy, c.ang, 0, 0, 3, TRunMode::Current());
    EXPECT_EQ(Pixels(dst), std::vector<IntColor>(25, KKeep)) << c.rpx << " " << c.ang;
  }
}

TEST(RotatedDraw, MatchesTheSameFloatingPointChainOnRandomInputs) {
  std::mt19937 rng(987);
  std::uniform_real_distribution<double> angd(-4.0, 4.0);
  const double fixed_angles[] = {0.0, std::numbers::pi / 2, -std::numbers::pi / 2, std::numbers::pi,
                                 1e-9};
  TBitmap32 src, dst, plain;
  // When k is 1, each run also checks RotatedDraw against the same reference, on a copy taken
  // before drawing.
  for (int it = 0; it < 3000; ++it) {
    const int sw0 = Pick(rng, 0, 9), sh0 = Pick(rng, 0, 9);
    const int dw = Pick(rng, 0, 16), dh = Pick(rng, 0, 16);
    const int k = Pick(rng, 1, 4);
    RandomPicture(src, sw0, sh0, rng);
    RandomPicture(dst, dw, dh, rng);
    // Mostly inside the source, sometimes reaching beyond it.
    int sx = 0, sy = 0, sw = sw0, sh = sh0;
    if (rng() % 3 == 0) {
      sx = Pick(rng, -3, sw0);
      sy = Pick(rng, -3, sh0);
      sw = Pick(rng, 0, sw0 + 4);
      sh = Pick(rng, 0, sh0 + 4);
    }
    const int dx = Pick(rng, -k * 8, dw + 3), dy = Pick(rng, -k * 8, dh + 3);
    double rpx = std::uniform_real_distribution<double>(-3.0, sw0 + 3.0)(rng);
    double rpy = std::uniform_real_distribution<double>(-3.0, sh0 + 3.0)(rng);
    if (rng() % 2 == 0) {  // whole and half centres make ties likely
      rpx = std::nearbyint(rpx * 2) / 2;
      rpy = std::nearbyint(rpy * 2) / 2;
    }
    // The fixed angles add exact quarter and half turns, where cos and sin leave tiny non-zero
    // terms, and a near-zero angle.
    const double ang = (rng() % 3 == 0) ? fixed_angles[rng() % 5] : angd(rng);

    std::vector<IntColor> want = Pixels(dst);
    RefRotated(want, dw, dh, src, sx, sy, sw, sh, rpx, rpy, ang, dx, dy, k);
    // plain starts from the picture dst holds before it is drawn on.
    plain.AssignOther(dst);
    dst.RotatedDraw_Maximize(src, sx, sy, sw, sh, rpx, rpy, ang, dx, dy, k, TRunMode::Current());
    ASSERT_EQ(Pixels(dst), want) << "iteration " << it;

    if (k == 1) {
      plain.RotatedDraw(src, sx, sy, sw, sh, rpx, rpy, ang, dx, dy, TRunMode::Current());
      ASSERT_EQ(Pixels(plain), want) << "iteration " << it;
    }
  }
}

// Corners and offsets at the int32 limits, where sx - dx would overflow in 32 bits; the reference
// forms it in 64 bits.
TEST(RotatedDraw, ExtremeOffsetsDoNotOverflow) {
  TBitmap32 src, dst;
  Numbered(src, 4, 4);
  const int offs[][4] = {
      {KMax, KMax, KMin, KMin}, {KMin, KMin, KMax, KMax}, {0, 0, KMin, 0}, {0, 0, 0, KMax}};
  for (const auto &o : offs)
    for (int k : {1, 3}) {
      Filled(dst, 5, 5, KKeep);
      std::vector<IntColor> want = Pixels(dst);
      RefRotated(want, 5, 5, src, o[0], o[1], 4, 4, 1.0, 1.0, 0.3, o[2], o[3], k);
      dst.RotatedDraw_Maximize(src, o[0], o[1], 4, 4, 1.0, 1.0, 0.3, o[2], o[3], k,
                               TRunMode::Current());
      EXPECT_EQ(Pixels(dst), want);
    }
}

// ---- StretchDraw_Minimize and Minimize --------------------------------------------

TEST(StretchDrawMinimize, WholeBlocksOnlyWithTruncatedMeans) {
  TBitmap32 src, dst;
  Filled(src, 5, 4, 0x00FFFFFFu);  // the unused fifth column would raise any mean
  src.fRows[0][0] = 1;
  src.fRows[0][1] = 2;
  src.fRows[1][0] = 3;
  src.fRows[1][1] = 4;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      if (x >= 2 || y >= 2) src.fRows[y][x] = 0x00102030u + IntColor(x + y);
  Filled(dst, 4, 4, KKeep);
  // Factor 2 on a 5 by 4 request yields 2 by 2 whole blocks, placed from destination (1, 1).
  dst.StretchDraw_Minimize(src, 0, 0, 5, 4, 1, 1, 2);
  EXPECT_EQ(dst.fRows[1][1], 0x00000002u);       // (1+2+3+4) / 4, remainder dropped
  EXPECT_EQ(dst.fRows[1][2], 0x00102030u + 3u);  // x+y over {2,3}x{0,1}: 12 / 4
  EXPECT_EQ(dst.fRows[2][1], 0x00102030u + 3u);
  EXPECT_EQ(dst.fRows[2][2], 0x00102030u + 5u);  // 20 / 4
  EXPECT_EQ(dst.fRows[1][3], KKeep);             // no third block column
  EXPECT_EQ(dst.fRows[3][1], KKeep);
  EXPECT_EQ(dst.fRows[0][0], KKeep);
}

TEST(StretchDrawMinimize, NoDataIsAveragedAndClampedCornerStartsAtDest) {
  TBitmap32 src, dst;
  Filled(src, 4, 2, CTranspIntCol);
  src.fRows[0][3] = 0x00000000u;
  Filled(dst, 3, 1, KKeep);
  // Requested from x = -2: the clamped range 0..3 is drawn from destx onward.
  dst.StretchDraw_Minimize(src, -2, 0, 6, 2, 0, 0, 2);
  EXPECT_EQ(dst.fRows[0][0], 0x00FFFFFFu);  // four no-data pixels: byte 3 dropped
  EXPECT_EQ(dst.fRows[0][1], 0x00BFBFBFu);  // 3 * 255 / 4 = 191
  EXPECT_EQ(dst.fRows[0][2], KKeep);
}

// The random rectangles include negative corners and sizes of -1, which covers both empty and
// clamped requests.
TEST(StretchDrawMinimize, MatchesBlockMeanReferenceOnRandomInputs) {
  std::mt19937 rng(55);
  TBitmap32 src, dst;
  for (int it = 0; it < 3000; ++it) {
    const int sw0 = Pick(rng, 0, 12), sh0 = Pick(rng, 0, 12);
    const int dw = Pick(rng, 0, 8), dh = Pick(rng, 0, 8);
    const int k = Pick(rng, 1, 4);
    RandomPicture(src, sw0, sh0, rng);
    RandomPicture(dst, dw, dh, rng);
    const int sx = Pick(rng, -4, sw0 + 1), sy = Pick(rng, -4, sh0 + 1);
    const int sw = Pick(rng, -1, sw0 + 5), sh = Pick(rng, -1, sh0 + 5);
    const int dx = Pick(rng, -6, dw + 2), dy = Pick(rng, -6, dh + 2);
    std::vector<IntColor> want = Pixels(dst);
    RefStretchMinimize(want, dw, dh, src, sx, sy, sw, sh, dx, dy, k);
    dst.StretchDraw_Minimize(src, sx, sy, sw, sh, dx, dy, k);
    ASSERT_EQ(Pixels(dst), want) << "iteration " << it;
  }
}

// Minimize shrinks the bitmap itself to floor(w / k) by floor(h / k) block means: 10 by 7 with k =
// 3 becomes 3 by 2, and 2 by 9 becomes 0 by 3, still with 3 rows.
TEST(Minimize, ShrinksInPlaceToBlockMeans) {
  std::mt19937 rng(7);
  struct TCase {
    int w, h, k, cols, rows;
  };
  const TCase cases[] = {{10, 7, 3, 3, 2}, {4, 4, 1, 4, 4}, {5, 5, 2, 2, 2},
                         {2, 9, 3, 0, 3},  {0, 0, 2, 0, 0}, {8, 3, 4, 2, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k" << c.k);
    TBitmap32 b, orig;
    RandomPicture(b, c.w, c.h, rng);
    // orig keeps the pixels, so the means can be checked after the in-place shrink.
    orig.AssignOther(b);
    b.Minimize(c.k);
    ASSERT_EQ(b.FWidth, c.cols);
    ASSERT_EQ(b.FHeight, c.rows);
    EXPECT_EQ(int(b.fRows.size()), c.rows);
    // FLastx is the last column index; for 2 by 9 with k = 3 it becomes -1.
    if (c.w > 0) {
      EXPECT_EQ(b.FLastx, c.cols - 1);
    }
    for (int i = 0; i < c.rows; ++i)
      for (int j = 0; j < c.cols; ++j)
        EXPECT_EQ(b.fRows[i][j], RefMean(orig, c.k * j, c.k * i, c.k)) << j << "," << i;
  }
}

// A block of no-data pixels averages to 0x00FFFFFF with byte 3 zero, so shrinking does not keep
// the no-data value.
TEST(Minimize, NoDataBlocksBecomeWhite) {
  TBitmap32 b;
  Filled(b, 2, 2, CTranspIntCol);
  b.Minimize(2);
  ASSERT_EQ(b.FWidth, 1);
  EXPECT_EQ(b.fRows[0][0], 0x00FFFFFFu);
}

// ---- scale factor below 1 ---------------------------------------------------------

TEST(ScaledDrawing, ScaleFactorBelowOneIsRejected) {
  // Factors 0, -1 and KMin must throw from all four routines, with no pixel or size changed.
  TBitmap32 src, dst;
  Numbered(src, 3, 3);
  for (int k : {0, -1, KMin}) {
    SCOPED_TRACE(k);
    Filled(dst, 3, 3, KKeep);
    EXPECT_THROW(dst.StretchDraw_Maximize(src, 0, 0, 3, 3, 0, 0, k), EKorviError);
    EXPECT_THROW(dst.RotatedDraw_Maximize(src, 0, 0, 3, 3, 1, 1, 0.2, 0, 0, k, TRunMode::Current()),
                 EKorviError);
    EXPECT_THROW(dst.StretchDraw_Minimize(src, 0, 0, 3, 3, 0, 0, k), EKorviError);
    EXPECT_THROW(dst.Minimize(k), EKorviError);
    EXPECT_EQ(Pixels(dst), std::vector<IntColor>(9, KKeep));
    EXPECT_EQ(dst.FWidth, 3);
  }
  // The message names the routine and the rejected factor.
  bool thrown = false;
  try {
    dst.Minimize(0);
  } catch (const EKorviError &e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "Minimize: the scale factor must be at least 1, not 0");
  }
  EXPECT_TRUE(thrown);
}
