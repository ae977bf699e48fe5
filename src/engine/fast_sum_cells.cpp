#include "fast_sum_cells.h"
#include "isa_target.h"

namespace {

inline std::int64_t WrapDiv(std::int64_t a, std::int64_t d) {
  if (d == -1) return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a));
  return a / d;
}

// The average pixel by integer division, for a count other than 0.
inline IntColor SlowAveragePixel(std::int64_t r, std::int64_t g, std::int64_t b,
                                 std::int32_t count) {
  return (static_cast<std::uint32_t>(WrapDiv(r, count)) & 0xFF) |
         ((static_cast<std::uint32_t>(WrapDiv(g, count)) & 0xFF) << 8) |
         ((static_cast<std::uint32_t>(WrapDiv(b, count)) & 0xFF) << 16);
}

// One cell, plainly: the reference for the vector loops and their tail.
inline void OneCell(const TSumCellsIn &in, std::size_t x, const TSumCellsOut &out) {
  std::uint64_t r = static_cast<std::uint64_t>(in.r[x]), g = static_cast<std::uint64_t>(in.g[x]),
                b = static_cast<std::uint64_t>(in.b[x]);
  std::uint32_t c = static_cast<std::uint32_t>(in.count[x]);
  const IntColor p = in.placed[x];
  if (p != CTranspIntCol) {
    r += p & 0xFF;
    g += (p >> 8) & 0xFF;
    b += (p >> 16) & 0xFF;
    c += 1;
  }
  const std::int64_t rl = static_cast<std::int64_t>(r), gl = static_cast<std::int64_t>(g),
                     bl = static_cast<std::int64_t>(b);
  const std::int32_t ci = static_cast<std::int32_t>(c);
  const bool ok = ci > 0;
  double qr = 0, qg = 0, qb = 0;
  if (ok) {
    const double pc = ci;
    qr = rl / pc;
    qg = gl / pc;
    qb = bl / pc;
  }
  out.qr[x] = qr;
  out.qg[x] = qg;
  out.qb[x] = qb;
  out.ok[x] = ok;
  if (!out.average) return;
  constexpr std::int64_t big = std::int64_t(1) << 52;
  if (ci == 0)
    out.average[x] = CTranspIntCol;
  else if (ok && rl < big && rl > -big && gl < big && gl > -big && bl < big && bl > -big)
    out.average[x] = (static_cast<std::uint32_t>(static_cast<std::int64_t>(qr)) & 0xFF) |
                     ((static_cast<std::uint32_t>(static_cast<std::int64_t>(qg)) & 0xFF) << 8) |
                     ((static_cast<std::uint32_t>(static_cast<std::int64_t>(qb)) & 0xFF) << 16);
  else
    out.average[x] = SlowAveragePixel(rl, gl, bl, ci);
}

}  // namespace

#define KORVI_SUM_CELLS_NS sumcells_generic
#include "fast_sum_cells_body.inc"
#undef KORVI_SUM_CELLS_NS

#if defined(__x86_64__)
KORVI_ISA_BEGIN("avx512f,avx512dq,avx512bw,avx512vl")
#define KORVI_SUM_CELLS_NS sumcells_avx512
#include "fast_sum_cells_body.inc"
#undef KORVI_SUM_CELLS_NS
KORVI_ISA_END
#endif

bool SumCellsKernelAvailable(TSumCellsKernel kernel) {
  if (kernel == TSumCellsKernel::Generic) return true;
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

void SumCellsWith(TSumCellsKernel kernel, const TSumCellsIn &in, std::size_t n,
                  const TSumCellsOut &out) {
#if defined(__x86_64__)
  if (kernel == TSumCellsKernel::Avx512 && SumCellsKernelAvailable(kernel)) {
    sumcells_avx512::SumCells(in, n, out);
    return;
  }
#endif
  (void)kernel;
  sumcells_generic::SumCells(in, n, out);
}

void SumCells(const TSumCellsIn &in, std::size_t n, const TSumCellsOut &out) {
  static const TSumCellsKernel kernel = SumCellsKernelAvailable(TSumCellsKernel::Avx512)
                                            ? TSumCellsKernel::Avx512
                                            : TSumCellsKernel::Generic;
  SumCellsWith(kernel, in, n, out);
}
