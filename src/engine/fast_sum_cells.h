#pragma once
// The per-cell work of the sum cost, many cells at a time: a cell of the working sums is
// a base cell with one placed pixel put in; from it come the quotients that the
// smoothness divides out and the pixel of the average picture. Written for vector
// units: the same correctly rounded operations as the plain loop, cell by cell.

#include <cstddef>
#include <cstdint>

#include "pixel.h"

// Base cells as separate arrays (sums and counts), and the placed pixels.
struct TSumCellsIn {
  const std::int64_t *r;
  const std::int64_t *g;
  const std::int64_t *b;
  const std::int32_t *count;
  const IntColor *placed;  // $FFFFFFFF: nothing put in
};

// Per cell: the quotients (each sum over the count, 0 without data), whether the cell
// has data (count > 0: 1, else 0), and the average pixel (low byte of each truncated
// quotient, $FFFFFFFF for a count of 0); average may be null.
struct TSumCellsOut {
  double *qr;
  double *qg;
  double *qb;
  std::uint8_t *ok;
  IntColor *average;
};

// Runs the body of the active instruction set (isa_target.h).
void SumCells(const TSumCellsIn &in, std::size_t n, const TSumCellsOut &out);
