#include "work_pool.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <new>
#include <system_error>

#include "load_policy.h"

namespace {

// Set on the pool's own threads and while the calling thread runs tasks, so that a task
// that asks for parallel work runs it inline instead of waiting for itself.
thread_local bool GInsideTask = false;

std::atomic<std::int32_t> GRefuseThreadsAfter{-1};

}  // namespace

TWorkPool::TWorkPool(std::int32_t workers, std::int32_t reserved) {
  const std::int32_t wanted = std::max<std::int32_t>(workers, 1);
  const std::int32_t refuseafter = GRefuseThreadsAfter.load();
  std::lock_guard<std::mutex> start(FStartMutex);
  try {
    FThreads.reserve(static_cast<std::size_t>(wanted - 1));
    for (std::int32_t w = 1; w < wanted; ++w) {
      if (refuseafter >= 0 && w > refuseafter)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      FThreads.emplace_back([this, w] { WorkerLoop(w); });
    }
  } catch (const std::system_error &) {
  } catch (const std::bad_alloc &) {
  }
  FAllCount = static_cast<std::int32_t>(FThreads.size()) + 1;
  FWorkerCount = std::max<std::int32_t>(FAllCount - std::max<std::int32_t>(reserved, 0), 1);
}

void TWorkPool::RefuseThreadsAfter(std::int32_t started) { GRefuseThreadsAfter.store(started); }

TWorkPool::~TWorkPool() {
  FStop.store(true);
  TLoadPolicy::Announce(FAnnounced, FAnnounced.load() + 1, FSleepers);
  TLoadPolicy::Announce(FAnnouncedWide, FAnnouncedWide.load() + 1, FSleepers);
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
  // The counts are final once the constructor lets go of the mutex.
  { std::lock_guard<std::mutex> started(FStartMutex); }
  // A reserved worker takes part only in calls as wide as itself: it sleeps until one
  // comes instead of spinning, which would take the processor it is kept free for.
  const bool reserved = worker >= FWorkerCount;
  std::atomic<std::uint32_t> &word = reserved ? FAnnouncedWide : FAnnounced;
  // The value the word starts with, not the one it has now: a thread that starts late
  // still sees the calls (and the stop) announced before it ran.
  std::uint32_t seen = 0;
  for (;;) {
    seen = TLoadPolicy::AwaitChange(word, seen, FSleepers, !reserved);
    if (FStop.load()) return;
    // The newest call, which may be newer than the one announced in seen: a thread that
    // comes to a call that has closed goes back to waiting.
    if (!TryJoin(FState.load(std::memory_order_acquire), worker)) continue;
    RunTasks(worker);
    const std::uint64_t before = FState.fetch_sub(1, std::memory_order_acq_rel);
    // The last to leave a closed call wakes the caller if it sleeps.
    if ((before & KOpen) == 0 && (before & KJoinedMask) == 1)
      TLoadPolicy::Advance(FLeft, FLeftSleepers);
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
  TLoadPolicy::Announce(FAnnounced, generation, FSleepers);
  if (width > FWorkerCount) TLoadPolicy::Announce(FAnnouncedWide, generation, FSleepers);
  RunTasks(0);
  // Every index is claimed: no thread that comes now would find work, so none may come
  // in, and the call's fields stay untouched until those inside have finished.
  // The threads inside run at most a chunk each.
  if ((FState.fetch_and(~KOpen, std::memory_order_acq_rel) & KJoinedMask) != 0)
    TLoadPolicy::AwaitCleared(FState, KJoinedMask, FLeft, FLeftSleepers);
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
  if (work < KParallelWork) return 1;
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
  if (bands == 1) {
    body(TBand{0, first, last, 0});
    return;
  }
  RunWith(
      bands,
      [&](std::int64_t i, std::int32_t worker) {
        body(TBand{i, first + count * i / bands, first + count * (i + 1) / bands - 1, worker});
      },
      Width(count, spread));
}
