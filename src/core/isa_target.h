#pragma once
// The one mechanism for the instruction-set variants of the vector kernels: one probe of
// the processor, one list of sets, one way to compile a body per set and to pick it.
//
// A kernel keeps its vector loops in a body file (name_body.inc) whose whole text lies
// between KORVI_ISA_NAMESPACE_BEGIN(name) and KORVI_ISA_NAMESPACE_END. The kernel's .cpp
// includes that file once for each set it is built for, with KORVI_ISA naming the set:
//
//   #define KORVI_ISA Avx2                 // namespace name_avx2, compiled for AVX2
//   #include "name_body.inc"
//   #undef KORVI_ISA
//
// Inside the body, KIsa (C++) and KORVI_ISA_LEVEL (the preprocessor, against
// KORVI_ISA_LEVEL_Avx512 and so on) tell the set. The .cpp then lists each function's
// bodies in a TIsaDispatch, which runs the widest body the active set allows.

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#define KORVI_ISA_X86 1
#else
#define KORVI_ISA_X86 0
#endif

// The instruction sets, narrowest first; each holds the ones before it. Baseline is what
// the compiler targets by default; the kernels' plain loops are another matter (the
// kernel mode, kernel_mode.h).
enum class TIsa { Baseline, Avx2, Avx512, Avx512Vnni };
inline constexpr TIsa KAllIsas[] = {TIsa::Baseline, TIsa::Avx2, TIsa::Avx512, TIsa::Avx512Vnni};
inline constexpr int KIsaCount = 4;

const char *IsaName(TIsa isa);  // "baseline", "AVX2", "AVX-512", "AVX-512 VNNI"

// Whether this processor has the set (probed once).
bool IsaSupported(TIsa isa);

namespace isa_detail {
// The active set as a number; -1 until the first kernel asks.
extern std::atomic<int> GActive;
TIsa FirstActive();
}  // namespace isa_detail

// The set the kernels run: the widest this processor has, unless a test forced another.
inline TIsa ActiveIsa() {
  const int a = isa_detail::GActive.load(std::memory_order_relaxed);
  return a >= 0 ? static_cast<TIsa>(a) : isa_detail::FirstActive();
}

// Runs every kernel with the given set for as long as it lives (tests), at most the widest
// the processor has, then puts the previous one back.
class TIsaScope {
 public:
  explicit TIsaScope(TIsa isa);
  ~TIsaScope();
  TIsaScope(const TIsaScope &) = delete;
  TIsaScope &operator=(const TIsaScope &) = delete;

 private:
  TIsa FPrev;
};

// Stands in a TIsaDispatch for a set a function has no body of its own for.
struct TNoBody {};
inline constexpr TNoBody KNoBody;

// The bodies of one kernel function by set, in the order of TIsa from the baseline on,
// KNoBody for a set without one (it runs the next narrower body); sets left off at the
// end run the widest body listed. Pick() gives the widest body not wider than the active
// set. The choice for every set is made here, once, when the table is built; a call
// costs one load and an index.
template <class TFn>
class TIsaDispatch {
 public:
  template <class... TWider>
  constexpr TIsaDispatch(TFn baseline, TWider... wider) {
    static_assert(sizeof...(wider) < KIsaCount, "more bodies than instruction sets");
    TFn last = baseline;
    int i = 0;
    FPick[i++] = baseline;
    ((FPick[i++] = last = Or(wider, last)), ...);
    for (; i < KIsaCount; ++i) FPick[i] = last;
  }
  TFn Pick() const { return FPick[static_cast<int>(ActiveIsa())]; }

 private:
  static constexpr TFn Or(TFn body, TFn) { return body; }
  static constexpr TFn Or(TNoBody, TFn narrower) { return narrower; }

  TFn FPick[KIsaCount] = {};
};

// A body that exists only where the processor family has the set.
#if KORVI_ISA_X86
#define KORVI_ISA_X86_ONLY(body) body
#else
#define KORVI_ISA_X86_ONLY(body) KNoBody
#endif

// ---- compiling a body for one set -------------------------------------------------------

// Compiles the code between KORVI_ISA_BEGIN("avx2") and KORVI_ISA_END for one instruction
// set, under GCC (the program) and clang (the fuzz targets) alike.
#define KORVI_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define KORVI_ISA_BEGIN(isa) \
  KORVI_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KORVI_ISA_END KORVI_PRAGMA(clang attribute pop)
#else
#define KORVI_ISA_BEGIN(isa) KORVI_PRAGMA(GCC push_options) KORVI_PRAGMA(GCC target(isa))
#define KORVI_ISA_END KORVI_PRAGMA(GCC pop_options)
#endif

#define KORVI_ISA_CAT_(a, b) a##b
#define KORVI_ISA_CAT(a, b) KORVI_ISA_CAT_(a, b)

// Per set: its number (in the order of TIsa), its namespaces' suffix and the switches it
// is compiled with.
#define KORVI_ISA_LEVEL_Baseline 0
#define KORVI_ISA_LEVEL_Avx2 1
#define KORVI_ISA_LEVEL_Avx512 2
#define KORVI_ISA_LEVEL_Avx512Vnni 3
#define KORVI_ISA_SUFFIX_Baseline _baseline
#define KORVI_ISA_SUFFIX_Avx2 _avx2
#define KORVI_ISA_SUFFIX_Avx512 _avx512
#define KORVI_ISA_SUFFIX_Avx512Vnni _avx512vnni
#define KORVI_ISA_PUSH_Baseline
#define KORVI_ISA_POP_Baseline
#define KORVI_ISA_PUSH_Avx2 KORVI_ISA_BEGIN("avx2")
#define KORVI_ISA_POP_Avx2 KORVI_ISA_END
#define KORVI_ISA_PUSH_Avx512 KORVI_ISA_BEGIN("avx512f,avx512dq,avx512bw,avx512vl")
#define KORVI_ISA_POP_Avx512 KORVI_ISA_END
#define KORVI_ISA_PUSH_Avx512Vnni KORVI_ISA_BEGIN("avx512f,avx512dq,avx512bw,avx512vl,avx512vnni")
#define KORVI_ISA_POP_Avx512Vnni KORVI_ISA_END

// The set KORVI_ISA names, for #if in a body.
#define KORVI_ISA_LEVEL KORVI_ISA_CAT(KORVI_ISA_LEVEL_, KORVI_ISA)

// Opens namespace name_<set> (name_avx2, ...) compiled for the set KORVI_ISA names; KIsa
// is that set.
#define KORVI_ISA_NAMESPACE_BEGIN(name)                                        \
  KORVI_ISA_CAT(KORVI_ISA_PUSH_, KORVI_ISA)                                    \
  namespace KORVI_ISA_CAT(name, KORVI_ISA_CAT(KORVI_ISA_SUFFIX_, KORVI_ISA)) { \
    inline constexpr TIsa KIsa = TIsa::KORVI_ISA;
#define KORVI_ISA_NAMESPACE_END \
  }                             \
  KORVI_ISA_CAT(KORVI_ISA_POP_, KORVI_ISA)

// The widest vector register of a set, in bytes.
constexpr int IsaVectorBytes(TIsa isa) {
  return isa >= TIsa::Avx512 ? 64 : isa == TIsa::Avx2 ? 32 : 16;
}
