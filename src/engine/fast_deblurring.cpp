#include "fast_deblurring.h"
#include "isa_target.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#define KORVI_DEBLUR_NS deblur_generic
#define KORVI_DEBLUR_VBYTES 16
#include "fast_deblurring_body.inc"
#undef KORVI_DEBLUR_NS
#undef KORVI_DEBLUR_VBYTES

#if defined(__x86_64__)
// No FMA: a fused multiply-add rounds once where the plain loop rounds twice.
KORVI_ISA_BEGIN("avx2")
#define KORVI_DEBLUR_NS deblur_avx2
#define KORVI_DEBLUR_VBYTES 32
#include "fast_deblurring_body.inc"
#undef KORVI_DEBLUR_NS
#undef KORVI_DEBLUR_VBYTES
KORVI_ISA_END

KORVI_ISA_BEGIN("avx512f")
#define KORVI_DEBLUR_NS deblur_avx512
#define KORVI_DEBLUR_VBYTES 64
#include "fast_deblurring_body.inc"
#undef KORVI_DEBLUR_NS
#undef KORVI_DEBLUR_VBYTES
KORVI_ISA_END
#endif

namespace {

TDeblurKernel BestKernel() {
  if (DeblurKernelAvailable(TDeblurKernel::Avx512)) return TDeblurKernel::Avx512;
  if (DeblurKernelAvailable(TDeblurKernel::Avx2)) return TDeblurKernel::Avx2;
  return TDeblurKernel::Generic;
}

std::atomic<TDeblurKernel> &CurrentKernel() {
  static std::atomic<TDeblurKernel> kernel{BestKernel()};
  return kernel;
}

}  // namespace

bool DeblurKernelAvailable(TDeblurKernel kernel) {
  if (kernel == TDeblurKernel::Generic) return true;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (kernel == TDeblurKernel::Avx2) return __builtin_cpu_supports("avx2");
  if (kernel == TDeblurKernel::Avx512) return __builtin_cpu_supports("avx512f");
#endif
  return false;
}

TDeblurKernelScope::TDeblurKernelScope(TDeblurKernel kernel) : FPrev(CurrentKernel().load()) {
  CurrentKernel().store(DeblurKernelAvailable(kernel) ? kernel : TDeblurKernel::Generic);
}

TDeblurKernelScope::~TDeblurKernelScope() { CurrentKernel().store(FPrev); }

void DeblurBlurRow(const TBlurRowArgs &a) {
  switch (CurrentKernel().load(std::memory_order_relaxed)) {
#if defined(__x86_64__)
    case TDeblurKernel::Avx512: deblur_avx512::BlurRow(a); return;
    case TDeblurKernel::Avx2: deblur_avx2::BlurRow(a); return;
#endif
    default: deblur_generic::BlurRow(a);
  }
}

void DeblurSquaredDifferences(const double *s, const double *t, double *out, std::int64_t f0,
                              std::int64_t f1) {
  switch (CurrentKernel().load(std::memory_order_relaxed)) {
#if defined(__x86_64__)
    case TDeblurKernel::Avx512: deblur_avx512::SquaredDifferences(s, t, out, f0, f1); return;
    case TDeblurKernel::Avx2: deblur_avx2::SquaredDifferences(s, t, out, f0, f1); return;
#endif
    default: deblur_generic::SquaredDifferences(s, t, out, f0, f1);
  }
}

void DeblurGradientRow(const TGradientRowArgs &a, std::int64_t y, std::int64_t x0,
                       std::int64_t x1) {
  switch (CurrentKernel().load(std::memory_order_relaxed)) {
#if defined(__x86_64__)
    case TDeblurKernel::Avx512: deblur_avx512::GradientRow(a, y, x0, x1); return;
    case TDeblurKernel::Avx2: deblur_avx2::GradientRow(a, y, x0, x1); return;
#endif
    default: deblur_generic::GradientRow(a, y, x0, x1);
  }
}
