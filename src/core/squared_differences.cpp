#include "squared_differences.h"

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
// 2 x 2 x 255^2 = 260100 is added, so 4096 steps stay below 2^31.
constexpr std::int64_t KChunk = 4096;

template <bool Dense>
__attribute__((target("avx2"))) void AddAvx2(const IntColor *a, const IntColor *b, std::int64_t n,
                                             TSquaredDiffSum &acc) {
  const __m256i nodata = _mm256_set1_epi32(-1);
  const __m256i colours = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t sum = 0;
  std::int64_t skipped = 0;
  std::int64_t i = 0;
  const std::int64_t whole = n - n % 8;
  while (i < whole) {
    const std::int64_t end = std::min(whole, i + 8 * KChunk);
    __m256i lanes = zero;
    __m256i bad = zero;
    for (; i < end; i += 8) {
      __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
      __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
      __m256i keep = colours;  // byte 3 never counts
      if (!Dense) {
        // A skipped pair becomes 0 against 0.
        const __m256i skip =
            _mm256_or_si256(_mm256_cmpeq_epi32(va, nodata), _mm256_cmpeq_epi32(vb, nodata));
        keep = _mm256_andnot_si256(skip, colours);
        bad = _mm256_sub_epi32(bad, skip);
      }
      va = _mm256_and_si256(va, keep);
      vb = _mm256_and_si256(vb, keep);
      const __m256i dlo =
          _mm256_sub_epi16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero));
      const __m256i dhi =
          _mm256_sub_epi16(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero));
      lanes = _mm256_add_epi32(lanes, _mm256_madd_epi16(dlo, dlo));
      lanes = _mm256_add_epi32(lanes, _mm256_madd_epi16(dhi, dhi));
    }
    alignas(32) std::uint32_t w[8], c[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(w), lanes);
    _mm256_store_si256(reinterpret_cast<__m256i *>(c), bad);
    for (int k = 0; k < 8; ++k) {
      sum += w[k];
      skipped += c[k];
    }
  }
  acc.Sum += sum;
  acc.Count += whole - skipped;
  if (Dense)
    AddScalarDense(a + whole, b + whole, n - whole, acc);
  else
    AddScalar(a + whole, b + whole, n - whole, acc);
}

// Sixteen pairs at a time. The per-byte differences come from two saturating
// subtractions, and the bytes are spread to 16-bit words by a mask and a shift instead
// of unpacking, which keeps the shuffle port free.
template <bool Dense>
__attribute__((target("avx512f,avx512bw"))) void AddAvx512(const IntColor *a, const IntColor *b,
                                                           std::int64_t n, TSquaredDiffSum &acc) {
  const __m512i nodata = _mm512_set1_epi32(-1);
  const __m512i colours = _mm512_set1_epi32(0x00FFFFFF);
  const __m512i evenbytes = _mm512_set1_epi32(0x00FF00FF);
  std::uint64_t sum = 0;
  std::int64_t count = 0;
  std::int64_t i = 0;
  const std::int64_t whole = n - n % 16;
  while (i < whole) {
    const std::int64_t end = std::min(whole, i + 16 * KChunk);
    __m512i lanes = _mm512_setzero_si512();
    __m512i lanes2 = _mm512_setzero_si512();
    for (; i < end; i += 16) {
      const __m512i va = _mm512_loadu_si512(a + i);
      const __m512i vb = _mm512_loadu_si512(b + i);
      __m512i d = _mm512_or_si512(_mm512_subs_epu8(va, vb), _mm512_subs_epu8(vb, va));
      if (Dense) {
        d = _mm512_and_si512(d, colours);  // byte 3 never counts
      } else {
        const __mmask16 ok =
            _mm512_cmpneq_epi32_mask(va, nodata) & _mm512_cmpneq_epi32_mask(vb, nodata);
        d = _mm512_maskz_and_epi32(ok, d, colours);  // skipped pairs count as 0
        count += __builtin_popcount(static_cast<unsigned>(ok));
      }
      const __m512i lo = _mm512_and_si512(d, evenbytes);  // bytes 0 and 2
      const __m512i hi = _mm512_srli_epi16(d, 8);         // byte 1
      lanes = _mm512_add_epi32(lanes, _mm512_madd_epi16(lo, lo));
      lanes2 = _mm512_add_epi32(lanes2, _mm512_madd_epi16(hi, hi));
    }
    alignas(64) std::uint32_t l[16], l2[16];
    _mm512_store_si512(l, lanes);
    _mm512_store_si512(l2, lanes2);
    for (int k = 0; k < 16; ++k) sum += std::uint64_t(l[k]) + l2[k];
  }
  acc.Sum += sum;
  acc.Count += Dense ? whole : count;
  if (Dense)
    AddScalarDense(a + whole, b + whole, n - whole, acc);
  else
    AddScalar(a + whole, b + whole, n - whole, acc);
}

// The same with VNNI, which multiplies and adds the squares in one instruction.
template <bool Dense>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void AddAvx512Vnni(const IntColor *a,
                                                                          const IntColor *b,
                                                                          std::int64_t n,
                                                                          TSquaredDiffSum &acc) {
  const __m512i nodata = _mm512_set1_epi32(-1);
  const __m512i colours = _mm512_set1_epi32(0x00FFFFFF);
  const __m512i evenbytes = _mm512_set1_epi32(0x00FF00FF);
  std::uint64_t sum = 0;
  std::int64_t count = 0;
  std::int64_t i = 0;
  const std::int64_t whole = n - n % 16;
  while (i < whole) {
    const std::int64_t end = std::min(whole, i + 16 * KChunk);
    __m512i lanes = _mm512_setzero_si512();
    __m512i lanes2 = _mm512_setzero_si512();
    for (; i < end; i += 16) {
      const __m512i va = _mm512_loadu_si512(a + i);
      const __m512i vb = _mm512_loadu_si512(b + i);
      __m512i d = _mm512_or_si512(_mm512_subs_epu8(va, vb), _mm512_subs_epu8(vb, va));
      if (Dense) {
        d = _mm512_and_si512(d, colours);  // byte 3 never counts
      } else {
        const __mmask16 ok =
            _mm512_cmpneq_epi32_mask(va, nodata) & _mm512_cmpneq_epi32_mask(vb, nodata);
        d = _mm512_maskz_and_epi32(ok, d, colours);  // skipped pairs count as 0
        count += __builtin_popcount(static_cast<unsigned>(ok));
      }
      const __m512i lo = _mm512_and_si512(d, evenbytes);  // bytes 0 and 2
      const __m512i hi = _mm512_srli_epi16(d, 8);         // byte 1
      lanes = _mm512_dpwssd_epi32(lanes, lo, lo);
      lanes2 = _mm512_dpwssd_epi32(lanes2, hi, hi);
    }
    alignas(64) std::uint32_t l[16], l2[16];
    _mm512_store_si512(l, lanes);
    _mm512_store_si512(l2, lanes2);
    for (int k = 0; k < 16; ++k) sum += std::uint64_t(l[k]) + l2[k];
  }
  acc.Sum += sum;
  acc.Count += Dense ? whole : count;
  if (Dense)
    AddScalarDense(a + whole, b + whole, n - whole, acc);
  else
    AddScalar(a + whole, b + whole, n - whole, acc);
}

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
      return {AddAvx512Vnni<false>, AddAvx512Vnni<true>};
    case TSquaredDiffKernel::Avx512:
      return {AddAvx512<false>, AddAvx512<true>};
    case TSquaredDiffKernel::Avx2:
      return {AddAvx2<false>, AddAvx2<true>};
#endif
    default:
      return {AddScalar, AddScalarDense};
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
    case TSquaredDiffKernel::Scalar:
      return true;
    case TSquaredDiffKernel::Avx2:
      return __builtin_cpu_supports("avx2");
    case TSquaredDiffKernel::Avx512:
      return avx512;
    case TSquaredDiffKernel::Avx512Vnni:
      return avx512 && __builtin_cpu_supports("avx512vnni");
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
