#pragma once
// The deblurring's two heavy loops, written for vector units. Every value is the same
// chain of correctly rounded operations, in the same order, as in the plain steps:
// only independent chains (neighbouring outputs, the three channels) share a vector.
// Rows are arrays of fColor seen as 3 x width doubles (red, green, blue per pixel).
// Each loop runs the body of the active instruction set (isa_target.h).

#include <cstdint>

// One row i of the blur: out[f] for f in [f0, f1) (f = 3 x column + channel) is
// 0 + sum over k = 0 .. 2n and then dl = -n .. n of src[k][f + 3 dl] x weights[|k - n|][|dl|],
// where src[k] is row i - n + k of the estimate.
struct TBlurRowArgs {
  const double *const *src;      // 2n + 1 rows
  const double *const *weights;  // kernel rows by distance
  std::int64_t n;
  std::int64_t f0, f1;
  double *out;
};

// The gradient of one row y over the columns [x0, x1]: per pixel and channel, the two
// sums over the patch (rows y - n .. y + n, columns x - n .. x + n, clipped to the inner
// window) of (S - T)^2 and ((S + weight) - T)^2, row by row, and their difference.
// Every cell's (S - T)^2 is the same for all patches that hold it, so it is made once
// per iteration (DeblurSquaredDifferences) and read from d2.
struct TGradientRowArgs {
  const double *const *s;        // rows of S (the saved blur), by grid row
  const double *const *t;        // rows of T
  const double *const *d2;       // rows of (S - T)^2 on the inner window
  const double *const *weights;  // kernel rows by distance
  std::int64_t n;
  std::int64_t width;               // of the grid
  std::int64_t py0, py1, px0, px1;  // the inner window, inclusive (empty when last < first)
  double *g;                        // G of the row from column gx0 on
  std::int64_t gx0;
};

void DeblurBlurRow(const TBlurRowArgs &a);
// out[f] := (s[f] - t[f])^2 for f in [f0, f1).
void DeblurSquaredDifferences(const double *s, const double *t, double *out, std::int64_t f0,
                              std::int64_t f1);
void DeblurGradientRow(const TGradientRowArgs &a, std::int64_t y, std::int64_t x0, std::int64_t x1);
