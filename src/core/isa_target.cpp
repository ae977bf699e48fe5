/*
 * Probes the processor once for the widest instruction set and keeps the active set in an atomic
 * that starts at -1. The first ActiveIsa call sets it to the widest set, and TIsaScope overrides
 * it for as long as the scope lives.
 */
#include "isa_target.h"

#include <algorithm>

namespace isa_detail {

std::atomic<int> GActive{-1};

}  // namespace isa_detail

namespace {

TIsa Probe() {
#if KORVI_ISA_X86
  __builtin_cpu_init();
  // Levels are checked from narrowest to widest, and the first missing feature fixes the result.
  if (!__builtin_cpu_supports("avx2")) return TIsa::Baseline;
  if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")))
    return TIsa::Avx2;
  if (!__builtin_cpu_supports("avx512vnni")) return TIsa::Avx512;
  return TIsa::Avx512Vnni;
#else
  return TIsa::Baseline;
#endif
}

TIsa Widest() {
  // A function-local static, so the probe runs once even when several threads ask at the same
  // time.
  static const TIsa widest = Probe();
  return widest;
}

}  // namespace

const char *IsaName(TIsa isa) {
  switch (isa) {
    case TIsa::Baseline: return "baseline";
    case TIsa::Avx2: return "AVX2";
    case TIsa::Avx512: return "AVX-512";
    case TIsa::Avx512Vnni: return "AVX-512 VNNI";
  }
  return "?";
}

// Relies on TIsa listing the sets narrowest first.
bool IsaSupported(TIsa isa) { return isa <= Widest(); }

TIsa isa_detail::FirstActive() {
  int expected = -1;
  // Only replaces -1, so a set stored by TIsaScope after the caller's load is kept rather than
  // overwritten.
  GActive.compare_exchange_strong(expected, static_cast<int>(Widest()), std::memory_order_relaxed);
  return static_cast<TIsa>(GActive.load(std::memory_order_relaxed));
}

TIsaScope::TIsaScope(TIsa isa) : FPrev(ActiveIsa()) {
  // Clamped to the widest supported set, so a scope can never select bodies this processor cannot
  // run.
  isa_detail::GActive.store(static_cast<int>(std::min(isa, Widest())), std::memory_order_relaxed);
}

TIsaScope::~TIsaScope() {
  isa_detail::GActive.store(static_cast<int>(FPrev), std::memory_order_relaxed);
}
