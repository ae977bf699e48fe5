/*
 * Builds 3 x 3 axis-change matrices from axis permutations and fills the table of all six
 * permutations once at start-up.
 */
#include "geometry.h"

std::array<tRotMatrix, 6> axeschangevariants{};

tRotMatrix NilMatrix() { return tRotMatrix{}; }

tRotMatrix AxesChangeMatrix(const std::array<int, 3> &newxyz) {
  tRotMatrix m = NilMatrix();
  // Pointers to the fields by row and column, so that column newxyz[row] can be picked by index.
  double *rows[3][3] = {{&m.a1, &m.b1, &m.c1}, {&m.a2, &m.b2, &m.c2}, {&m.a3, &m.b3, &m.c3}};
  for (int row = 0; row < 3; ++row)
    if (newxyz[row] >= 0 && newxyz[row] <= 2) *rows[row][newxyz[row]] = 1.0;
  // An odd permutation of three axes swaps two of them and keeps one, and negating the kept axis's
  // 1 makes the determinant +1. For example, (0,2,1) keeps x, so a1 becomes -1.
  if (newxyz[0] == 0 && newxyz[1] != 1) m.a1 = -1.0;
  if (newxyz[1] == 1 && newxyz[0] != 0) m.b2 = -1.0;
  if (newxyz[2] == 2 && newxyz[0] != 0) m.c3 = -1.0;
  return m;
}

void InitGeometryModule() {
  axeschangevariants[0] = AxesChangeMatrix({0, 1, 2});
  axeschangevariants[1] = AxesChangeMatrix({0, 2, 1});
  axeschangevariants[2] = AxesChangeMatrix({1, 0, 2});
  axeschangevariants[3] = AxesChangeMatrix({1, 2, 0});
  axeschangevariants[4] = AxesChangeMatrix({2, 0, 1});
  axeschangevariants[5] = AxesChangeMatrix({2, 1, 0});
}
