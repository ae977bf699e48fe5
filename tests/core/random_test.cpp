/*
 * Checks the shared generator: a seed repeats its sequence, and Random gives values in [0, 1)
 * averaging near one half.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "random.h"

TEST(SharedRandom, ASeedRepeatsItsSequence) {
  auto draw = [](std::uint64_t seed) {
    RandomizeSeed(seed);
    std::vector<double> v(100);
    for (double &d : v) d = Random();
    return v;
  };
  EXPECT_EQ(draw(1), draw(1));
  EXPECT_NE(draw(1), draw(2));
}

TEST(SharedRandom, ValuesAreWholeMultiplesOfTwoToMinus53InZeroOne) {
  RandomizeSeed(99);
  double sum = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const double r = Random();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    // Scaling by 2^53 must give a whole number.
    const double scaled = std::ldexp(r, 53);
    ASSERT_EQ(scaled, std::floor(scaled));
    sum += r;
  }
  EXPECT_NEAR(sum / n, 0.5, 0.01);
}

TEST(SharedRandom, ClockSeedingGivesUsableValues) {
  Randomize();
  const double r = Random();
  EXPECT_GE(r, 0.0);
  EXPECT_LT(r, 1.0);
}
