#pragma once
// Which implementation the hot loops run: the optimised kernels (the default) or the
// plain loops they are checked against. Both give the same results bit for bit; the
// plain ones stay for identity tests and for measuring what the optimised ones gain.

enum class TKernelMode { Fast, Reference };

void SetKernelMode(TKernelMode mode);
TKernelMode GetKernelMode();
inline bool UseReferenceKernels() { return GetKernelMode() == TKernelMode::Reference; }

// Sets a mode for as long as it lives, then puts the previous one back.
class TKernelModeScope {
 public:
  explicit TKernelModeScope(TKernelMode mode) : FPrev(GetKernelMode()) { SetKernelMode(mode); }
  ~TKernelModeScope() { SetKernelMode(FPrev); }
  TKernelModeScope(const TKernelModeScope &) = delete;
  TKernelModeScope &operator=(const TKernelModeScope &) = delete;

 private:
  TKernelMode FPrev;
};
