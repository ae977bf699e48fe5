#pragma once
// Which implementation the hot loops run: the optimised kernels (the default) or the
// plain loops they are checked against. Both give the same results bit for bit; the
// plain ones stay for identity tests and for measuring what the optimised ones gain.
// Every operation asks once, at its entry, and then runs one implementation through.

enum class TKernelMode { Fast, Plain };

void SetKernelMode(TKernelMode mode);
TKernelMode GetKernelMode();
inline bool UsePlainKernels() { return GetKernelMode() == TKernelMode::Plain; }

// How input is read and shared out, apart from which kernels run: with threads (frames
// decoded ahead, rows split into bands over the work pool; the default) or plainly, one
// thing after another on the calling thread. It never changes a result, only the time.
enum class TInputReadMode { Threaded, Plain };

void SetInputReadingMode(TInputReadMode mode);
TInputReadMode GetInputReadingMode();
inline bool PlainInputReading() { return GetInputReadingMode() == TInputReadMode::Plain; }

// Sets a mode for as long as it lives, then puts the previous one back.
template <class TMode, TMode (*Get)(), void (*Set)(TMode)>
class TModeScope {
 public:
  explicit TModeScope(TMode mode) : FPrev(Get()) { Set(mode); }
  ~TModeScope() { Set(FPrev); }
  TModeScope(const TModeScope &) = delete;
  TModeScope &operator=(const TModeScope &) = delete;

 private:
  TMode FPrev;
};

using TKernelModeScope = TModeScope<TKernelMode, GetKernelMode, SetKernelMode>;
using TInputReadModeScope = TModeScope<TInputReadMode, GetInputReadingMode, SetInputReadingMode>;
