#pragma once
// Which implementation the hot loops run: the optimised kernels (the default) or the
// plain loops they are checked against. Both give the same results bit for bit; the
// plain ones stay for identity tests and for measuring what the optimised ones gain.
// Operations read it once, at their entry, through TRunMode below.

enum class TKernelMode { Fast, Plain };

void SetKernelMode(TKernelMode mode);
TKernelMode GetKernelMode();

// How input is read and shared out, apart from which kernels run: with threads (frames
// decoded ahead, rows split into bands over the work pool; the default) or plainly, one
// thing after another on the calling thread. It never changes a result, only the time.
enum class TInputReadMode { Threaded, Plain };

void SetInputReadingMode(TInputReadMode mode);
TInputReadMode GetInputReadingMode();
inline bool PlainInputReading() { return GetInputReadingMode() == TInputReadMode::Plain; }

// Both settings as one operation runs them. An operation (a run of the processor, a
// deblurring, the placement search of one frame, a picture operation called on its own)
// reads them once, at its entry, and hands this value down to every step and loop inside
// it, so that it runs one implementation and one way of sharing out the work throughout,
// whatever the settings do meanwhile. The chores that have one implementation (filling,
// sizing, plain copying, the sums' additions and averages) read the threading setting when called:
// it decides only whether their rows are shared out.
//
// The one rule for threads: a loop is spread over the work pool only when Threads is set
// (and the work is large enough; see TWorkPool::For). The kernel choice never decides
// it: the plain kernels run in bands just as the optimised ones do, and a run that is to
// be measured on one thread sets both settings to Plain.
struct TRunMode {
  bool PlainKernels = false;  // the plain loops instead of the optimised kernels
  bool Threads = true;        // loops may be spread over the work pool

  static TRunMode Current() {
    return {GetKernelMode() == TKernelMode::Plain, !PlainInputReading()};
  }
};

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
