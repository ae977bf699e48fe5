#include "work_pool.h"

#include <algorithm>

#include "kernel_mode.h"

namespace {

// Set on the pool's own threads and while the calling thread runs tasks, so that a task
// that asks for parallel work runs it inline instead of waiting for itself.
thread_local bool GInsideTask = false;

// Indices are handed out in small batches: one lock per batch keeps the overhead low
// for short tasks while the batches still spread over every thread.
constexpr std::int64_t KBatch = 1;

}  // namespace

TWorkPool::TWorkPool(std::int32_t workers) : FWorkerCount(std::max<std::int32_t>(workers, 1)) {
  FThreads.reserve(static_cast<std::size_t>(FWorkerCount - 1));
  for (std::int32_t w = 1; w < FWorkerCount; ++w) FThreads.emplace_back([this, w] { WorkerLoop(w); });
}

TWorkPool::~TWorkPool() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FStart.notify_all();
  for (std::thread &t : FThreads) t.join();
}

TWorkPool &TWorkPool::Shared() {
  static TWorkPool pool(static_cast<std::int32_t>(
      std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 64u)));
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
  for (;;) {
    std::int64_t begin, end;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FNext >= FCount) break;
      begin = FNext;
      end = std::min(FCount, begin + KBatch);
      FNext = end;
    }
    for (std::int64_t i = begin; i < end; ++i) {
      try {
        (*FTask)(i, worker);
      } catch (...) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FErrorIndex < 0 || i < FErrorIndex) {
          FErrorIndex = i;
          FError = std::current_exception();
        }
      }
    }
  }
  GInsideTask = wasinside;
}

void TWorkPool::WorkerLoop(std::int32_t worker) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FStart.wait(lock, [&] { return FStop || FGeneration != seen; });
      if (FStop) return;
      seen = FGeneration;
    }
    RunTasks(worker);
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (--FBusyWorkers == 0) FDone.notify_one();
    }
  }
}

void TWorkPool::Run(std::int64_t count, const TTask &task) {
  if (count <= 0) return;
  if (count == 1 || FWorkerCount == 1 || GInsideTask) {
    RunInline(count, task);
    return;
  }
  std::unique_lock<std::mutex> runlock(FRunMutex, std::try_to_lock);
  if (!runlock.owns_lock()) {
    RunInline(count, task);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FTask = &task;
    FCount = count;
    FNext = 0;
    FErrorIndex = -1;
    FError = nullptr;
    FBusyWorkers = FWorkerCount - 1;
    ++FGeneration;
  }
  FStart.notify_all();
  RunTasks(0);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    FDone.wait(lock, [&] { return FBusyWorkers == 0; });
    FTask = nullptr;
    error = FError;
    FError = nullptr;
  }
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
