#pragma once
// 3 x 3 matrices for axis changes, and the table of the six axis permutations.

#include <array>

struct tRotMatrix {
  double a1 = 0.0, b1 = 0.0, c1 = 0.0;
  double a2 = 0.0, b2 = 0.0, c2 = 0.0;
  double a3 = 0.0, b3 = 0.0, c3 = 0.0;

  friend bool operator==(const tRotMatrix &, const tRotMatrix &) = default;
};

tRotMatrix NilMatrix();

// newxyz holds three axis numbers (0 = x, 1 = y, 2 = z): row i gets a 1 in column
// newxyz[i], and signs are flipped so that every permutation keeps determinant +1.
// A number outside 0..2 leaves its row zero.
tRotMatrix AxesChangeMatrix(const std::array<int, 3> &newxyz);

// AxesChangeMatrix of (0,1,2), (0,2,1), (1,0,2), (1,2,0), (2,0,1), (2,1,0).
extern std::array<tRotMatrix, 6> axeschangevariants;

// Called once when the program starts, before the main window exists.
void InitGeometryModule();
