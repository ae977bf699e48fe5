/*
 * Builds the deblurring's vector loops once per instruction set by including the same body with
 * KORVI_ISA set to Baseline and, on x86, to Avx2 and Avx512. Each public entry point then calls
 * the body that its dispatch table's Pick() chooses, and Pick() runs anew on every call. Callers
 * see one function per loop.
 */
#include "fast_deblurring.h"
#include "isa_target.h"

#include <algorithm>
#include <cstdint>

// Undefining KORVI_ISA after each inclusion is what lets the next inclusion give it another value
// and build another copy of the body.
#define KORVI_ISA Baseline
#include "fast_deblurring_body.inc"
#undef KORVI_ISA
#if KORVI_ISA_X86
// No FMA: a fused multiply-add rounds once where the plain loop rounds twice.
#define KORVI_ISA Avx2
#include "fast_deblurring_body.inc"
#undef KORVI_ISA
#define KORVI_ISA Avx512
#include "fast_deblurring_body.inc"
#undef KORVI_ISA
#endif

namespace {

// The entries follow the order of the inclusions above: baseline, AVX2, AVX-512.
constexpr TIsaDispatch<void (*)(const TBlurRowArgs &)> KBlurRow{
    deblur_baseline::BlurRow, KORVI_ISA_X86_ONLY(deblur_avx2::BlurRow),
    KORVI_ISA_X86_ONLY(deblur_avx512::BlurRow)};
constexpr TIsaDispatch<void (*)(const double *, const double *, double *, std::int64_t,
                                std::int64_t)>
    KSquaredDifferences{deblur_baseline::SquaredDifferences,
                        KORVI_ISA_X86_ONLY(deblur_avx2::SquaredDifferences),
                        KORVI_ISA_X86_ONLY(deblur_avx512::SquaredDifferences)};
constexpr TIsaDispatch<void (*)(const TGradientRowArgs &, std::int64_t, std::int64_t, std::int64_t)>
    KGradientRow{deblur_baseline::GradientRow, KORVI_ISA_X86_ONLY(deblur_avx2::GradientRow),
                 KORVI_ISA_X86_ONLY(deblur_avx512::GradientRow)};

}  // namespace

void DeblurBlurRow(const TBlurRowArgs &a) { KBlurRow.Pick()(a); }

void DeblurSquaredDifferences(const double *s, const double *t, double *out, std::int64_t f0,
                              std::int64_t f1) {
  KSquaredDifferences.Pick()(s, t, out, f0, f1);
}

void DeblurGradientRow(const TGradientRowArgs &a, std::int64_t y, std::int64_t x0,
                       std::int64_t x1) {
  KGradientRow.Pick()(a, y, x0, x1);
}
