/*
 * Checks the axis-swap matrices: each permutation of the three axes must give a matrix with
 * determinant +1, the prebuilt table must hold the same six matrices in the same order, and an
 * axis out of range must leave its row zero.
 */
#include <gtest/gtest.h>

#include "geometry.h"

namespace {

double Determinant(const tRotMatrix &m) {
  return m.a1 * (m.b2 * m.c3 - m.c2 * m.b3) - m.b1 * (m.a2 * m.c3 - m.c2 * m.a3) +
         m.c1 * (m.a2 * m.b3 - m.b2 * m.a3);
}

// Fills the entries in the order a1, b1, c1, a2 and so on, so each group of three numbers in a
// case is one row.
tRotMatrix Make(std::initializer_list<double> v) {
  auto it = v.begin();
  tRotMatrix m;
  for (double *p : {&m.a1, &m.b1, &m.c1, &m.a2, &m.b2, &m.c2, &m.a3, &m.b3, &m.c3}) *p = *it++;
  return m;
}

}  // namespace

TEST(Geometry, NilMatrixIsAllZero) { EXPECT_EQ(NilMatrix(), tRotMatrix{}); }

TEST(Geometry, AxisPermutationsKeepDeterminantPlusOne) {
  struct Case {
    std::array<int, 3> xyz;
    tRotMatrix expected;
  };
  const Case cases[] = {
      {{0, 1, 2}, Make({1, 0, 0, 0, 1, 0, 0, 0, 1})},
      {{0, 2, 1}, Make({-1, 0, 0, 0, 0, 1, 0, 1, 0})},
      {{1, 0, 2}, Make({0, 1, 0, 1, 0, 0, 0, 0, -1})},
      {{1, 2, 0}, Make({0, 1, 0, 0, 0, 1, 1, 0, 0})},
      {{2, 0, 1}, Make({0, 0, 1, 1, 0, 0, 0, 1, 0})},
      {{2, 1, 0}, Make({0, 0, 1, 0, -1, 0, 1, 0, 0})},
  };
  // Builds the axeschangevariants table read at the end of the loop.
  InitGeometryModule();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const tRotMatrix m = AxesChangeMatrix(cases[i].xyz);
    EXPECT_EQ(m, cases[i].expected);
    EXPECT_EQ(Determinant(m), 1.0);
    EXPECT_EQ(axeschangevariants[i], cases[i].expected);
  }
}

TEST(Geometry, AxisOutsideRangeLeavesItsRowZero) {
  // Row 1 stays zero; the sign fixes still apply to the other rows.
  EXPECT_EQ(AxesChangeMatrix({3, 1, 2}), Make({0, 0, 0, 0, -1, 0, 0, 0, -1}));
  EXPECT_EQ(AxesChangeMatrix({0, -1, 2}), Make({-1, 0, 0, 0, 0, 0, 0, 0, 1}));
}
