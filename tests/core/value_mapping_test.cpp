/*
 * Checks the linear map held in ValAdd and ValK: RecountVal(x) is x * ValK + ValAdd, and
 * SetIntervals(a, b) sends a to 0 and b to 1. UnderRecountVal inverts the map, and RecountToByte
 * clamps to 0..255.
 */
#include <gtest/gtest.h>

#include "korvi_error.h"
#include "value_mapping.h"

// IsClear tolerates a difference from the identity map of 5e-11, but not of 1e-9 or 0.001.
TEST(ValueMapping, ClearWithinTolerance) {
  struct Case {
    double add, k;
    bool clear;
  };
  const Case cases[] = {
      {0.0, 1.0, true},    {5e-11, 1.0, true}, {0.0, 1.0 - 5e-11, true},
      {0.0, 1.001, false}, {1e-9, 1.0, false}, {0.0, 0.0, false},
  };
  for (const Case &c : cases) {
    TStandardValuesRecountRecExt m{c.add, c.k};
    EXPECT_EQ(m.IsClear(), c.clear) << c.add << " " << c.k;
  }
  TStandardValuesRecountRecExt m{3.0, 7.0};
  m.InitAsClear();
  EXPECT_EQ(m.ValAdd, 0.0);
  EXPECT_EQ(m.ValK, 1.0);
  EXPECT_TRUE(m.IsClear());
}

TEST(ValueMapping, IntervalsMapBeginToZeroAndLastToOne) {
  TStandardValuesRecountRecExt m;
  m.SetIntervals(10, 20);
  EXPECT_EQ(m.ValK, 0.1);
  EXPECT_EQ(m.ValAdd, -1.0);
  EXPECT_EQ(m.RecountVal(15), 0.5);
  EXPECT_EQ(m.UnderRecountVal(0.5), 15.0);
  // Descending intervals invert the scale.
  m.SetIntervals(4, 2);
  EXPECT_EQ(m.RecountVal(4), 0.0);
  EXPECT_EQ(m.RecountVal(2), 1.0);
}

TEST(ValueMapping, OrderOfOperationsIsKept) {
  TStandardValuesRecountRecExt m;
  // ValAdd comes from the stored ValK: -3 * 0.2, which differs from -3 / 5 in the last bit.
  m.SetIntervals(3, 8);
  EXPECT_EQ(m.ValK, 0.2);
  EXPECT_EQ(m.ValAdd, -0.6000000000000001);
  // Multiply, round, then add: 0.1 * 10 rounds to exactly 1, so the result is exactly 0
  // (a fused multiply-add would leave 5.55e-17).
  m.ValK = 10.0;
  m.ValAdd = -1.0;
  volatile double in = 0.1;
  EXPECT_EQ(m.RecountVal(in), 0.0);
}

// UnderRecountVal subtracts ValAdd before dividing by ValK, so 7 gives 5 / 0 while 2 gives 0 / 0.
// A failed SetIntervals leaves both fields as they were.
TEST(ValueMapping, DivisionByZeroRaisesThePlatformFault) {
  TStandardValuesRecountRecExt m{2.0, 3.0};
  try {
    m.SetIntervals(5, 5);
    FAIL() << "no exception";
  } catch (const EMathError &e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
  EXPECT_EQ(m.ValAdd, 2.0);  // unchanged
  EXPECT_EQ(m.ValK, 3.0);

  m.ValK = 0.0;
  try {
    m.UnderRecountVal(7.0);
    FAIL() << "no exception";
  } catch (const EMathError &e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
  // 0 / 0 is the invalid operation, not the division by zero.
  try {
    m.UnderRecountVal(2.0);
    FAIL() << "no exception";
  } catch (const EMathError &e) {
    EXPECT_STREQ(e.what(), "Invalid floating point operation");
  }
}

// With ValK 0.5, 5 maps to the tie 2.5 and rounds to 2, while 7 gives 3.5 and rounds to 4. 511
// gives 255.5, which rounds to 256 and is clamped to 255.
TEST(ValueMapping, ShownBytesRoundTiesToEvenAndStayInRange) {
  TStandardValuesRecountRecExt m;
  m.ValK = 0.5;
  m.ValAdd = 0.0;
  const struct {
    double average;
    std::uint32_t shown;
  } cases[] = {{5.0, 2}, {7.0, 4}, {6.0, 3}, {-10.0, 0}, {600.0, 255}, {509.0, 254}, {511.0, 255}};
  for (const auto &c : cases) EXPECT_EQ(m.RecountToByte(c.average), c.shown) << c.average;
}
