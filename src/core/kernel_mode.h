#pragma once
// Which implementation the hot loops run: the optimised kernels (the default) or the
// plain loops they are checked against. Both give the same results bit for bit; the
// plain ones stay for identity tests and for measuring what the optimised ones gain.
// Every operation asks once, at its entry, and then runs one implementation through.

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

// How input is read and shared out, apart from which kernels run: with threads (frames
// decoded ahead, rows split into bands over the work pool; the default) or plainly, one
// thing after another on the calling thread. It never changes a result, only the time.
enum class TInputReadMode { Threaded, Plain };

void SetInputReadingMode(TInputReadMode mode);
TInputReadMode GetInputReadingMode();
inline bool PlainInputReading() { return GetInputReadingMode() == TInputReadMode::Plain; }

// Sets a reading mode for as long as it lives, then puts the previous one back.
class TInputReadModeScope {
 public:
  explicit TInputReadModeScope(TInputReadMode mode) : FPrev(GetInputReadingMode()) {
    SetInputReadingMode(mode);
  }
  ~TInputReadModeScope() { SetInputReadingMode(FPrev); }
  TInputReadModeScope(const TInputReadModeScope &) = delete;
  TInputReadModeScope &operator=(const TInputReadModeScope &) = delete;

 private:
  TInputReadMode FPrev;
};
