/*
 * Builds the lane bodies once per instruction set by including one body file under different
 * KORVI_ISA names, the baseline everywhere and AVX2 and AVX-512 only on x86. The three public
 * entry points then forward each call through a dispatch table to the version of the active
 * instruction set.
 */
#include "fast_sum_lanes.h"

#include <algorithm>
#include <cstring>

#include "isa_target.h"

#if KORVI_ISA_X86
#include <immintrin.h>
#endif

// The bodies' vector helpers are inlined and never cross a call of another set, so the
// note that their calling convention differs between sets does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define KORVI_ISA Baseline
#include "fast_sum_lanes_body.inc"
#undef KORVI_ISA
#if KORVI_ISA_X86
// Each inclusion sits between its own define and undef, so the next one compiles under a new name;
// the tables below take its functions from sumlanes_avx2.
#define KORVI_ISA Avx2
#include "fast_sum_lanes_body.inc"
#undef KORVI_ISA
#define KORVI_ISA Avx512
#include "fast_sum_lanes_body.inc"
#undef KORVI_ISA
#endif

namespace {

using TRowsFn = void (*)(const TSumLanesBase &, const IntColor *, std::int32_t, std::int32_t,
                         TSumLanesResult &);
// All three tables list their entries in the same order: baseline, then AVX2, then AVX-512.
constexpr TIsaDispatch<TRowsFn> KRows{sumlanes_baseline::SumLanesRows,
                                      KORVI_ISA_X86_ONLY(sumlanes_avx2::SumLanesRows),
                                      KORVI_ISA_X86_ONLY(sumlanes_avx512::SumLanesRows)};
using TColumnsFn = void (*)(const TSumLanesBase &, const IntColor *, TSumLanesResult &);
constexpr TIsaDispatch<TColumnsFn> KColumns{sumlanes_baseline::SumLanesColumns,
                                            KORVI_ISA_X86_ONLY(sumlanes_avx2::SumLanesColumns),
                                            KORVI_ISA_X86_ONLY(sumlanes_avx512::SumLanesColumns)};
using TInterleaveFn = void (*)(const IntColor *const *, std::size_t, IntColor *);
constexpr TIsaDispatch<TInterleaveFn> KInterleave{
    sumlanes_baseline::InterleaveLanes, KORVI_ISA_X86_ONLY(sumlanes_avx2::InterleaveLanes),
    KORVI_ISA_X86_ONLY(sumlanes_avx512::InterleaveLanes)};

}  // namespace

void SumLanesRows(const TSumLanesBase &base, const IntColor *pixels, std::int32_t y0,
                  std::int32_t rows, TSumLanesResult &result) {
  // The body is picked on every call, not once, so the instruction set that isa_target.h marks
  // active at that moment decides which body runs.
  KRows.Pick()(base, pixels, y0, rows, result);
}

void SumLanesColumns(const TSumLanesBase &base, const IntColor *pixels, TSumLanesResult &result) {
  KColumns.Pick()(base, pixels, result);
}

void InterleaveLanes(const IntColor *const *rows, std::size_t columns, IntColor *out) {
  KInterleave.Pick()(rows, columns, out);
}
