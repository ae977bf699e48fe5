/*
 * Tests the TBitmap32 operations that work on whole pictures: clamping coordinate ranges, filling
 * rectangles, the mean squared colour agreement between two bitmaps, absolute differences,
 * squaring channels, copying sub-rectangles and converting to an image map. MakeBitmap,
 * MakeNumbered and RandomBitmap build the inputs. ReferenceAgreement recomputes the agreement
 * pixel by pixel, so random pictures and random rectangles can be checked against it. Many cases
 * pass 32-bit extremes as coordinates, to show that sizes and positions neither overflow nor wrap
 * into other rows.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "bitmap32.h"
#include "image_map.h"
#include "korvi_error.h"

namespace {

// The value the agreement gives when no pixel of the compared area holds data in both pictures.
// The tests compare against it exactly, and ReferenceAgreement returns the same 1e50.
constexpr double KNone = 1e50;

// A w x h bitmap filled row by row from the given pixels (missing ones stay 0).
std::unique_ptr<TBitmap32> MakeBitmap(int w, int h, const std::vector<IntColor> &pixels = {}) {
  // pixels.size() must not exceed w * h, or the row index i / w runs past the height. With w = 0
  // only an empty list is allowed, as in the "empty pictures" case.
  auto b = std::make_unique<TBitmap32>();
  b->SetSize(w, h);
  // Index i maps to row i / w and column i % w; for w = 2, i = 3 lands at (1, 1).
  for (std::size_t i = 0; i < pixels.size(); ++i) b->fRows[i / w][i % w] = pixels[i];
  return b;
}

// Pixel (x, y) = x + 10 y, so a one-pixel agreement against black names the pixel.
std::unique_ptr<TBitmap32> MakeNumbered(int w, int h) {
  // The values stay in byte 0 for pictures up to 10 wide, so against black the agreement of one
  // pixel is (x + 10 y) squared, e.g. (3, 2) gives 23 * 23 = 529.
  auto b = MakeBitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->fRows[y][x] = IntColor(x + 10 * y);
  return b;
}

// About one pixel in ten is the no-data value and one in ten is white. The rest take any 32-bit
// value, which can itself be the no-data value.
std::unique_ptr<TBitmap32> RandomBitmap(std::mt19937 &rng, int w, int h) {
  auto b = MakeBitmap(w, h);
  std::uniform_int_distribution<IntColor> any;
  std::uniform_int_distribution<int> pick(0, 9);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // pick is drawn before any, so the generator's sequence, and with it every later picture for
      // the fixed seed, depends on this order.
      const int p = pick(rng);
      b->fRows[y][x] = p == 0 ? CTranspIntCol : p == 1 ? WhiteIntColor : any(rng);
    }
  return b;
}

// The agreement written out plainly: every pixel of the inclusive rectangle that exists
// in both bitmaps and holds data in both adds its three squared differences.
double ReferenceAgreement(const TBitmap32 &a, const TBitmap32 &b, std::int64_t left,
                          std::int64_t top, std::int64_t right, std::int64_t bottom) {
  double sum = 0.0;
  std::int64_t count = 0;
  for (std::int64_t y = top; y <= bottom; ++y)
    for (std::int64_t x = left; x <= right; ++x) {
      // A pixel counts only where it exists in both bitmaps, so differing sizes compare just their
      // common area.
      if (x < 0 || y < 0 || x >= a.FWidth || x >= b.FWidth || y >= a.FHeight || y >= b.FHeight)
        continue;
      const IntColor pa = a.fRows[y][x], pb = b.fRows[y][x];
      // 0xFFFFFFFF marks no data in either picture; such a pixel adds neither to the sum nor to
      // the count.
      if (pa == 0xFFFFFFFFu || pb == 0xFFFFFFFFu) continue;
      // Only bytes 0 to 2 are compared; byte 3 never affects the result.
      for (int k = 0; k < 3; ++k) {
        // d lies in -255..255, so d * d is at most 65025 and fits an int.
        const int d = int((pa >> (8 * k)) & 0xFF) - int((pb >> (8 * k)) & 0xFF);
        sum += double(d * d);
      }
      ++count;
    }
  // The sum is divided by the pixel count only, not by three and with no square root: 0x00102030
  // against black gives 48² + 32² + 16² = 3584.
  return count == 0 ? 1e50 : sum / double(count);
}

}  // namespace

TEST(Bitmap32Ops, CheckXYRangesClampsEachSideOnly) {
  // On the 8 x 4 picture the first pair is clamped to columns 0..7 and the second to rows 0..3.
  // Only a low value is raised and only a high value lowered, so {9, 12} becomes the reversed,
  // empty {9, 7} instead of being moved inside.
  struct Case {
    std::int32_t in[4];
    std::int32_t out[4];
  } cases[] = {
      {{-5, 10, 3, 4}, {0, 7, 3, 3}},
      {{9, 12, 0, 0}, {9, 7, 0, 0}},  // wholly right of the picture: empty, not moved
      {{2, 3, -1, -2}, {2, 3, 0, -2}},
      {{INT_MIN, INT_MAX, INT_MIN, INT_MAX}, {0, 7, 0, 3}},
  };
  const auto b = MakeBitmap(8, 4);
  for (const auto &c : cases) {
    // A copy is needed because CheckXYRanges rewrites its arguments in place.
    std::int32_t v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    b->CheckXYRanges(v[0], v[1], v[2], v[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.out[i]) << c.in[0] << " " << i;
  }
}

TEST(Bitmap32Ops, FillRectWritesTheInclusiveRectangleClippedToThePicture) {
  struct Case {
    TMyRect rect;
    // CreateMyRect takes Begx, Lastx, Begy, Lasty. {-3, 1, 1, 100} on the 5 x 3 picture becomes
    // columns 0..1 and rows 1..2.
    int filled[4];  // expected inclusive box, or {1,0,..} for nothing
  } cases[] = {
      {CreateMyRect(1, 2, 0, 1), {1, 2, 0, 1}},
      {CreateMyRect(2, 2, 1, 1), {2, 2, 1, 1}},
      {CreateMyRect(3, 2, 0, 2), {1, 0, 0, 0}},  // reversed: nothing
      {CreateMyRect(0, 4, 2, 1), {1, 0, 0, 0}},
      {CreateMyRect(-3, 1, 1, 100), {0, 1, 1, 2}},  // reaches past left and bottom
      {CreateMyRect(INT_MIN, INT_MAX, INT_MIN, INT_MAX), {0, 4, 0, 2}},
      {CreateMyRect(5, 9, 0, 2), {1, 0, 0, 0}},  // wholly outside
      {CreateMyRect(-9, -1, 0, 2), {1, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    // A fresh bitmap per case, filled with 7, so any pixel the fill wrongly reaches or misses
    // shows as a mismatch against 7.
    auto b = MakeBitmap(5, 3);
    b->FillAll(7);
    b->FillRect(c.rect, 0xFFFFFFFFu);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool in =
            x >= c.filled[0] && x <= c.filled[1] && y >= c.filled[2] && y <= c.filled[3];
        EXPECT_EQ(b->fRows[y][x], in ? 0xFFFFFFFFu : 7u)
            << c.rect.Begx << ".." << c.rect.Lastx << " at " << x << "," << y;
      }
  }
}

TEST(Bitmap32Ops, FillAllOnAnEmptyBitmapWritesNothing) {
  TBitmap32 b;
  // A default bitmap has no rows; FillAll must leave it with width 0 rather than create rows.
  b.FillAll(0xFFFFFFFFu);
  EXPECT_EQ(b.FWidth, 0);
  EXPECT_TRUE(b.fRows.empty());
}

// "mean of two pairs" averages 3584 and 0 into 1792. "white is data" gives 3 * 255² = 195075. In
// "no data skipped" only the second pixel counts, so its 3584 is divided by 1.
TEST(Bitmap32Ops, AgreementOfKnownPictures) {
  struct Case {
    const char *name;
    int w;
    std::vector<IntColor> a, b;
    double expected;
  } cases[] = {
      {"one pair", 1, {0x00102030}, {0x00000000}, 3584.0},
      {"mean of two pairs", 2, {0x00102030, 0x00FFFFFF}, {0x00000000, 0x00FFFFFF}, 1792.0},
      {"byte 3 carries no colour", 1, {0xAB102030}, {0x12000000}, 3584.0},
      {"white is data", 1, {0x00FFFFFF}, {0x00000000}, 195075.0},
      {"no data in the first", 2, {0xFFFFFFFF, 0xFFFFFFFF}, {0, 0x00102030}, KNone},
      {"no data in the second", 2, {0, 0x00102030}, {0xFFFFFFFF, 0xFFFFFFFF}, KNone},
      {"no data skipped", 2, {0xFFFFFFFF, 0x00102030}, {0, 0}, 3584.0},
      {"empty pictures", 0, {}, {}, KNone},
  };
  for (const auto &c : cases) {
    // A zero width also gets zero height, so the empty case is 0 x 0 and its full rectangle
    // Rect(0, 0, -1, -1) is reversed.
    const int h = c.w == 0 ? 0 : 1;
    const auto a = MakeBitmap(c.w, h, c.a), b = MakeBitmap(c.w, h, c.b);
    // Both overloads must agree when the rectangle covers the whole picture.
    EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*b, TRunMode::Current()), c.expected) << c.name;
    EXPECT_EQ(
        a->GetRMSAgreementWithOtherBitmap(*b, Rect(0, 0, c.w - 1, h - 1), TRunMode::Current()),
        c.expected)
        << c.name;
  }
}

TEST(Bitmap32Ops, RectangleAgreementIncludesRightAndBottom) {
  const auto a = MakeNumbered(6, 4), black = MakeBitmap(6, 4);
  struct Case {
    // Rect takes Left, Top, Right, Bottom, and Right and Bottom are included.
    TRect r;
    double expected;
  } cases[] = {
      {Rect(3, 2, 3, 2), 23.0 * 23.0},        // exactly pixel (3, 2)
      {Rect(0, 0, 1, 0), (0.0 + 1.0) / 2},    // two pixels of the top row
      {Rect(0, 0, 0, 1), (0.0 + 100.0) / 2},  // two pixels of the left column
      {Rect(3, 2, 2, 2), KNone},              // Right < Left
      {Rect(3, 2, 3, 1), KNone},              // Bottom < Top
  };
  for (const auto &c : cases)
    EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*black, c.r, TRunMode::Current()), c.expected)
        << c.r.Left << "," << c.r.Top << "," << c.r.Right << "," << c.r.Bottom;
}

TEST(Bitmap32Ops, RectangleAgreementCountsOnlyPixelsInsideBothBitmaps) {
  // 6 x 4 against 4 x 6: only the common 4 x 4 area may be read.
  const auto a = MakeNumbered(6, 4), b = MakeBitmap(4, 6);
  // The 6 x 4 and 4 x 6 pictures share only columns 0..3 and rows 0..3.
  const double common = ReferenceAgreement(*a, *b, 0, 0, 3, 3);
  // Ensures the expected value is a real agreement, so a result of KNone could not pass by
  // accident.
  ASSERT_NE(common, KNone);
  EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*b, Rect(-3, -3, 100, 100), TRunMode::Current()),
            common);
  // Swapping the pictures and using the widest possible rectangle must read the same common area.
  EXPECT_EQ(b->GetRMSAgreementWithOtherBitmap(*a, Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
                                              TRunMode::Current()),
            common);
  EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*b, Rect(5, 0, 5, 3), TRunMode::Current()),
            KNone);  // only in a
  EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*b, Rect(0, 4, 3, 5), TRunMode::Current()),
            KNone);  // only in b
  EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*b, Rect(-5, -5, -1, -1), TRunMode::Current()),
            KNone);
  // A column at INT_MAX must be rejected without overflow when the far edge is computed.
  EXPECT_EQ(
      a->GetRMSAgreementWithOtherBitmap(*b, Rect(INT_MAX, 0, INT_MAX, 3), TRunMode::Current()),
      KNone);
}

TEST(Bitmap32Ops, WholeAgreementReadsTheOtherOnlyWhereItExists) {
  const auto a = MakeNumbered(5, 5), small = MakeBitmap(3, 4), large = MakeBitmap(7, 6);
  // Against the 3 x 4 picture only columns 0..2 and rows 0..3 are compared.
  EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*small, TRunMode::Current()),
            ReferenceAgreement(*a, *small, 0, 0, 2, 3));
  // A larger other picture is compared over this picture's size.
  EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*large, TRunMode::Current()),
            ReferenceAgreement(*a, *large, 0, 0, 4, 4));
  // An empty other picture has no common pixel, so the result is KNone.
  EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(TBitmap32(), TRunMode::Current()), KNone);
}

TEST(Bitmap32Ops, AgreementEqualsThePlainReferenceOnRandomPictures) {
  // A fixed seed makes every failure reproducible through the printed round number.
  std::mt19937 rng(20240611);
  // Sides from 0 include empty pictures.
  std::uniform_int_distribution<int> side(0, 40);
  for (int round = 0; round < 200; ++round) {
    const int w = side(rng), h = side(rng);
    // Mostly equal sizes, sometimes not, to exercise the common-area rule.
    const bool same = round % 4 != 0;
    const auto a = RandomBitmap(rng, w, h);
    // When sizes differ, b's width and height are drawn independently of a's.
    const auto b = RandomBitmap(rng, same ? w : side(rng), same ? h : side(rng));
    EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*b, TRunMode::Current()),
              ReferenceAgreement(*a, *b, 0, 0, w - 1, h - 1))
        << "round " << round;
    // Corners reach 5 pixels beyond every side, and each coordinate is drawn separately, so the
    // rectangles include partly outside, wholly outside and reversed ones.
    std::uniform_int_distribution<int> xs(-5, w + 5), ys(-5, h + 5);
    for (int k = 0; k < 5; ++k) {
      const TRect r = Rect(xs(rng), ys(rng), xs(rng), ys(rng));
      EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*b, r, TRunMode::Current()),
                ReferenceAgreement(*a, *b, r.Left, r.Top, r.Right, r.Bottom))
          << "round " << round << " rect " << r.Left << "," << r.Top << "," << r.Right << ","
          << r.Bottom;
    }
  }
}

TEST(Bitmap32Ops, AbsDifferencePicture) {
  // Each of bytes 0..2 becomes the absolute difference: 0x00102030 and 0x00302010 give 0x20, 0,
  // 0x20, that is 0x00200020. A no-data value in either input yields no data, and byte 3 is
  // otherwise 0.
  struct Case {
    IntColor a, m, expected;
  } cases[] = {
      {0x00102030, 0x00302010, 0x00200020},
      {0xAB102030, 0xCD302010, 0x00200020},  // byte 3 of the result is 0
      {0x00FFFFFF, 0x00000000, 0x00FFFFFF},
      {0xFFFFFFFF, 0x00102030, 0xFFFFFFFF},
      {0x00102030, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto &c : cases) {
    const auto a = MakeBitmap(1, 1, {c.a}), m = MakeBitmap(1, 1, {c.m});
    const auto d = a->GetAbsDifferencePicture(*m);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->FWidth, 1);
    ASSERT_EQ(d->FHeight, 1);
    EXPECT_EQ(d->fRows[0][0], c.expected) << std::hex << c.a << " - " << c.m;
  }
}

TEST(Bitmap32Ops, AbsDifferenceOfDifferentSizesIsNoBitmap) {
  // Unequal sizes give a null pointer rather than a cropped picture.
  EXPECT_FALSE(MakeBitmap(10, 10)->GetAbsDifferencePicture(*MakeBitmap(10, 11)));
  EXPECT_FALSE(MakeBitmap(10, 10)->GetAbsDifferencePicture(*MakeBitmap(9, 10)));
  // Two empty bitmaps have equal sizes, so the result is a real 0 x 0 bitmap.
  const auto empty = TBitmap32().GetAbsDifferencePicture(TBitmap32());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->FWidth, 0);
}

TEST(Bitmap32Ops, RecountAsSqrSquaresEachChannelUpTo255) {
  struct Case {
    // Each of bytes 0..2 is squared and capped at 255, and byte 3 is cleared. 0x00FF1000 gives
    // 255, 16² = 256 capped to 255, and 0, that is 0x00FFFF00.
    IntColor in, out;
  } cases[] = {
      {0x00040F10, 0x0010E1FF},  // 16 -> 255, 15 -> 225, 4 -> 16
      {0xFFFFFFFF, 0x00FFFFFF},  // "no data" becomes white, which is data
      {0xAB000000, 0x00000000}, {0x00010203, 0x00010409}, {0x00FF1000, 0x00FFFF00},
  };
  std::vector<IntColor> in;
  for (const auto &c : cases) in.push_back(c.in);
  // Five pixels fill a 2 x 3 picture up to (1, 2); the zero left at the end squares to 0.
  const auto b = MakeBitmap(2, 3, in);  // two rows and a half: the last pixel stays 0
  b->_RecountAsSqr();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(b->fRows[i / 2][i % 2], cases[i].out) << std::hex << cases[i].in;
  EXPECT_EQ(b->fRows[2][1], 0u);
}

TEST(Bitmap32Ops, SubRectCopiesThePixelsAndZeroesWhatLiesOutside) {
  // Source pixel (x, y) = 1 + x + 10 y, so 0 in the result means "outside".
  auto src = MakeBitmap(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src->fRows[y][x] = IntColor(1 + x + 10 * y);
  src->fRows[1][1] = 0xFFFFFFFFu;  // copied unchanged
  struct Case {
    TMyRect r;
  } cases[] = {
      {CreateMyRect(-2, 1, 1, 2)},  // two leftmost columns outside
      {CreateMyRect(1, 2, 0, 1)},
      {CreateMyRect(2, 6, -1, 4)},
      {CreateMyRect(-3, 5, -2, 3)},
      {CreateMyRect(10, 12, 0, 1)},  // wholly outside: all 0
      {CreateMyRect(INT_MIN, INT_MIN + 2, INT_MAX - 1, INT_MAX)},
  };
  for (const auto &c : cases) {
    const auto sub = src->GetSubRect(c.r);
    ASSERT_TRUE(sub);
    // Widths are computed in 64 bits because Lastx - Begx + 1 can overflow 32 bits; the INT_MIN
    // case is 3 wide and 2 tall.
    ASSERT_EQ(sub->FWidth, std::int64_t(c.r.Lastx) - c.r.Begx + 1);
    ASSERT_EQ(sub->FHeight, std::int64_t(c.r.Lasty) - c.r.Begy + 1);
    for (int y = 0; y < sub->FHeight; ++y)
      for (int x = 0; x < sub->FWidth; ++x) {
        // Source coordinates are 64-bit because Begy near INT_MAX plus y would overflow an int.
        const std::int64_t sx = std::int64_t(c.r.Begx) + x, sy = std::int64_t(c.r.Begy) + y;
        const bool inside = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
        EXPECT_EQ(sub->fRows[y][x], inside ? src->fRows[sy][sx] : 0u)
            << c.r.Begx << "," << c.r.Begy << " at " << x << "," << y;
      }
  }
  // Columns -2 and -1 lie outside, so the copy's column 2 holds source column 0.
  const auto left = src->GetSubRect(CreateMyRect(-2, 1, 0, 2));
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(left->fRows[y][0], 0u);
    EXPECT_EQ(left->fRows[y][1], 0u);
    EXPECT_NE(left->fRows[y][2], 0u);
  }
}

TEST(Bitmap32Ops, SubRectOfAReversedRectangleIsEmpty) {
  const auto src = MakeNumbered(4, 3);
  for (const TMyRect &r :
       {CreateMyRect(2, 1, 0, 2), CreateMyRect(0, 3, 2, 0), CreateMyRect(INT_MAX, INT_MIN, 0, 0)}) {
    const auto sub = src->GetSubRect(r);
    ASSERT_TRUE(sub);
    // A reversed rectangle gives an empty bitmap, not a null pointer.
    EXPECT_EQ(sub->FWidth, 0);
    EXPECT_EQ(sub->FHeight, 0);
  }
  // One pixel wide is not empty.
  EXPECT_EQ(src->GetSubRect(CreateMyRect(2, 2, 1, 1))->fRows[0][0], 12u);
}

TEST(Bitmap32Ops, SubRectLargerThanAnyBitmapIsRefused) {
  const auto src = MakeNumbered(4, 3);
  // Each rectangle, one about 2^32 wide, one KMaxBitmapSide + 1 tall and one 100000 on a side,
  // throws EKorviError instead of allocating.
  EXPECT_THROW(src->GetSubRect(CreateMyRect(INT_MIN, INT_MAX, 0, 0)), EKorviError);
  EXPECT_THROW(src->GetSubRect(CreateMyRect(0, 0, 0, KMaxBitmapSide)), EKorviError);
  EXPECT_THROW(src->GetSubRect(CreateMyRect(-50000, 49999, -50000, 49999)), EKorviError);
}

TEST(Bitmap32Ops, AsImageMapKeepsEachValueInItsByte) {
  // Byte 0 goes to r, byte 1 to g and byte 2 to b. The no-data value becomes colour 0 with tr 255,
  // and any other byte 3, such as 0xAB, gives tr 0.
  struct Case {
    IntColor pixel;
    TImageMapCell cell;
  } cases[] = {
      {0x00102030, {48, 32, 16, 0}}, {0xFFFFFFFF, {0, 0, 0, 255}}, {0x00FFFFFF, {255, 255, 255, 0}},
      {0xAB102030, {48, 32, 16, 0}}, {0x00FF0000, {0, 0, 255, 0}},
  };
  std::vector<IntColor> pixels;
  for (const auto &c : cases) pixels.push_back(c.pixel);
  const auto b = MakeBitmap(int(pixels.size()), 1, pixels);
  const auto map = b->GetAsImageMap();
  ASSERT_EQ(map->FWidth, int(pixels.size()));
  ASSERT_EQ(map->FHeight, 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TImageMapCell &got = map->FRows[0][i], &want = cases[i].cell;
    EXPECT_EQ(got.r, want.r) << std::hex << cases[i].pixel;
    EXPECT_EQ(got.g, want.g) << std::hex << cases[i].pixel;
    EXPECT_EQ(got.b, want.b) << std::hex << cases[i].pixel;
    EXPECT_EQ(got.tr, want.tr) << std::hex << cases[i].pixel;
  }
  // An empty bitmap converts to an empty map with no rows.
  const auto none = TBitmap32().GetAsImageMap();
  EXPECT_EQ(none->FWidth, 0);
  EXPECT_TRUE(none->FRows.empty());
}
