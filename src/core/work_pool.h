#pragma once
// A set of threads that run the independent parts of one computation together with the
// calling thread. Callers have one door, For: a range of indices cut into bands (the one
// banding rule is For's). Results never depend on which thread ran what: callers give
// every band its own output and combine the outputs in band order.
//
// The machine may be shared with other programs, so the pool never counts on a thread
// being scheduled: the bands of a call are claimed in chunks by whichever threads are
// running, the caller among them, and a call ends once every index has been claimed and
// the chunks taken have ended; a thread that comes late finds nothing to do. How threads
// wait (spin, then sleep; only briefly on a busy machine) is TLoadPolicy's, load_policy.h.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_mode.h"

// One piece of a range as For hands it to the body: the indices First .. Last
// (inclusive), its number among the pieces of the call (0 .. Bands() - 1; for a result
// slot per piece) and the worker that runs it (0 .. AllWorkerCount() - 1, never two
// pieces at the same time; for scratch space per thread).
struct TBand {
  std::int64_t Index = 0;
  std::int64_t First = 0;
  std::int64_t Last = -1;
  std::int32_t Worker = 0;
};

// How For shares a range out.
struct TSpread {
  bool Threads = true;    // the operation's threading choice (TRunMode::Threads)
  std::int64_t Cost = 1;  // the work of one index: pixels or cells of a row, say
  bool Units = false;     // each index is a large unit of work of its own

  // Rows (or other small indices) of rowcost work each, grouped into bands.
  static TSpread Rows(const TRunMode &mode, std::int64_t rowcost) {
    return {mode.Threads, rowcost, false};
  }
  // Indices that are each long enough to be worth a thread: one band each, taken by
  // every worker, the reserved ones too (work that comes in units too large to share out
  // evenly otherwise).
  static TSpread WholeUnits(const TRunMode &mode) { return {mode.Threads, 1, true}; }
};

class TWorkPool {
 public:
  using TBody = std::function<void(const TBand &band)>;

  // workers counts the calling thread: a pool of 1 starts no thread. reserved of them
  // take part only in long calls and in calls of whole units (see For). When the system
  // refuses a thread (a limit on threads or on memory), the pool works with the threads
  // it has, the reserved ones taken from them first; with none, on the calling thread.
  explicit TWorkPool(std::int32_t workers, std::int32_t reserved = 0);
  ~TWorkPool();
  TWorkPool(const TWorkPool &) = delete;
  TWorkPool &operator=(const TWorkPool &) = delete;

  // For tests: pools made afterwards are refused every thread after the first started
  // ones, as the system would refuse them; negative lifts it.
  static void RefuseThreadsAfter(std::int32_t started);

  // The processors this process may run on (its affinity mask, which a container or
  // taskset narrows), at least 1.
  static std::int32_t AvailableProcessors();

  // The process-wide pool, made on first use: one worker per available processor, two
  // of them reserved. The frame source decodes ahead on threads of its own, so ordinary
  // calls leave two processors to it; long calls take one of them.
  static TWorkPool &Shared();

  // Workers of ordinary calls, and of all.
  std::int32_t WorkerCount() const { return FWorkerCount; }
  std::int32_t AllWorkerCount() const { return FAllCount; }

  // Below this much work (indices x cost) a call runs on the calling thread alone:
  // waking the pool would cost more than it saves.
  static constexpr std::int64_t KParallelWork = std::int64_t(1) << 16;
  // From this much work on a call is long enough to take one reserved worker too.
  static constexpr std::int64_t KLongWork = std::int64_t(1) << 23;
  // Bands per worker: more bands than workers even out bands that take longer.
  static constexpr std::int64_t KBandsPerWorker = 4;

  // The one way to run a range: calls body once for each band of the indices
  // [first, last], which together cover the range, and returns when all have ended.
  // Results must not depend on which thread ran what: give each band its own output (by
  // Index or by rows) and combine them in band order.
  //
  // Whole units give one band per index, run over every worker. Otherwise the range
  // stays in one band on the calling thread when threads are off, the work is below
  // KParallelWork, or the call would have one worker only; else it is cut into up to
  // KBandsPerWorker bands per ordinary worker, run over the ordinary workers (and one
  // reserved worker from KLongWork on). Without threads, whole units run one after
  // another here.
  //
  // If bands throw, all of them still run and the exception of the lowest band is
  // rethrown. A call made from inside a band, or while another thread's call is running,
  // runs its bands one after another on the calling thread (as worker 0).
  void For(std::int64_t first, std::int64_t last, const TSpread &spread, const TBody &body);
  // How many bands For makes of count indices: for callers that keep a slot per band.
  std::int64_t Bands(std::int64_t count, const TSpread &spread) const;

 private:
  // A band's work: task(index, worker) for index 0 .. count - 1 of a call.
  using TTask = std::function<void(std::int64_t index, std::int32_t worker)>;
  // The workers a call of count indices takes (1: none but the caller).
  std::int32_t Width(std::int64_t count, const TSpread &spread) const;

  void WorkerLoop(std::int32_t worker);
  void RunTasks(std::int32_t worker);
  void RunInline(std::int64_t count, const TTask &task);
  // Runs every index of [0, count) once over width workers (see For).
  void RunWith(std::int64_t count, const TTask &task, std::int32_t width);

  // Fixed once the threads are started; the threads read them only after that (they
  // wait for FStartMutex, which the constructor holds while it starts them).
  std::int32_t FAllCount = 1;
  std::int32_t FWorkerCount = 1;
  std::vector<std::thread> FThreads;
  std::mutex FStartMutex;
  std::mutex FRunMutex;  // one parallel call at a time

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

  // Words that sleeping threads wait on (see TLoadPolicy): the generation of the last call, for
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
