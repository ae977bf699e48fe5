/*
 * Checks how TBitmap32 sizes its row buffer. A new bitmap is 0 x 0 with a white BackColor.
 * Resizing keeps the overlapping top-left pixels, zeroes the new ones and updates FLastx/FLasty
 * and FMidx/FMidy. AssignOther copies pixels, and bad sizes throw EKorviError while leaving the
 * bitmap unchanged.
 */
#include <gtest/gtest.h>

#include "bitmap32.h"
#include "korvi_error.h"

TEST(Bitmap32Size, NewBitmapIsEmpty) {
  TBitmap32 b;
  EXPECT_EQ(b.FWidth, 0);
  EXPECT_EQ(b.FHeight, 0);
  EXPECT_TRUE(b.fRows.empty());
  EXPECT_EQ(b.FLastx, 0);
  EXPECT_EQ(b.FMidx, 0.0);
  EXPECT_EQ(b.BackColor, 0x00FFFFFFu);
  b.SetSize(0, 0);
  EXPECT_TRUE(b.fRows.empty());
}

TEST(Bitmap32Size, ResizeKeepsTopLeftAndZeroesTheRest) {
  TBitmap32 b;
  b.SetSize(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) b.fRows[y][x] = 100 + 10 * y + x;
  b.SetSize(4, 4);  // same size: nothing changes
  EXPECT_EQ(b.fRows[3][3], 133u);
  // Going from 4 x 4 to 6 x 2 gives FLastx = 6 - 1 = 5 and FMidx = 5 / 2 = 2.5. Columns 4 and 5
  // are new and must read 0, and the first four keep 100 + 10y + x.
  b.SetSize(6, 2);
  EXPECT_EQ(b.FLastx, 5);
  EXPECT_EQ(b.FLasty, 1);
  EXPECT_EQ(b.FMidx, 2.5);
  EXPECT_EQ(b.FMidy, 0.5);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(b.fRows[y][x], x < 4 ? IntColor(100 + 10 * y + x) : 0u) << x << "," << y;
}

TEST(Bitmap32Size, WidthAndHeightSettersKeepTheInvariant) {
  TBitmap32 b;
  b.SetSize(3, 2);
  b.fRows[1][2] = 7;
  b.SetWidth(5);
  EXPECT_EQ(b.FWidth, 5);
  EXPECT_EQ(b.fRows[1][2], 7u);
  b.SetHeight(1);
  EXPECT_EQ(b.FHeight, 1);
  EXPECT_EQ(b.fRows.size(), 1u);
  EXPECT_EQ(b.FLasty, 0);
}

TEST(Bitmap32Size, AssignOtherMakesAnIndependentCopy) {
  TBitmap32 a, b;
  a.SetSize(2, 3);
  a.fRows[2][1] = 0xFFFFFFFFu;
  b.AssignOther(a);
  EXPECT_EQ(b.FWidth, 2);
  EXPECT_EQ(b.FHeight, 3);
  EXPECT_EQ(b.FMidy, 1.0);
  EXPECT_EQ(b.fRows[2][1], 0xFFFFFFFFu);
  // A write to the source afterwards must not show in the copy, so the two do not share rows.
  a.fRows[2][1] = 5;
  EXPECT_EQ(b.fRows[2][1], 0xFFFFFFFFu);
}

TEST(Bitmap32Size, RefusesNegativeAndAbsurdSizes) {
  TBitmap32 b;
  b.SetSize(2, 2);
  EXPECT_THROW(b.SetSize(-1, 2), EKorviError);
  EXPECT_THROW(b.SetSize(2, 1000000000), EKorviError);
  // Each side within its limit, but far more pixels than any picture may have: refused
  // before the buffer is allocated.
  EXPECT_THROW(b.SetSize(KMaxBitmapSide, KMaxBitmapSide), EKorviError);
  EXPECT_THROW(b.SetSize(65500, 65500), EKorviError);
  // At KMaxBitmapSide wide, this is the smallest height whose pixel count exceeds
  // KMaxBitmapPixels.
  EXPECT_THROW(b.SetSize(KMaxBitmapSide, std::int32_t(KMaxBitmapPixels / KMaxBitmapSide) + 1),
               EKorviError);
  try {
    b.SetSize(65500, 65500);
  } catch (const EKorviError &e) {
    EXPECT_STREQ(e.what(), "Bitmap size 65500 x 65500 is too large");
  }
  // After every refusal above, the bitmap is still the 2 x 2 it was.
  EXPECT_EQ(b.FWidth, 2);
  EXPECT_EQ(b.fRows.size(), 2u);
}
