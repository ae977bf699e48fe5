/*
 * Tests TImageMap, a grid of signed channel cells whose tr field marks missing data: sizing, cell
 * differences, and conversion to an absolute-value bitmap. The last two tests tie it to TBitmap32,
 * checking that turning pictures into maps, taking their difference and calling GetAbsBitmap gives
 * the same pixels as the bitmap's own GetAbsDifferencePicture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "bitmap32.h"
#include "image_map.h"
#include "korvi_error.h"

namespace {

TImageMapCell Cell(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t tr) {
  TImageMapCell c;
  c.r = r;
  c.g = g;
  c.b = b;
  c.tr = tr;
  return c;
}

std::unique_ptr<TImageMap> OneCellMap(const TImageMapCell &c) {
  auto m = std::make_unique<TImageMap>();
  m->SetSize(1, 1);
  m->FRows[0][0] = c;
  return m;
}

void ExpectCell(const TImageMapCell &got, const TImageMapCell &want, const std::string &what) {
  EXPECT_EQ(got.r, want.r) << what;
  EXPECT_EQ(got.g, want.g) << what;
  EXPECT_EQ(got.b, want.b) << what;
  EXPECT_EQ(got.tr, want.tr) << what;
}

}  // namespace

TEST(ImageMap, SetSizeClearsEvenAtTheSameSize) {
  TImageMap m;
  EXPECT_EQ(m.FWidth, 0);
  EXPECT_TRUE(m.FRows.empty());
  m.SetSize(3, 2);
  ASSERT_EQ(m.FRows.size(), 2u);
  ASSERT_EQ(m.FRows[1].size(), 3u);
  m.FRows[1][2] = Cell(1, 2, 3, 4);
  m.SetSize(3, 2);
  ExpectCell(m.FRows[1][2], Cell(0, 0, 0, 0), "same size");
  m.SetSize(0, 0);
  EXPECT_EQ(m.FWidth, 0);
  EXPECT_EQ(m.FHeight, 0);
  EXPECT_TRUE(m.FRows.empty());
}

TEST(ImageMap, NegativeSizeIsRefused) {
  TImageMap m;
  EXPECT_THROW(m.SetSize(-1, 2), EKorviError);
  EXPECT_THROW(m.SetSize(2, -1), EKorviError);
}

TEST(ImageMap, DifferenceOfCells) {
  struct Case {
    const char *name;
    TImageMapCell a, b, expected;
  } cases[] = {
      {"data", Cell(48, 32, 16, 0), Cell(50, 30, 16, 0), Cell(-2, 2, 0, 0)},
      {"first without data", Cell(48, 32, 16, 255), Cell(50, 30, 16, 0), Cell(0, 0, 0, 1)},
      {"second without data", Cell(48, 32, 16, 0), Cell(50, 30, 16, 255), Cell(0, 0, 0, 1)},
      {"difference without data", Cell(5, 5, 5, 1), Cell(1, 1, 1, 0), Cell(0, 0, 0, 1)},
      {"negative tr is data", Cell(5, 6, 7, -5), Cell(1, 1, 1, -1), Cell(4, 5, 6, 0)},
      // High orders wrap around rather than overflow.
      {"wraps", Cell(INT_MIN, INT_MAX, 0, 0), Cell(1, -1, INT_MIN, 0),
       Cell(INT_MAX, INT_MIN, INT_MIN, 0)},
  };
  // Any positive tr on either side makes the result cell missing, (0, 0, 0, 1), while a negative
  // tr counts as data; otherwise each channel is a minus b, wrapping, so INT_MIN - 1 gives INT_MAX
  // and INT_MAX - (-1) gives INT_MIN.
  for (const auto &c : cases) {
    const auto d = OneCellMap(c.a)->GetDifferenceMap(*OneCellMap(c.b));
    ASSERT_EQ(d->FWidth, 1);
    ASSERT_EQ(d->FHeight, 1);
    ExpectCell(d->FRows[0][0], c.expected, c.name);
  }
}

TEST(ImageMap, DifferenceWithASmallerMapHasNoDataWhereTheOtherEnds) {
  TImageMap a, small;
  a.SetSize(3, 3);
  small.SetSize(2, 1);
  for (auto &row : a.FRows)
    for (auto &c : row) c = Cell(9, 8, 7, 0);
  // The result takes this map's 3 x 3 size; cells the 2 x 1 map does not cover become missing, and
  // covered cells minus the zeroed small map keep (9, 8, 7).
  const auto d = a.GetDifferenceMap(small);
  ASSERT_EQ(d->FWidth, 3);
  ASSERT_EQ(d->FHeight, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      ExpectCell(d->FRows[y][x], x < 2 && y < 1 ? Cell(9, 8, 7, 0) : Cell(0, 0, 0, 1),
                 std::to_string(x) + "," + std::to_string(y));
  // A larger other map is read over this map's size only.
  const auto back = small.GetDifferenceMap(a);
  ASSERT_EQ(back->FWidth, 2);
  ASSERT_EQ(back->FHeight, 1);
  ExpectCell(back->FRows[0][1], Cell(-9, -8, -7, 0), "larger other");
  // An empty other map covers nothing, so even the far corner is missing.
  EXPECT_EQ(a.GetDifferenceMap(TImageMap())->FRows[2][2].tr, 1);
}

TEST(ImageMap, AbsBitmapOfCells) {
  struct Case {
    TImageMapCell cell;
    IntColor pixel;
  } cases[] = {
      {Cell(-2, 2, 0, 0), 0x00000202},
      {Cell(-300, 0, 7, 0), 0x000700FF},
      {Cell(1, 2, 3, 1), 0xFFFFFFFF},
      {Cell(1, 2, 3, 255), 0xFFFFFFFF},
      {Cell(3, 4, 5, -5), 0x00050403},  // tr <= 0 is data
      {Cell(INT_MIN, INT_MAX, -255, 0), 0x00FFFFFF},
      {Cell(255, -256, 254, 0), 0x00FEFFFF},
  };
  // r goes to the low byte, g to the next and b to the third, each as its absolute value clipped
  // to 255: (-300, 0, 7) gives 0x000700FF and (255, -256, 254) gives 0x00FEFFFF. INT_MIN clips to
  // 0xFF without overflow, and a cell with positive tr becomes 0xFFFFFFFF.
  TImageMap m;
  m.SetSize(int(std::size(cases)), 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) m.FRows[0][i] = cases[i].cell;
  const auto b = m.GetAbsBitmap();
  ASSERT_EQ(b->FWidth, int(std::size(cases)));
  ASSERT_EQ(b->FHeight, 1);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(b->fRows[0][i], cases[i].pixel) << "case " << i;
}

TEST(ImageMap, EmptyMapGivesAnEmptyBitmap) {
  const auto b = TImageMap().GetAbsBitmap();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->FWidth, 0);
  EXPECT_EQ(b->FHeight, 0);
}

TEST(ImageMap, MapDifferenceKeepsThePictureChannelOrder) {
  TBitmap32 a, b;
  a.SetSize(2, 1);
  b.SetSize(2, 1);
  a.fRows[0][0] = 0x00FF0000;  // red
  a.fRows[0][1] = 0x000000FF;  // blue
  // b is all zero, so the difference is a itself; red and blue coming back in their own bytes
  // shows that the map conversion and GetAbsBitmap agree on channel order.
  const auto pic = a.GetAsImageMap()->GetDifferenceMap(*b.GetAsImageMap())->GetAbsBitmap();
  EXPECT_EQ(pic->fRows[0][0], 0x00FF0000u);
  EXPECT_EQ(pic->fRows[0][1], 0x000000FFu);
}

TEST(ImageMap, MapRouteEqualsTheAbsDifferencePicture) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> side(0, 30), pick(0, 7);
  std::uniform_int_distribution<IntColor> any;
  for (int round = 0; round < 100; ++round) {
    const int w = side(rng), h = side(rng);
    TBitmap32 a, b;
    a.SetSize(w, h);
    b.SetSize(w, h);
    for (TBitmap32 *p : {&a, &b})
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->fRows[y][x] = pick(rng) == 0 ? CTranspIntCol : any(rng);
    const auto viaMaps = a.GetAsImageMap()->GetDifferenceMap(*b.GetAsImageMap())->GetAbsBitmap();
    const auto direct = a.GetAbsDifferencePicture(b);
    ASSERT_TRUE(direct);
    ASSERT_EQ(viaMaps->FWidth, w);
    ASSERT_EQ(viaMaps->FHeight, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(viaMaps->fRows[y][x], direct->fRows[y][x])
            << "round " << round << " at " << x << "," << y;
  }
}
