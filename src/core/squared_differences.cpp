/*
 * Sums the squared channel differences of pixel pairs, using either the plain loops or vector
 * loops built from one included body for AVX2, AVX-512 and AVX-512 VNNI. KAdd, which skips pixels
 * without data, and KAddDense, which counts every pair, each list the plain loop first and then
 * the three x86 sets, and Pick chooses among them at call time. Each plain loop keeps local totals
 * and adds them to acc once at the end, so acc may already hold earlier sums.
 */
#include "squared_differences.h"
#include "isa_target.h"

#include <algorithm>

#if KORVI_ISA_X86
#include <immintrin.h>
#endif

namespace {

// Byte 3 is left out. Each term is at most 3 x 255^2 = 195075, so the 32-bit sum cannot overflow.
inline std::uint32_t PairSquares(IntColor a, IntColor b) {
  std::uint32_t s = 0;
  for (int k = 0; k < 3; ++k) {
    const int d = int(PixelByte(a, k)) - int(PixelByte(b, k));
    s += static_cast<std::uint32_t>(d * d);
  }
  return s;
}

void AddPlain(const IntColor *a, const IntColor *b, std::int64_t n, TSquaredDiffSum &acc) {
  std::uint64_t sum = 0;
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const IntColor p = a[i], q = b[i];
    // Only the whole value $FFFFFFFF is skipped, so a pixel such as $FF000000 still counts as
    // data.
    if (p == CTranspIntCol || q == CTranspIntCol) continue;
    sum += PairSquares(p, q);
    ++count;
  }
  acc.Sum += sum;
  acc.Count += count;
}

void AddPlainDense(const IntColor *a, const IntColor *b, std::int64_t n, TSquaredDiffSum &acc) {
  std::uint64_t sum = 0;
  for (std::int64_t i = 0; i < n; ++i) sum += PairSquares(a[i], b[i]);
  acc.Sum += sum;
  // Count grows by all n pairs, since none is tested or skipped.
  acc.Count += n;
}

// Steps between emptying the 32-bit lanes into 64 bits. Per lane and step at most
// 2 x 255^2 = 130050 is added, so 4096 steps stay below 2^31.
[[maybe_unused]] constexpr std::int64_t KChunk = 4096;

}  // namespace

// The plain loops are the baseline; the vector loops come in three sets.
#if KORVI_ISA_X86
#define KORVI_ISA Avx2
#include "squared_differences_body.inc"
#undef KORVI_ISA
#define KORVI_ISA Avx512
#include "squared_differences_body.inc"
#undef KORVI_ISA
#define KORVI_ISA Avx512Vnni
#include "squared_differences_body.inc"
#undef KORVI_ISA
#endif

namespace {

using TAddFn = void (*)(const IntColor *, const IntColor *, std::int64_t, TSquaredDiffSum &);

constexpr TIsaDispatch<TAddFn> KAdd{AddPlain, KORVI_ISA_X86_ONLY(sqdiff_avx2::Add<false>),
                                    KORVI_ISA_X86_ONLY(sqdiff_avx512::Add<false>),
                                    KORVI_ISA_X86_ONLY(sqdiff_avx512vnni::Add<false>)};
constexpr TIsaDispatch<TAddFn> KAddDense{AddPlainDense, KORVI_ISA_X86_ONLY(sqdiff_avx2::Add<true>),
                                         KORVI_ISA_X86_ONLY(sqdiff_avx512::Add<true>),
                                         KORVI_ISA_X86_ONLY(sqdiff_avx512vnni::Add<true>)};

}  // namespace

void AddSquaredDifferences(const IntColor *a, const IntColor *b, std::int64_t n,
                           TSquaredDiffSum &acc) {
  // When n is zero or less, acc is left as it is and no loop is called.
  if (n > 0) KAdd.Pick()(a, b, n, acc);
}

void AddSquaredDifferencesDense(const IntColor *a, const IntColor *b, std::int64_t n,
                                TSquaredDiffSum &acc) {
  if (n > 0) KAddDense.Pick()(a, b, n, acc);
}
