#include "work_pool.h"

#include <algorithm>
#include <chrono>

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

// A search calls Run many times in quick succession, and a run goes from one frame's
// search to the next in well under a millisecond; a thread that has just finished waits
// this long for the next call before it sleeps, since waking a sleeping thread (on a
// virtual machine, an idle virtual processor) takes longer than many a call.
constexpr auto KSpinTime = std::chrono::microseconds(1000);

}  // namespace

TWorkPool::TWorkPool(std::int32_t workers, std::int32_t reserved)
    : FAllCount(std::max<std::int32_t>(workers, 1)),
      FWorkerCount(std::max<std::int32_t>(FAllCount - std::max<std::int32_t>(reserved, 0), 1)) {
  FThreads.reserve(static_cast<std::size_t>(FAllCount - 1));
  for (std::int32_t w = 1; w < FAllCount; ++w) FThreads.emplace_back([this, w] { WorkerLoop(w); });
}

TWorkPool::~TWorkPool() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop.store(true);
  }
  FStart.notify_all();
  for (std::thread &t : FThreads) t.join();
}

TWorkPool &TWorkPool::Shared() {
  static TWorkPool pool(
      static_cast<std::int32_t>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 64u)),
      2);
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
  for (;;) {
    const std::int64_t i = FNext.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) break;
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
  GInsideTask = wasinside;
}

bool TWorkPool::TryJoin(std::uint64_t state, std::int32_t worker) {
  // The width read here may already belong to a later call; the exchange below then
  // fails, since the generation in the word has changed.
  while ((state & KOpen) != 0 && worker < FWidth) {
    if (FState.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
      return true;
  }
  return false;
}

void TWorkPool::WorkerLoop(std::int32_t worker) {
  std::uint32_t seen = 0;
  // A reserved worker takes part only in calls as wide as itself: it sleeps until one
  // comes instead of spinning, which would take the hardware thread it is kept free for.
  const bool reserved = worker >= FWorkerCount;
  auto fresh = [&] { return Generation(FState.load(std::memory_order_acquire)) != seen; };
  for (;;) {
    if (reserved) {
      std::unique_lock<std::mutex> lock(FMutex);
      FStart.wait(lock, [&] { return FStop.load() || (fresh() && FWidth > worker); });
    } else {
      // Spin a while for the next call, then sleep until one comes.
      const auto until = std::chrono::steady_clock::now() + KSpinTime;
      std::uint32_t spins = 0;
      while (!fresh() && !FStop.load()) {
        KORVI_PAUSE();
        if (++spins % 64 == 0 && std::chrono::steady_clock::now() > until) {
          std::unique_lock<std::mutex> lock(FMutex);
          ++FSleepers;
          FStart.wait(lock, [&] { return FStop.load() || fresh(); });
          --FSleepers;
          break;
        }
      }
    }
    if (FStop.load()) return;
    const std::uint64_t state = FState.load(std::memory_order_acquire);
    seen = Generation(state);
    if (!TryJoin(state, worker)) continue;
    RunTasks(worker);
    FState.fetch_sub(1, std::memory_order_acq_rel);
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
  FNext.store(0, std::memory_order_relaxed);
  FErrorIndex = -1;
  FError = nullptr;
  bool wake;
  {
    // Under the lock, so that a thread about to sleep either sees the new call or is
    // already waiting when it is announced. The previous call left no thread inside.
    std::lock_guard<std::mutex> lock(FMutex);
    FWidth = width;
    const std::uint32_t generation = Generation(FState.load(std::memory_order_relaxed)) + 1;
    FState.store((std::uint64_t(generation) << 32) | KOpen, std::memory_order_release);
    wake = FSleepers > 0 || width > FWorkerCount;
  }
  if (wake) FStart.notify_all();
  RunTasks(0);
  // Every index is handed out: no thread that comes now would find work, so none may
  // come in, and the call's fields stay untouched until those inside have finished.
  std::uint64_t state = FState.fetch_and(~KOpen, std::memory_order_acq_rel) & ~KOpen;
  std::uint32_t spins = 0;
  while ((state & KJoinedMask) != 0) {
    KORVI_PAUSE();
    if (++spins > 4096) std::this_thread::yield();
    state = FState.load(std::memory_order_acquire);
  }
  FTask = nullptr;
  std::exception_ptr error = FError;
  FError = nullptr;
  if (error) std::rethrow_exception(error);
}

void ForRowBands(std::int64_t rows, std::int64_t rowcost,
                 const std::function<void(std::int64_t first, std::int64_t last)> &body) {
  if (rows <= 0) return;
  // Below this much work one thread is quicker than waking the others.
  constexpr std::int64_t KParallelWork = std::int64_t(1) << 16;
  TWorkPool &pool = TWorkPool::Shared();
  if (UseReferenceKernels() || pool.WorkerCount() == 1 || rows < 2 ||
      rows * std::max<std::int64_t>(rowcost, 1) < KParallelWork) {
    body(0, rows - 1);
    return;
  }
  const std::int64_t bands = std::min<std::int64_t>(rows, std::int64_t(pool.WorkerCount()) * 4);
  pool.Run(bands, [&](std::int64_t i, std::int32_t) {
    body(rows * i / bands, rows * (i + 1) / bands - 1);
  });
}
