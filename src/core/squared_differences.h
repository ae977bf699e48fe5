#pragma once
// The inner loop of the agreement measure: over pixel pairs that both hold data, the sum
// of the three squared channel differences, in 64-bit integers.
//
// Why integers give the plain double loop's result exactly: every term is an integer of
// at most 3 x 255^2 = 195075, all terms are non-negative, and every integer below 2^53
// is a double. While the total stays below 2^53 no partial sum of the double loop ever
// rounds, so that loop ends on exactly the integer total, whatever order the integers
// were added in. The total of the largest picture (KMaxBitmapSide^2 pairs) is below
// 2^53 too; SquaredSumIsExact checks it anyway before a result is used.

#include <cstdint>

#include "pixel.h"

struct TSquaredDiffSum {
  std::uint64_t Sum = 0;   // of the squared channel differences of the compared pairs
  std::int64_t Count = 0;  // pairs compared

  void Add(const TSquaredDiffSum &other) {
    Sum += other.Sum;
    Count += other.Count;
  }
};

inline constexpr std::uint64_t KExactDoubleLimit = std::uint64_t(1) << 53;

// Adds the pairs (a[i], b[i]), i in [0, n), in which neither pixel is $FFFFFFFF; byte 3
// takes no part. Runs the vector loops of the active instruction set (isa_target.h).
void AddSquaredDifferences(const IntColor *a, const IntColor *b, std::int64_t n,
                           TSquaredDiffSum &acc);

// The same for pairs that all hold data (neither pixel is $FFFFFFFF; the caller knows):
// every pair counts, and no pixel is tested.
void AddSquaredDifferencesDense(const IntColor *a, const IntColor *b, std::int64_t n,
                                TSquaredDiffSum &acc);

// The plain loop's result is Sum / Count only while this holds.
inline bool SquaredSumIsExact(const TSquaredDiffSum &acc) { return acc.Sum < KExactDoubleLimit; }

// 1e50 without pairs (nothing defined in both pictures), else the mean.
inline double AgreementFromSums(const TSquaredDiffSum &acc) {
  return acc.Count == 0 ? 1e50 : static_cast<double>(acc.Sum) / static_cast<double>(acc.Count);
}
