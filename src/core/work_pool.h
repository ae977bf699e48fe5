#pragma once
// A set of threads that run the independent parts of one computation together with the
// calling thread. Results never depend on which thread ran what: callers give every task
// its own output slot and combine the slots in index order.
//
// The machine may be shared with other programs, so the pool never counts on a thread
// being scheduled: the indices of a call are claimed in chunks by whichever threads are
// running, the caller among them, and a call ends once every index has been claimed and
// the chunks taken have ended; a thread that comes late finds nothing to do. Waiting
// threads spin for a while and then sleep; once one of them has lost its core (the
// machine is busy) they spin only briefly, so that they do not keep a core from a
// program that could use it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_mode.h"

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

  // The processors this process may run on (its affinity mask, which a container or
  // taskset narrows), at least 1.
  static std::int32_t AvailableProcessors();

  // The process-wide pool, made on first use: one worker per available processor, two
  // of them reserved. The frame source decodes ahead on threads of its own, so ordinary
  // (short) calls leave two processors to it; long calls may ask for more workers.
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
  // Waits until a call newer than seen is announced (or the pool stops).
  void AwaitCall(std::int32_t worker, std::uint32_t seen);
  // Waits until no thread is inside the closed call.
  void AwaitLeavers();

  const std::int32_t FAllCount;
  const std::int32_t FWorkerCount;
  std::vector<std::thread> FThreads;
  std::mutex FRunMutex;  // one parallel Run at a time

  std::atomic<bool> FStop{false};
  // One word for the current call, so that a thread joins it only while it is open:
  // the call's generation (high half), whether it still takes threads in (KOpen), and
  // how many threads are inside it (the rest). The caller closes the call once every
  // index is claimed and waits only for the threads inside, never for one that has not
  // come yet (it may have lost its core).
  static constexpr std::uint64_t KOpen = std::uint64_t(1) << 31;
  static constexpr std::uint64_t KJoinedMask = KOpen - 1;
  std::atomic<std::uint64_t> FState{0};
  static std::uint32_t Generation(std::uint64_t state) {
    return static_cast<std::uint32_t>(state >> 32);
  }
  // Joins the call announced in state if it is open and worker takes part in it.
  bool TryJoin(std::uint64_t state, std::int32_t worker);

  // Words that sleeping threads wait on (futexes): the generation of the last call, for
  // the ordinary workers and (only when a call takes them in) for the reserved ones, and
  // a count that the last thread to leave a closed call advances, for the caller.
  std::atomic<std::uint32_t> FAnnounced{0};
  std::atomic<std::uint32_t> FAnnouncedWide{0};
  std::atomic<std::uint32_t> FLeft{0};
  std::atomic<std::int32_t> FSleepers{0};  // asleep on FAnnounced or FAnnouncedWide
  std::atomic<std::int32_t> FLeftSleepers{0};

  // The current call; written before its generation is announced, read only by threads
  // that joined it.
  const TTask *FTask = nullptr;
  std::atomic<std::int32_t> FWidth{0};  // workers taking part
  std::int64_t FCount = 0;
  std::int64_t FChunk = 1;             // indices claimed at a time
  std::atomic<std::int64_t> FNext{0};  // first index not yet claimed
  std::mutex FErrorMutex;
  std::int64_t FErrorIndex = -1;  // lowest index that threw
  std::exception_ptr FError;
};

// Runs body(first, last) over bands of the rows [first, last] that together cover
// [0, rows): spread over the shared pool when the mode allows threads and rows x rowcost
// (the work, in pixels or cells) is large, else in one call on this thread. For work on
// rows whose result does not depend on the order of the rows.
void ForRowBands(const TRunMode &mode, std::int64_t rows, std::int64_t rowcost,
                 const std::function<void(std::int64_t first, std::int64_t last)> &body);
