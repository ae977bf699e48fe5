#include "squared_differences.h"
#include "isa_target.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVI_X86 1
#endif

namespace {

inline std::uint32_t PairSquares(IntColor a, IntColor b) {
  std::uint32_t s = 0;
  for (int k = 0; k < 3; ++k) {
    const int d = int(PixelByte(a, k)) - int(PixelByte(b, k));
    s += static_cast<std::uint32_t>(d * d);
  }
  return s;
}

void AddScalar(const IntColor *a, const IntColor *b, std::int64_t n, TSquaredDiffSum &acc) {
  std::uint64_t sum = 0;
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const IntColor p = a[i], q = b[i];
    if (p == CTranspIntCol || q == CTranspIntCol) continue;
    sum += PairSquares(p, q);
    ++count;
  }
  acc.Sum += sum;
  acc.Count += count;
}

void AddScalarDense(const IntColor *a, const IntColor *b, std::int64_t n, TSquaredDiffSum &acc) {
  std::uint64_t sum = 0;
  for (std::int64_t i = 0; i < n; ++i) sum += PairSquares(a[i], b[i]);
  acc.Sum += sum;
  acc.Count += n;
}

#ifdef KORVI_X86

// Steps between emptying the 32-bit lanes into 64 bits. Per lane and step at most
// 2 x 255^2 = 130050 is added, so 4096 steps stay below 2^31.
constexpr std::int64_t KChunk = 4096;

}  // namespace

KORVI_ISA_BEGIN("avx2")
#define KORVI_SQDIFF_ISA 1
#include "squared_differences_body.inc"
KORVI_ISA_END

KORVI_ISA_BEGIN("avx512f,avx512bw")
#define KORVI_SQDIFF_ISA 2
#include "squared_differences_body.inc"
KORVI_ISA_END

KORVI_ISA_BEGIN("avx512f,avx512bw,avx512vnni")
#define KORVI_SQDIFF_ISA 3
#include "squared_differences_body.inc"
KORVI_ISA_END

namespace {

#endif

using TKernelFn = void (*)(const IntColor *, const IntColor *, std::int64_t, TSquaredDiffSum &);

struct TKernels {
  TKernelFn masked;
  TKernelFn dense;
};

TKernels KernelsOf(TSquaredDiffKernel kernel) {
  switch (kernel) {
#ifdef KORVI_X86
    case TSquaredDiffKernel::Avx512Vnni:
      return {sqdiff_avx512vnni::Add<false>, sqdiff_avx512vnni::Add<true>};
    case TSquaredDiffKernel::Avx512: return {sqdiff_avx512::Add<false>, sqdiff_avx512::Add<true>};
    case TSquaredDiffKernel::Avx2: return {sqdiff_avx2::Add<false>, sqdiff_avx2::Add<true>};
#endif
    default: return {AddScalar, AddScalarDense};
  }
}

const TKernels &Best() {
  static const TKernels kernels = [] {
    for (TSquaredDiffKernel k :
         {TSquaredDiffKernel::Avx512Vnni, TSquaredDiffKernel::Avx512, TSquaredDiffKernel::Avx2})
      if (SquaredDiffKernelAvailable(k)) return KernelsOf(k);
    return KernelsOf(TSquaredDiffKernel::Scalar);
  }();
  return kernels;
}

}  // namespace

void AddSquaredDifferences(const IntColor *a, const IntColor *b, std::int64_t n,
                           TSquaredDiffSum &acc) {
  if (n > 0) Best().masked(a, b, n, acc);
}

void AddSquaredDifferencesDense(const IntColor *a, const IntColor *b, std::int64_t n,
                                TSquaredDiffSum &acc) {
  if (n > 0) Best().dense(a, b, n, acc);
}

bool SquaredDiffKernelAvailable(TSquaredDiffKernel kernel) {
#ifdef KORVI_X86
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  switch (kernel) {
    case TSquaredDiffKernel::Scalar: return true;
    case TSquaredDiffKernel::Avx2: return __builtin_cpu_supports("avx2");
    case TSquaredDiffKernel::Avx512: return avx512;
    case TSquaredDiffKernel::Avx512Vnni: return avx512 && __builtin_cpu_supports("avx512vnni");
  }
  return false;
#else
  return kernel == TSquaredDiffKernel::Scalar;
#endif
}

void AddSquaredDifferencesWith(TSquaredDiffKernel kernel, const IntColor *a, const IntColor *b,
                               std::int64_t n, TSquaredDiffSum &acc) {
  if (n > 0 && SquaredDiffKernelAvailable(kernel)) KernelsOf(kernel).masked(a, b, n, acc);
}

void AddSquaredDifferencesDenseWith(TSquaredDiffKernel kernel, const IntColor *a, const IntColor *b,
                                    std::int64_t n, TSquaredDiffSum &acc) {
  if (n > 0 && SquaredDiffKernelAvailable(kernel)) KernelsOf(kernel).dense(a, b, n, acc);
}
