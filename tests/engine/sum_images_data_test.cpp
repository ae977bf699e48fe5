/*
 * Checks TRiSumImagesData, a grid of per-pixel colour sums with a count of contributing images,
 * through sizing, clearing, adding and subtracting pictures and image maps, copying, averaging
 * back into pictures, the smoothness measure, cell arithmetic and box smoothing. Each test builds
 * a record with MakeSums from a width, height, cells in row order (cells not given stay zero) and
 * a comparing window. It then runs one operation and compares single cells with Cell values or
 * whole records with SameRecord. A count of zero marks a cell without data, and 64-bit sums wrap
 * rather than saturate.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <regex>

#include "bitmap32.h"
#include "engine_test_support.h"
#include "image_map.h"
#include "korvi_error.h"
#include "sum_images_data.h"

namespace {

// The extremes of a 64-bit sum, used to show that arithmetic wraps at the ends of the range.
constexpr std::int64_t KMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t KMax64 = std::numeric_limits<std::int64_t>::max();

// Arguments follow the field order of TRiSumPixel: red, green and blue sums, then the count of
// images summed into the cell.
TRiSumPixel Cell(std::int64_t r, std::int64_t g, std::int64_t b, std::int32_t n) {
  return TRiSumPixel{r, g, b, n};
}

}  // namespace

TEST(SumImagesData, SetSizeKeepsEverythingAtTheSameSizeAndZeroesOnAResize) {
  TRiSumImagesData d = MakeSums(2, 1, {Cell(1, 2, 3, 4), Cell(5, 6, 7, 8)}, Rect(0, 0, 1, 0));
  d.FImagesCount = 3;
  // At the unchanged 2 x 1 size the call changes nothing: the Rect(9, 9, 9, 9) argument is ignored
  // and cell (0, 1) survives.
  d.SetSize(2, 1, Rect(9, 9, 9, 9));
  EXPECT_EQ(d.FComparingWindow, Rect(0, 0, 1, 0));
  EXPECT_EQ(d.FPixels[0][1], Cell(5, 6, 7, 8));

  d.SetSize(1, 3, Rect(1, 2, 3, 4));
  EXPECT_EQ(d.FWidth, 1);
  EXPECT_EQ(d.FHeight, 3);
  EXPECT_EQ(d.FComparingWindow, Rect(1, 2, 3, 4));
  ASSERT_EQ(d.FPixels.size(), 3u);
  for (const auto &row : d.FPixels) {
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], TRiSumPixel{});
  }
  EXPECT_EQ(d.FImagesCount, 3);  // only the cells are the size's business

  // A negative width is refused with EKorviError before anything changes, so the width stays 1 and
  // there are still 3 rows.
  EXPECT_THROW(d.SetSize(-1, 2, TRect{}), EKorviError);
  EXPECT_EQ(d.FWidth, 1);
  EXPECT_EQ(d.FPixels.size(), 3u);
}

TEST(SumImagesData, ClearReleasesRowsButAnEmptyRecordKeepsItsWindow) {
  TRiSumImagesData d = MakeSums(3, 2, {}, Rect(0, 0, 2, 1));
  d.Clear();
  EXPECT_EQ(d.FWidth, 0);
  EXPECT_TRUE(d.FPixels.empty());
  EXPECT_EQ(d.FComparingWindow, TRect{});
  d.FComparingWindow = Rect(1, 2, 3, 4);
  // Clear zeroes the window, but Finalize on a record that is already empty leaves a window set
  // afterwards alone.
  d.Finalize();
  EXPECT_EQ(d.FComparingWindow, Rect(1, 2, 3, 4));
}

TEST(SumImagesData, FillWithZerosKeepsWindowAndSmoothness) {
  TRiSumImagesData d = MakeSums(1, 1, {Cell(1, 2, 3, 4)}, Rect(0, 0, 5, 5));
  d.FImagesCount = 7;
  d.FSumQF = 2.5;
  d.FSumSmoothCoef = 1.25;
  // Only the cells, the image count and FSumQF are reset; FSumSmoothCoef and the window are kept.
  d.FillWithZeros();
  EXPECT_EQ(d.FPixels[0][0], TRiSumPixel{});
  EXPECT_EQ(d.FImagesCount, 0);
  EXPECT_EQ(d.FSumQF, 0.0);
  EXPECT_EQ(d.FSumSmoothCoef, 1.25);
  EXPECT_EQ(d.FComparingWindow, Rect(0, 0, 5, 5));
}

TEST(SumImagesData, AddBitmapSumsBytesInOrderAndSkipsOnlyTheNoDataValue) {
  TRiSumImagesData d = MakeSums(3, 1);
  auto b = MakeBitmap(4, 2, {Pix(1, 2, 3, 200), 0x00FFFFFFu, CTranspIntCol});
  // The 4 x 2 bitmap is larger than the 3 x 1 record, which is accepted: only the record's area is
  // summed, and FImagesCount is not touched.
  d.AddBitmap(*b);
  d.AddBitmap(*b);
  EXPECT_EQ(d.FPixels[0][0], Cell(2, 4, 6, 2));        // byte 3 is never summed
  // Each channel of this pixel is 255, so two adds give 510; only CTranspIntCol counts as no data.
  EXPECT_EQ(d.FPixels[0][1], Cell(510, 510, 510, 2));  // $00FFFFFF is data
  EXPECT_EQ(d.FPixels[0][2], TRiSumPixel{});
  EXPECT_EQ(d.FImagesCount, 0);

  // The squares of (1, 2, 3) are (1, 4, 9), so (2, 4, 6, 2) becomes (3, 8, 15, 3), and the count
  // still grows by one.
  d.AddBitmapSquare(*b);
  EXPECT_EQ(d.FPixels[0][0], Cell(3, 8, 15, 3));
  EXPECT_EQ(d.FPixels[0][1], Cell(510 + 65025, 510 + 65025, 510 + 65025, 3));
  EXPECT_EQ(d.FPixels[0][2], TRiSumPixel{});
}

TEST(SumImagesData, SubstractBitmapUndoesAddBitmapExactly) {
  // A fixed seed keeps the random picture reproducible; about one pixel in four is no data.
  std::mt19937 rnd(5);
  auto b = MakeBitmap(17, 9);
  for (auto row : b->fRows)
    for (int x = 0; x < 17; ++x) row[x] = rnd() % 4 == 0 ? CTranspIntCol : IntColor(rnd());
  TRiSumImagesData d = MakeSums(17, 9);
  for (auto &row : d.FPixels)
    for (auto &c : row) c = Cell(std::int64_t(rnd()) - 1000, rnd() % 100, -5, rnd() % 7);
  // Exact undoing at these extremes, the count included, needs modular wrapping in both
  // directions.
  d.FPixels[0][0] = Cell(KMax64, KMin64, 0, std::numeric_limits<std::int32_t>::max());
  TRiSumImagesData before;
  before.Assign(d);
  d.AddBitmap(*b);  // wraps at the extremes rather than saturating
  d.SubstractBitmap(*b);
  EXPECT_TRUE(SameRecord(d, before));

  // A picture made only of no-data pixels adds nothing at all.
  auto nodata = MakeBitmap(17, 9);
  for (auto row : nodata->fRows)
    for (int x = 0; x < 17; ++x) row[x] = CTranspIntCol;
  d.AddBitmap(*nodata);
  EXPECT_TRUE(SameRecord(d, before));
}

// Map cells with tr <= 0 are data and tr > 0 are skipped; the fourth map cell lies outside the
// 3-wide record.
TEST(SumImagesData, AddImageMapSquareFormsSquaresIn64Bits) {
  TImageMap m;
  m.FWidth = 4;
  m.FHeight = 1;
  m.FRows.assign(1, std::vector<TImageMapCell>(4));
  // 100000 squared is 10^10 and 46341 squared is just above the 32-bit maximum, so both squares
  // must be formed in 64 bits.
  m.FRows[0][0] = {100000, -46341, 3, 0};
  m.FRows[0][1] = {std::numeric_limits<std::int32_t>::min(), 1, 2, -7};  // tr <= 0: data
  m.FRows[0][2] = {5, 5, 5, 1};                                          // tr > 0: no data
  m.FRows[0][3] = {1, 1, 1, 255};
  TRiSumImagesData d = MakeSums(3, 1, {Cell(1, 0, 0, 1)});
  d.AddImageMapSquare(m);
  EXPECT_EQ(d.FPixels[0][0], Cell(1 + 10000000000LL, 46341LL * 46341, 9, 2));
  // The smallest 32-bit value squared is 2^62, which still fits in a signed 64-bit sum.
  EXPECT_EQ(d.FPixels[0][1], Cell(4611686018427387904LL, 1, 4, 1));
  EXPECT_EQ(d.FPixels[0][2], TRiSumPixel{});
}

// A picture, map or record smaller than the record is reported and changes nothing.
TEST(SumImagesData, SmallerInputsAreReportedAndChangeNothing) {
  // This 3 x 1 record is one row shorter than the 3 x 2 record divided below.
  TRiSumImagesData other = MakeSums(3, 1, {Cell(1, 1, 1, 1), Cell(2, 2, 2, 2), Cell(3, 3, 3, 3)});
  TImageMap narrowmap;
  narrowmap.FWidth = 2;
  narrowmap.FHeight = 2;
  narrowmap.FRows.assign(2, std::vector<TImageMapCell>(2));
  TImageMap liarmap;  // announces its size but holds shorter rows
  liarmap.FWidth = 3;
  liarmap.FHeight = 2;
  liarmap.FRows.assign(2, std::vector<TImageMapCell>(1));
  auto narrow = MakeBitmap(2, 5);
  auto low = MakeBitmap(9, 1);

  struct TCase {
    const char *name;
    std::function<void(TRiSumImagesData &)> op;
  };
  const TCase cases[] = {
      {"AddBitmap narrow", [&](TRiSumImagesData &d) { d.AddBitmap(*narrow); }},
      {"AddBitmap low", [&](TRiSumImagesData &d) { d.AddBitmap(*low); }},
      {"SubstractBitmap", [&](TRiSumImagesData &d) { d.SubstractBitmap(*narrow); }},
      {"AddBitmapSquare", [&](TRiSumImagesData &d) { d.AddBitmapSquare(*low); }},
      {"AddImageMapSquare", [&](TRiSumImagesData &d) { d.AddImageMapSquare(narrowmap); }},
      {"AddImageMapSquare rows", [&](TRiSumImagesData &d) { d.AddImageMapSquare(liarmap); }},
      {"DivideByOther", [&](TRiSumImagesData &d) { d.DivideByOtherSumImagesData(other); }},
      {"AssignBitmap none", [&](TRiSumImagesData &d) { d.AssignBitmap(TWindowedBitmap32{}); }},
  };
  // Each case starts from a fresh record and must give exactly one captured report and leave every
  // field, FImagesCount included, as it was.
  for (const TCase &c : cases) {
    TRiSumImagesData d = MakeSums(3, 2, {Cell(7, 8, 9, 1)}, Rect(0, 0, 2, 1));
    d.FImagesCount = 4;
    TRiSumImagesData before;
    before.Assign(d);
    TAssertCapture capture;
    c.op(d);
    EXPECT_EQ(capture.Texts.size(), 1u) << c.name;
    EXPECT_TRUE(SameRecord(d, before)) << c.name;
  }
}

TEST(SumImagesData, AssignIsADeepCopyOfEveryField) {
  TRiSumImagesData a =
      MakeSums(2, 2, {Cell(1, 2, 3, 4), {}, {}, Cell(-5, 6, 7, 10000)}, Rect(0, 1, 1, 1));
  a.FImagesCount = 9;
  a.FSumQF = 1.5;
  a.FSumSmoothCoef = -0.0;
  TRiSumImagesData b = MakeSums(5, 1, {Cell(9, 9, 9, 9)}, Rect(4, 4, 4, 4));
  // b starts at another size, so its size, cells and window are all replaced by a's.
  b.Assign(a);
  EXPECT_TRUE(SameRecord(a, b));
  a.FPixels[1][1].r = 0;
  // Changing a after the copy does not reach b, so the rows are not shared.
  EXPECT_EQ(b.FPixels[1][1].r, -5);

  // Same size: the window is copied too.
  TRiSumImagesData c = MakeSums(2, 2, {}, Rect(7, 7, 7, 7));
  c.Assign(b);
  EXPECT_TRUE(SameRecord(c, b));
  // Assigning a record to itself leaves it intact.
  c.Assign(c);
  EXPECT_TRUE(SameRecord(c, b));
}

TEST(SumImagesData, AssignBitmapKeepsTheWindowAtTheSameSize) {
  TRiSumImagesData d = MakeSums(2, 1, {Cell(100, 100, 100, 5)}, Rect(0, 0, 0, 0));
  d.FImagesCount = 3;
  d.FSumQF = 8;
  d.FSumSmoothCoef = 2;
  TWindowedBitmap32 w;
  w.bitmap = MakeBitmap(2, 1, {Pix(1, 2, 3), CTranspIntCol});
  w.comparerect = Rect(1, 1, 1, 1);
  d.AssignBitmap(w);
  // At the same size the record keeps its own window, not the bitmap's comparerect.
  EXPECT_EQ(d.FComparingWindow, Rect(0, 0, 0, 0));
  // Each data pixel becomes a cell with count 1 and a no-data pixel an empty cell; FImagesCount
  // and FSumQF are reset while FSumSmoothCoef is kept.
  EXPECT_EQ(d.FPixels[0][0], Cell(1, 2, 3, 1));
  EXPECT_EQ(d.FPixels[0][1], TRiSumPixel{});
  EXPECT_EQ(d.FImagesCount, 0);
  EXPECT_EQ(d.FSumQF, 0.0);
  EXPECT_EQ(d.FSumSmoothCoef, 2.0);
  ASSERT_NE(w.bitmap, nullptr);  // not released

  w.bitmap = MakeBitmap(1, 2, {Pix(4, 5, 6), Pix(7, 8, 9)});
  // At a new size the record takes the bitmap's size and its comparerect.
  d.AssignBitmap(w);
  EXPECT_EQ(d.FWidth, 1);
  EXPECT_EQ(d.FHeight, 2);
  EXPECT_EQ(d.FComparingWindow, Rect(1, 1, 1, 1));
  EXPECT_EQ(d.FPixels[1][0], Cell(7, 8, 9, 1));
}

// Each channel is the sum divided by the count, truncated toward zero, keeping only the low byte:
// 300 gives 44, 256 gives 0, -3 gives 0xFD and 7 over -1 gives 0xF9; a zero count gives
// CTranspIntCol.
TEST(SumImagesData, AverageTruncatesAndKeepsTheLowByte) {
  struct TCase {
    TRiSumPixel cell;
    IntColor expected;
  };
  const TCase cases[] = {
      {Cell(7, 0, 0, 2), Pix(3, 0, 0)},
      {Cell(300, 255, 256, 1), Pix(44, 255, 0)},
      {Cell(-7, 9, 10, 2), Pix(0xFD, 4, 5)},  // toward zero: -3
      {Cell(7, 8, 9, -1), Pix(0xF9, 0xF8, 0xF7)},
      {Cell(KMin64, 0, 0, -1), Pix(0, 0, 0)},  // would trap as a machine division
      {Cell(1, 2, 3, 0), CTranspIntCol},
  };
  for (const TCase &c : cases) {
    TRiSumImagesData d = MakeSums(1, 1, {c.cell}, Rect(0, 0, 0, 0));
    TWindowedBitmap32 w = d.GetAverageBitmap();
    ASSERT_EQ(w.bitmap->FWidth, 1);
    EXPECT_EQ(w.bitmap->fRows[0][0], c.expected) << c.cell.r << "/" << c.cell.sumcount;
  }
  // The average picture has the record's size and carries its comparing window.
  TRiSumImagesData d = MakeSums(3, 2, {}, Rect(1, 0, 2, 1));
  TWindowedBitmap32 w = d.GetAverageBitmap();
  EXPECT_EQ(w.bitmap->FWidth, 3);
  EXPECT_EQ(w.bitmap->FHeight, 2);
  EXPECT_EQ(w.comparerect, Rect(1, 0, 2, 1));
}

// The coefficient is the squared channel difference of neighbouring averages, summed over
// horizontal and vertical pairs of data cells, divided by the number of pairs.
TEST(SumImagesData, SmoothCoefOverRowsAndColumns) {
  // Averages (10, 10, 10) and (13, 14, 10): one pair of 9 + 16.
  EXPECT_EQ(
      MakeSums(2, 1, {Cell(20, 20, 20, 2), Cell(13, 14, 10, 1)}).GetSmoothCoef(TRunMode::Current()),
      25.0);
  EXPECT_EQ(
      MakeSums(1, 2, {Cell(20, 20, 20, 2), Cell(13, 14, 10, 1)}).GetSmoothCoef(TRunMode::Current()),
      25.0);
  // 2 x 2: rows give 1 and 1 + 4, columns 9 and 9 + 4: 28 over 4 pairs.
  EXPECT_EQ(MakeSums(2, 2, {Cell(0, 0, 0, 1), Cell(1, 0, 0, 1), Cell(0, 3, 0, 1), Cell(1, 3, 2, 1)})
                .GetSmoothCoef(TRunMode::Current()),
            7.0);
  // A pixel without data breaks the chain on both sides: only the pair (1, 3) counts.
  EXPECT_EQ(MakeSums(4, 1, {Cell(0, 0, 0, 1), Cell(9, 9, 9, 0), Cell(1, 0, 0, 1), Cell(4, 0, 0, 1)})
                .GetSmoothCoef(TRunMode::Current()),
            9.0);
  // Averages are real quotients: 1/3 against 0.
  EXPECT_DOUBLE_EQ(
      MakeSums(2, 1, {Cell(1, 0, 0, 3), Cell(0, 0, 0, 1)}).GetSmoothCoef(TRunMode::Current()),
      1.0 / 9.0);
}

// In the checkerboard no two data cells touch, and an empty or single-cell grid has no pair
// either, so no average exists.
TEST(SumImagesData, SmoothCoefWithoutPairsIsAnInvalidOperation) {
  TRiSumImagesData checker = MakeSums(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) checker.FPixels[y][x] = Cell(5, 5, 5, (x + y) % 2 == 0 ? 1 : 0);
  TRiSumImagesData empty = MakeSums(0, 0);
  TRiSumImagesData single = MakeSums(1, 1, {Cell(1, 1, 1, 1)});
  for (TRiSumImagesData *d : {&checker, &empty, &single}) {
    d->FSumSmoothCoef = 3.5;
    try {
      d->UpdateSmoothCoef(TRunMode::Current());
      ADD_FAILURE() << "no error";
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
    // The failure leaves the previous FSumSmoothCoef in place.
    EXPECT_EQ(d->FSumSmoothCoef, 3.5);
  }
}

// Each sum is multiplied by the other record's count and divided by the low 32 bits of the other's
// sum, a zero divisor being taken as 1; the record's own count is kept, and cells where the
// other's count is 0 are skipped. The other record may be larger.
TEST(SumImagesData, DivideUsesTheOtherCountAndTheLow32BitsOfItsSums) {
  TRiSumImagesData d = MakeSums(
      4, 1, {Cell(10, 7, -7, 9), Cell(10, 10, 10, 1), Cell(KMin64, 5, 6, 1), Cell(3, 3, 3, 3)});
  const TRiSumImagesData other =
      MakeSums(5, 2,
               {Cell(0, (std::int64_t(1) << 32) + 2, 2, 3),  // 0 -> 1; high bits ignored
                Cell(1, 1, 1, 0),                            // no count: unchanged
                Cell(-1, 0xFFFFFFFFLL, 1, 1),                // -1 twice, without trapping
                Cell(std::int64_t(1) << 32, 4, -4, 2)});     // low bits 0 -> 1
  d.DivideByOtherSumImagesData(other);
  // 7 x 3 / 2 = 10 and -7 x 3 / 2 = -10 after truncation; 10 x 3 / 1 = 30.
  EXPECT_EQ(d.FPixels[0][0], Cell(30, 10, -10, 9));  // 21/2 and -21/2 truncate
  EXPECT_EQ(d.FPixels[0][1], Cell(10, 10, 10, 1));
  // The low 32 bits 0xFFFFFFFF read as -1, so 5 becomes -5, and KMin64 over -1 wraps back to
  // KMin64 instead of trapping.
  EXPECT_EQ(d.FPixels[0][2], Cell(KMin64, -5, 6, 1));
  EXPECT_EQ(d.FPixels[0][3], Cell(6, 1, -1, 3));
}

TEST(SumImagesData, MultAllValuesScalesEveryCellAndWraps) {
  TRiSumImagesData d = MakeSums(2, 1, {Cell(3, -4, KMax64, 0), Cell(1, 2, 3, 5)});
  // Only the sums are scaled, count-0 cells included; KMax64 x -2 wraps to 2.
  d.MultAllValues(-2);
  EXPECT_EQ(d.FPixels[0][0], Cell(-6, 8, 2, 0));
  EXPECT_EQ(d.FPixels[0][1], Cell(-2, -4, -6, 5));
}

TEST(SumImagesData, SquareRootsRoundToNearest) {
  TRiSumImagesData d =
      MakeSums(3, 1, {Cell(12, 13, 0, 3), Cell(-4, 8, 8, 0), Cell(KMax64, 56, 57, 1)});
  // In counted cells every sum and the count become rounded square roots: 12 -> 3, 13 -> 4, 3 ->
  // 2, and KMax64 -> 3037000500.
  d.SetAllValuesAsSquareRoots();
  EXPECT_EQ(d.FPixels[0][0], Cell(3, 4, 0, 2));
  EXPECT_EQ(d.FPixels[0][1], Cell(-4, 8, 8, 0));  // no count: sums kept
  EXPECT_EQ(d.FPixels[0][2], Cell(3037000500LL, 7, 8, 1));

  TRiSumImagesData neg = MakeSums(2, 1, {Cell(4, 4, 4, 1), Cell(4, -1, 4, 1)});
  // One negative sum in a counted cell raises EMathError before any cell is changed, even cells
  // that come earlier.
  EXPECT_THROW(neg.SetAllValuesAsSquareRoots(), EMathError);
  EXPECT_EQ(neg.FPixels[0][0], Cell(4, 4, 4, 1));  // refused before any change
  TRiSumImagesData negcount = MakeSums(1, 1, {Cell(4, 4, 4, -1)});
  EXPECT_THROW(negcount.SetAllValuesAsSquareRoots(), EMathError);
}

TEST(SumImagesData, FullWindow) {
  TRiSumImagesData d = MakeSums(5, 3, {}, Rect(1, 1, 1, 1));
  // The window spans the whole grid with inclusive right and bottom edges, so 5 x 3 gives (0, 0,
  // 4, 2).
  d.SetComparingWindowAsFullWindow();
  EXPECT_EQ(d.FComparingWindow, Rect(0, 0, 4, 2));
}

TEST(SumImagesData, AveSmoothSumsBoxesOfEqualCounts) {
  TRiSumImagesData d = MakeSums(3, 2,
                                {Cell(1, 0, 0, 1), Cell(2, 0, 0, 1), Cell(4, 0, 0, 1),
                                 Cell(8, 0, 0, 1), Cell(16, 1, 0, 1), Cell(32, 0, 5, 2)},
                                Rect(0, 0, 1, 1));
  TRiSumImagesData res = MakeSums(1, 1, {}, Rect(9, 9, 9, 9));
  res.FImagesCount = 6;
  res.FSumQF = 1.5;
  // res takes d's size and window but keeps its own FImagesCount and FSumQF. A cell gets the sums
  // and counts of the radius-1 box around it, clipped to the grid, and stays empty when the box
  // mixes counts: box (0..1, 0..1) gives 1 + 2 + 8 + 16 = 27 with count 4.
  d.AveSmooth(1, res);
  EXPECT_EQ(res.FWidth, 3);
  EXPECT_EQ(res.FHeight, 2);
  EXPECT_EQ(res.FComparingWindow, Rect(0, 0, 1, 1));
  EXPECT_EQ(res.FImagesCount, 6);
  EXPECT_EQ(res.FSumQF, 1.5);
  EXPECT_EQ(res.FPixels[0][0], Cell(27, 1, 0, 4));  // box of 4 cells, count 1 each
  EXPECT_EQ(res.FPixels[1][0], Cell(27, 1, 0, 4));
  EXPECT_EQ(res.FPixels[0][1], TRiSumPixel{});  // the box holds a count of 2
  EXPECT_EQ(res.FPixels[1][2], TRiSumPixel{});

  // With radius 0 each box is the cell alone, so smoothing into the same record leaves it
  // unchanged.
  d.AveSmooth(0, d);  // into itself: each cell its own box
  EXPECT_EQ(d.FPixels[1][2], Cell(32, 0, 5, 2));
}

TEST(SumImagesData, NegativeSumsAreReportedOneByOne) {
  TRiSumImagesData d = MakeSums(2, 1, {Cell(-1, 0, -3, 1), Cell(0, 0, 0, 0)});
  TAssertCapture capture;
  // The negative red and the negative blue of the first cell give one report each; zeros in a
  // count-0 cell give none.
  d._AssertNoNegativergbVals();
  ASSERT_EQ(capture.Texts.size(), 2u);
  // Each check names its own line of the file, relative to the repository.
  const std::regex report(
      "Algorithm assert error: Assertion failure src/engine/sum_images_data\\.cpp, line [0-9]+");
  for (const std::string &t : capture.Texts) EXPECT_TRUE(std::regex_match(t, report)) << t;
  // The two texts differ because each check reports its own source line.
  EXPECT_NE(capture.Texts[0], capture.Texts[1]);
  EXPECT_EQ(d.FPixels[0][0], Cell(-1, 0, -3, 1));
}

TEST(SumImagesData, MappedAverageRoundsTiesToEvenAndClamps) {
  TStandardValuesRecountRecExt clear;
  // InitAsClear maps an average to itself, as the first case shows.
  clear.InitAsClear();
  TStandardValuesRecountRecExt doubled;
  doubled.ValK = 2;
  doubled.ValAdd = 1;
  struct TCase {
    TRiSumPixel cell;
    const TStandardValuesRecountRecExt *map;
    IntColor expected;
  };
  // The real average is mapped as ValK x a + ValAdd, rounded half to even and clamped to 0..255.
  // 10 / 4 = 2.5 doubled plus one is 6, and 1000 / 4 = 250 gives 501, clamped to 255.
  const TCase cases[] = {
      {Cell(7, 5, 300, 2), &clear, Pix(4, 2, 150)},  // 3.5 -> 4, 2.5 -> 2
      {Cell(300, -3, 255, 1), &clear, Pix(255, 0, 255)},
      {Cell(-1, 1, 3, -2), &clear, Pix(0, 0, 0)},        // 0.5 -> 0, -0.5 -> -0, -1.5 -> -2
      {Cell(10, 0, 1000, 4), &doubled, Pix(6, 1, 255)},  // 2.5 x 2 + 1
      {Cell(1, 2, 3, 0), &clear, CTranspIntCol},
  };
  for (const TCase &c : cases) {
    TRiSumImagesData d = MakeSums(1, 1, {c.cell}, Rect(0, 0, 0, 0));
    TWindowedBitmap32 w = d.GetAverageBitmapWithColRecount(*c.map);
    EXPECT_EQ(w.bitmap->fRows[0][0], c.expected) << c.cell.r << "/" << c.cell.sumcount;
    EXPECT_EQ(w.comparerect, Rect(0, 0, 0, 0));
  }
  TStandardValuesRecountRecExt broken;
  broken.ValK = std::numeric_limits<double>::quiet_NaN();
  TRiSumImagesData d = MakeSums(1, 1, {Cell(1, 1, 1, 1)});
  // A NaN factor cannot be rounded, so EMathError is raised rather than a picture returned.
  EXPECT_THROW(d.GetAverageBitmapWithColRecount(broken), EMathError);
}
