#pragma once
// The sum search's cost of up to eight placements at once, one in each lane of a vector:
// each lane does its own placement's work in exactly the plain order (the same cells, the
// same correctly rounded quotients, the smoothness added pair by pair in the same order),
// so every lane's figures are the plain evaluation's to the bit. The smoothness is one
// chain of additions per placement that cannot be reordered; running several chains side
// by side in the lanes is what makes it fast.

#include <cstddef>
#include <cstdint>

#include "pixel.h"
#include "squared_differences.h"

inline constexpr std::int32_t KSumLanes = 8;

// The sums with the frame's start picture taken out, row by row: each cell as four
// doubles (the red, green and blue sums and the count). Every sum is an integer in
// [0, 2^31 - 256) and every count an integer in [0, 2^31 - 2], so that with a placed
// pixel put in the sums stay exact as doubles, the quotients truncate in 32 bits and the
// count stays positive where the pixel has data.
struct TSumLanesBase {
  const double *Rows = nullptr;
  std::int32_t Width = 0, Height = 0;
  // The rectangle the agreement compares (empty when X1 < X0 or Y1 < Y0).
  std::int32_t X0 = 0, X1 = -1, Y0 = 0, Y1 = -1;
};

// What the two passes add up, lane by lane; a fresh result is all zeros. The first pass
// (the agreement over the compared rectangle and the pairs along the rows) goes row by
// row and may be split into bands of rows; the second (the pairs down the columns)
// follows once every row is done.
struct TSumLanesResult {
  TSquaredDiffSum Agreement[KSumLanes];  // average against placed picture
  double Smooth[KSumLanes] = {};         // the sum of the squared quotient differences
  std::int64_t Pairs[KSumLanes] = {};    // pairs of neighbours that both hold data
};

// The placed pictures of the lanes lie in bands of sixteen rows, each band column by
// column, each column's sixteen cells top down, each cell's eight pixels side by side:
// lane k's pixel at (x, y) is pixels[SumLanesPixel(width, x, y) + k], $FFFFFFFF where it
// draws nothing. A band is written and its row pass run while it is fresh; the column
// pass reads every band. SumLanesRows reads rows y0 .. y0 + rows - 1, SumLanesColumns all.
inline constexpr std::size_t KSumLanesBand = 16;
inline std::size_t SumLanesPixel(std::size_t width, std::size_t x, std::size_t y) {
  return ((y / KSumLanesBand * width + x) * KSumLanesBand + y % KSumLanesBand) * KSumLanes;
}

// Each runs the body of the active instruction set (isa_target.h).
void SumLanesRows(const TSumLanesBase &base, const IntColor *pixels, std::int32_t y0,
                  std::int32_t rows, TSumLanesResult &result);
void SumLanesColumns(const TSumLanesBase &base, const IntColor *pixels, TSumLanesResult &result);

// Lays one row of each lane side by side into the cells of a band's row:
// out[x * KSumLanesBand * KSumLanes + k] := rows[k][x] for x < columns.
void InterleaveLanes(const IntColor *const *rows, std::size_t columns, IntColor *out);
