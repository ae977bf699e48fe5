#pragma once
// A fixed set of threads that run the independent parts of one computation together
// with the calling thread. Results never depend on which thread ran what: callers give
// every task its own output slot and combine the slots in index order.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TWorkPool {
 public:
  // Runs task(index, worker); worker lies in 0 .. WorkerCount() - 1 and no two tasks
  // that run at the same time share it, so it can pick per-thread scratch space.
  using TTask = std::function<void(std::int64_t index, std::int32_t worker)>;

  // workers counts the calling thread: a pool of 1 starts no thread. reserved of them
  // take part only in RunOnAll.
  explicit TWorkPool(std::int32_t workers, std::int32_t reserved = 0);
  ~TWorkPool();
  TWorkPool(const TWorkPool &) = delete;
  TWorkPool &operator=(const TWorkPool &) = delete;

  // The process-wide pool, made on first use: one worker per hardware thread, two of
  // them reserved. The frame source decodes ahead on threads of its own, and a worker
  // that loses its core in the middle of a call holds up every other one until it gets
  // it back, so ordinary (short) calls leave two hardware threads free; long calls,
  // where such a delay is a small share, may ask for more workers.
  static TWorkPool &Shared();

  // Workers of Run, and of RunOnAll.
  std::int32_t WorkerCount() const { return FWorkerCount; }
  std::int32_t AllWorkerCount() const { return FAllCount; }

  // Runs every index of [0, count) once and returns when all have ended. If tasks
  // throw, all of them still run and the exception of the lowest index is rethrown.
  // A call made from inside a task, or while another thread's call is running, runs its
  // tasks one after another on the calling thread (as worker 0).
  void Run(std::int64_t count, const TTask &task) { RunWith(count, task, FWorkerCount); }
  // The same on every worker, the reserved ones included: for work that comes in units
  // too large to share out evenly otherwise.
  void RunOnAll(std::int64_t count, const TTask &task) { RunWith(count, task, FAllCount); }
  // The same on workers 0 .. workers - 1 (at least one, at most all).
  void RunOn(std::int32_t workers, std::int64_t count, const TTask &task) {
    RunWith(count, task, std::clamp(workers, 1, FAllCount));
  }

 private:
  void WorkerLoop(std::int32_t worker);
  void RunTasks(std::int32_t worker);
  void RunInline(std::int64_t count, const TTask &task);
  void RunWith(std::int64_t count, const TTask &task, std::int32_t width);

  const std::int32_t FAllCount;
  const std::int32_t FWorkerCount;
  std::vector<std::thread> FThreads;
  std::mutex FRunMutex;  // one parallel Run at a time

  // Waking sleeping threads; FSleepers counts them (under FMutex).
  std::mutex FMutex;
  std::condition_variable FStart;
  std::int32_t FSleepers = 0;
  std::atomic<bool> FStop{false};
  // One word for the current call, so that a thread joins it only while it is open:
  // the call's generation (high half), whether it still takes threads in (KOpen), and
  // how many threads are inside it (the rest). The caller closes the call once every
  // index is handed out and waits only for the threads inside, never for one that has
  // not come yet (it may have lost its core).
  static constexpr std::uint64_t KOpen = std::uint64_t(1) << 31;
  static constexpr std::uint64_t KJoinedMask = KOpen - 1;
  std::atomic<std::uint64_t> FState{0};
  static std::uint32_t Generation(std::uint64_t state) {
    return static_cast<std::uint32_t>(state >> 32);
  }
  // Joins the call announced in state if it is open and worker takes part in it.
  bool TryJoin(std::uint64_t state, std::int32_t worker);

  // The current call; written before its generation is announced, read only by threads
  // that joined it.
  const TTask *FTask = nullptr;
  std::atomic<std::int32_t> FWidth{0};  // workers taking part
  std::int64_t FCount = 0;
  std::atomic<std::int64_t> FNext{0};  // next index to hand out
  std::mutex FErrorMutex;
  std::int64_t FErrorIndex = -1;  // lowest index that threw
  std::exception_ptr FError;
};

// Runs body(first, last) over bands of the rows [first, last] that together cover
// [0, rows): spread over the shared pool when the optimised kernels are selected and
// rows x rowcost (the work, in pixels or cells) is large, else in one call on this
// thread. For work on rows whose result does not depend on the order of the rows.
void ForRowBands(std::int64_t rows, std::int64_t rowcost,
                 const std::function<void(std::int64_t first, std::int64_t last)> &body);
