#pragma once
// The sampling walk of a turned placement, sixteen canvas rows at a time.
//
// Each canvas row reads the source along its own chain of points: a start point, then
// the start plus the step, plus the step again, and so on, each point the rounded sum
// of all the steps before it (never start + j x step, which rounds differently), each
// coordinate rounded to the nearest integer, ties to even. A point inside the source
// reads its pixel, any other point (or a coordinate that is not a number) reads
// $FFFFFFFF. The vector bodies carry one row's chain in each lane, doing exactly that
// row's additions in order, so every point is the scalar walk's to the bit.

#include <cstdint>

#include "pixel.h"
#include "squared_differences.h"

// Rows in one block: the lanes of the walk.
inline constexpr std::int32_t KTurnedBlockRows = 16;

struct TTurnedSource {
  const IntColor *Pixels = nullptr;  // rows top down in one block
  std::int64_t Stride = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};

// Up to sixteen rows of one placement: each row's point at column 0, one step for all.
// Rows at and past Rows take no part. Columns First..Last (First >= 0) are read.
struct TTurnedBlock {
  double X[KTurnedBlockRows] = {};
  double Y[KTurnedBlockRows] = {};
  double DX = 0, DY = 0;
  std::int32_t Rows = 0;
  std::int32_t First = 0, Last = -1;
};

// One row in scalar steps from its point (x, y) at column 0: out[j - first] := its pixel
// at column j, first <= j <= last (first >= 0). What the vector bodies are held to.
void WalkTurnedRow(const TTurnedSource &src, double x, double y, double dx, double dy,
                   std::int32_t first, std::int32_t last, IntColor *out);

// out[(j - First) * 16 + r] := row r's pixel at column j, for every r < 16 (rows past
// Rows read $FFFFFFFF).
void WalkTurnedBlock(const TTurnedSource &src, const TTurnedBlock &block, IntColor *out);

// The same row by row: out[r * stride + (j - First)] := row r's pixel at column j, for
// r < Rows only. Where a stretch of points are neighbouring pixels of one source row
// they are copied as they lie.
void WalkTurnedRows(const TTurnedSource &src, const TTurnedBlock &block, IntColor *out,
                    std::int64_t stride);

// Adds the pairs (columns[(j - First) * 16 + r], row r's pixel at column j) to acc as
// AddSquaredDifferences does, over the block's rows and columns. columns holds
// $FFFFFFFF in the lanes of rows past Rows. rows, if not null, holds the same pixels
// row by row: rows[r][j - First] for r < Rows (read where a row's points are
// neighbouring pixels).
void AddTurnedBlockSquares(const TTurnedSource &src, const TTurnedBlock &block,
                           const IntColor *columns, const IntColor *const *rows,
                           TSquaredDiffSum &acc);
