/*
 * Turns a base cell plus one placed pixel into per-channel quotients, a has-data flag and an
 * average pixel. SumCells does this through a dispatch table. OneCell is the plain per-cell
 * version used by the included bodies. The AVX2 slot holds KNoBody, so only the baseline and
 * AVX-512 bodies exist.
 */
#include "fast_sum_cells.h"
#include "isa_target.h"

namespace {

inline std::int64_t WrapDiv(std::int64_t a, std::int64_t d) {
  // A divisor of -1 is done as unsigned negation, so the smallest int64 wraps to itself instead of
  // overflowing.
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

// One cell, plainly: what the vector loops are checked against, and their tail.
inline void OneCell(const TSumCellsIn &in, std::size_t x, const TSumCellsOut &out) {
  // The sums are added in unsigned arithmetic so that they wrap the way the plain record's do.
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
  // A count that wrapped past the int32 maximum reads as negative here, so ok is false and the
  // quotients stay 0.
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
  // Within ±2^52 a sum converts to double exactly, so truncating the quotient matches integer
  // division (sum 510 over count 2 gives 255). Larger sums take the exact integer path.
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

#define KORVI_ISA Baseline
#include "fast_sum_cells_body.inc"
#undef KORVI_ISA
#if KORVI_ISA_X86
#define KORVI_ISA Avx512
#include "fast_sum_cells_body.inc"
#undef KORVI_ISA
#endif

namespace {

using TSumCellsFn = void (*)(const TSumCellsIn &, std::size_t, const TSumCellsOut &);
constexpr TIsaDispatch<TSumCellsFn> KSumCells{sumcells_baseline::SumCells, KNoBody,
                                              KORVI_ISA_X86_ONLY(sumcells_avx512::SumCells)};

}  // namespace

void SumCells(const TSumCellsIn &in, std::size_t n, const TSumCellsOut &out) {
  KSumCells.Pick()(in, n, out);
}
