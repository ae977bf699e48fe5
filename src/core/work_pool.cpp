#include "work_pool.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>

#include "kernel_mode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVI_PAUSE() _mm_pause()
#else
#define KORVI_PAUSE() std::this_thread::yield()
#endif

namespace {

// Set on the pool's own threads and while the calling thread runs tasks, so that a task
// that asks for parallel work runs it inline instead of waiting for itself.
thread_local bool GInsideTask = false;

using TClock = std::chrono::steady_clock;

// A search calls For many times in quick succession (every hundred microseconds or so),
// and waking a sleeping thread takes longer than many a call; so a thread that has just
// finished looks for the next call a while before it sleeps. On a busy machine only a
// little while: a thread that looks for long keeps its core from a program with work to
// do (the caller and the threads that do come claim the call's work meanwhile). A thread
// knows the machine is busy when it has lost its core: it was switched out against its
// will since it last waited. (A gap between two looks is no such sign: on a virtual
// machine the host takes such gaps even when nothing else runs, and reading them as load
// made the threads of a quiet run sleep between calls.)
constexpr auto KSpinTime = std::chrono::microseconds(1000);
constexpr auto KBusySpinTime = std::chrono::microseconds(50);
// How long one such sign counts for every thread of the process.
constexpr auto KBusyMemory = std::chrono::milliseconds(200);

std::atomic<TClock::rep> GBusyAt{std::numeric_limits<TClock::rep>::min() / 2};

void NoteBusy(TClock::time_point now) {
  GBusyAt.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

// How long this thread may look for the next call now.
std::chrono::microseconds SpinTime(TClock::time_point now) {
  // Involuntary switches of this thread so far; -1 before its first wait.
  thread_local long switches = -1;
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) == 0) {
    if (switches >= 0 && usage.ru_nivcsw != switches) NoteBusy(now);
    switches = usage.ru_nivcsw;
  }
  const bool busy = now.time_since_epoch().count() - GBusyAt.load(std::memory_order_relaxed) <
                    std::chrono::duration_cast<TClock::duration>(KBusyMemory).count();
  return busy ? KBusySpinTime : KSpinTime;
}

void FutexWait(std::atomic<std::uint32_t> &word, std::uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t> &word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

// Waits until word differs from value, looking for a while first if spin is set (see
// SpinTime); sleepers counts the threads asleep on word, so that whoever changes it wakes
// them only when there are some. Returns the new value.
std::uint32_t AwaitChange(std::atomic<std::uint32_t> &word, std::uint32_t value,
                          std::atomic<std::int32_t> &sleepers, bool spin) {
  std::uint32_t now = word.load(std::memory_order_acquire);
  if (now != value) return now;
  if (spin) {
    const auto start = TClock::now();
    const auto spintime = SpinTime(start);
    for (std::uint32_t spins = 1;; ++spins) {
      KORVI_PAUSE();
      now = word.load(std::memory_order_acquire);
      if (now != value) return now;
      if (spins % 32 == 0 && TClock::now() - start > spintime) break;
    }
  }
  for (;;) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    now = word.load(std::memory_order_seq_cst);
    if (now == value) FutexWait(word, value);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    now = word.load(std::memory_order_acquire);
    if (now != value) return now;
  }
}

// Changes word to value and wakes the threads asleep on it.
void Announce(std::atomic<std::uint32_t> &word, std::uint32_t value,
              std::atomic<std::int32_t> &sleepers) {
  word.store(value, std::memory_order_seq_cst);
  if (sleepers.load(std::memory_order_seq_cst) > 0) FutexWakeAll(word);
}

}  // namespace

TWorkPool::TWorkPool(std::int32_t workers, std::int32_t reserved)
    : FAllCount(std::max<std::int32_t>(workers, 1)),
      FWorkerCount(std::max<std::int32_t>(FAllCount - std::max<std::int32_t>(reserved, 0), 1)) {
  FThreads.reserve(static_cast<std::size_t>(FAllCount - 1));
  for (std::int32_t w = 1; w < FAllCount; ++w) FThreads.emplace_back([this, w] { WorkerLoop(w); });
}

TWorkPool::~TWorkPool() {
  FStop.store(true);
  Announce(FAnnounced, FAnnounced.load() + 1, FSleepers);
  Announce(FAnnouncedWide, FAnnouncedWide.load() + 1, FSleepers);
  for (std::thread &t : FThreads) t.join();
}

std::int32_t TWorkPool::AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::int32_t n = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<std::int32_t>(std::thread::hardware_concurrency());
  return std::max<std::int32_t>(n, 1);
}

TWorkPool &TWorkPool::Shared() {
  static TWorkPool pool(std::clamp<std::int32_t>(AvailableProcessors(), 1, 64), 2);
  return pool;
}

void TWorkPool::RunInline(std::int64_t count, const TTask &task) {
  std::int64_t errorindex = -1;
  std::exception_ptr error;
  for (std::int64_t i = 0; i < count; ++i) {
    try {
      task(i, 0);
    } catch (...) {
      if (errorindex < 0) {
        errorindex = i;
        error = std::current_exception();
      }
    }
  }
  if (error) std::rethrow_exception(error);
}

void TWorkPool::RunTasks(std::int32_t worker) {
  const bool wasinside = GInsideTask;
  GInsideTask = true;
  const TTask &task = *FTask;
  const std::int64_t count = FCount;
  const std::int64_t chunk = FChunk;
  for (;;) {
    const std::int64_t first = FNext.fetch_add(chunk, std::memory_order_relaxed);
    if (first >= count) break;
    const std::int64_t end = std::min(first + chunk, count);
    for (std::int64_t i = first; i < end; ++i) {
      try {
        task(i, worker);
      } catch (...) {
        std::lock_guard<std::mutex> lock(FErrorMutex);
        if (FErrorIndex < 0 || i < FErrorIndex) {
          FErrorIndex = i;
          FError = std::current_exception();
        }
      }
    }
  }
  GInsideTask = wasinside;
}

bool TWorkPool::TryJoin(std::uint64_t state, std::int32_t worker) {
  // The width read here may already belong to a later call; the exchange below then
  // fails, since the generation in the word has changed.
  while ((state & KOpen) != 0 && worker < FWidth.load(std::memory_order_relaxed)) {
    if (FState.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
      return true;
  }
  return false;
}

void TWorkPool::WorkerLoop(std::int32_t worker) {
  // A reserved worker takes part only in calls as wide as itself: it sleeps until one
  // comes instead of spinning, which would take the processor it is kept free for.
  const bool reserved = worker >= FWorkerCount;
  std::atomic<std::uint32_t> &word = reserved ? FAnnouncedWide : FAnnounced;
  // The value the word starts with, not the one it has now: a thread that starts late
  // still sees the calls (and the stop) announced before it ran.
  std::uint32_t seen = 0;
  for (;;) {
    seen = AwaitChange(word, seen, FSleepers, !reserved);
    if (FStop.load()) return;
    // The newest call, which may be newer than the one announced in seen: a thread that
    // comes to a call that has closed goes back to waiting.
    if (!TryJoin(FState.load(std::memory_order_acquire), worker)) continue;
    RunTasks(worker);
    const std::uint64_t before = FState.fetch_sub(1, std::memory_order_acq_rel);
    // The last to leave a closed call wakes the caller if it sleeps.
    if ((before & KOpen) == 0 && (before & KJoinedMask) == 1) {
      FLeft.fetch_add(1, std::memory_order_seq_cst);
      if (FLeftSleepers.load(std::memory_order_seq_cst) > 0) FutexWakeAll(FLeft);
    }
  }
}

void TWorkPool::AwaitLeavers() {
  std::uint32_t left = FLeft.load(std::memory_order_acquire);
  std::uint32_t spins = 0;
  // The threads inside run at most a chunk each: spin a little, then give the processor
  // away, then sleep.
  while ((FState.load(std::memory_order_acquire) & KJoinedMask) != 0) {
    if (++spins < 2048) {
      KORVI_PAUSE();
    } else if (spins < 2048 + 64) {
      std::this_thread::yield();
    } else {
      FLeftSleepers.fetch_add(1, std::memory_order_seq_cst);
      if ((FState.load(std::memory_order_seq_cst) & KJoinedMask) != 0 &&
          FLeft.load(std::memory_order_seq_cst) == left)
        FutexWait(FLeft, left);
      FLeftSleepers.fetch_sub(1, std::memory_order_relaxed);
      left = FLeft.load(std::memory_order_acquire);
    }
  }
}

void TWorkPool::RunWith(std::int64_t count, const TTask &task, std::int32_t width) {
  if (count <= 0) return;
  if (count == 1 || width <= 1 || GInsideTask) {
    RunInline(count, task);
    return;
  }
  std::unique_lock<std::mutex> runlock(FRunMutex, std::try_to_lock);
  if (!runlock.owns_lock()) {
    RunInline(count, task);
    return;
  }
  FTask = &task;
  FCount = count;
  // Chunks of several indices when there are many (fewer claims), yet enough chunks that
  // a thread that loses its core holds up the others by only a small share.
  FChunk = std::max<std::int64_t>(count / (std::int64_t(width) * 8), 1);
  FNext.store(0, std::memory_order_relaxed);
  FErrorIndex = -1;
  FError = nullptr;
  // The previous call left no thread inside; the fields above are published by the
  // release of the new state.
  FWidth.store(width, std::memory_order_relaxed);
  const std::uint32_t generation = Generation(FState.load(std::memory_order_relaxed)) + 1;
  FState.store((std::uint64_t(generation) << 32) | KOpen, std::memory_order_release);
  Announce(FAnnounced, generation, FSleepers);
  if (width > FWorkerCount) Announce(FAnnouncedWide, generation, FSleepers);
  RunTasks(0);
  // Every index is claimed: no thread that comes now would find work, so none may come
  // in, and the call's fields stay untouched until those inside have finished.
  if ((FState.fetch_and(~KOpen, std::memory_order_acq_rel) & KJoinedMask) != 0) AwaitLeavers();
  FTask = nullptr;
  std::exception_ptr error = FError;
  FError = nullptr;
  if (error) std::rethrow_exception(error);
}

namespace {

// indices x cost, saturating.
std::int64_t Work(std::int64_t count, std::int64_t cost) {
  cost = std::max<std::int64_t>(cost, 1);
  return count > std::numeric_limits<std::int64_t>::max() / cost
             ? std::numeric_limits<std::int64_t>::max()
             : count * cost;
}

}  // namespace

std::int32_t TWorkPool::Width(std::int64_t count, const TSpread &spread) const {
  if (!spread.Threads || count < 2) return 1;
  if (spread.Units) return FAllCount;
  const std::int64_t work = Work(count, spread.Cost);
  if (FWorkerCount == 1 || work < KParallelWork) return 1;
  return work >= KLongWork ? std::min(FWorkerCount + 1, FAllCount) : FWorkerCount;
}

std::int64_t TWorkPool::Bands(std::int64_t count, const TSpread &spread) const {
  if (count <= 0) return 0;
  if (spread.Units) return count;
  if (Width(count, spread) == 1) return 1;
  return std::min<std::int64_t>(count, std::int64_t(FWorkerCount) * KBandsPerWorker);
}

void TWorkPool::For(std::int64_t first, std::int64_t last, const TSpread &spread,
                    const TBody &body) {
  if (last < first) return;
  const std::int64_t count = last - first + 1;
  const std::int64_t bands = Bands(count, spread);
  RunWith(
      bands,
      [&](std::int64_t i, std::int32_t worker) {
        body(TBand{i, first + count * i / bands, first + count * (i + 1) / bands - 1, worker});
      },
      Width(count, spread));
}
