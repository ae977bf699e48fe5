/*
 * Starts the sources' threads under a process-wide allowance that tests can narrow, and keeps sets
 * of long-lived worker threads that run posted jobs. StartSourceThread takes one unit from the
 * allowance before starting a thread. TReadAheadThreads makes its workers through it and keeps
 * what it gets. Each TThread runs jobs from its own queue, and PostJob deals jobs to the threads
 * in turn.
 */
#include "read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// How many more source threads may start; negative: as many as the system allows.
std::atomic<std::int32_t> GSourceThreadsAllowed{-1};

}  // namespace

std::thread StartSourceThread(std::function<void()> body) {
  std::int32_t allowed = GSourceThreadsAllowed.load();
  // A negative allowance skips the loop, so there is no limit. A failed compare_exchange_weak
  // reloads allowed, so the loop retries with the current count: with 2 left, a success leaves 1,
  // and at 0 the thread is refused.
  while (allowed >= 0) {
    if (allowed == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (GSourceThreadsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  return std::thread(std::move(body));
}

TRefuseSourceThreadsScope::TRefuseSourceThreadsScope(std::int32_t allowed)
    : FPrev(GSourceThreadsAllowed.exchange(std::max<std::int32_t>(allowed, 0))) {}

TRefuseSourceThreadsScope::~TRefuseSourceThreadsScope() { GSourceThreadsAllowed.store(FPrev); }

class TReadAheadThreads::TThread {
 public:
  TThread() : FThread(StartSourceThread([this] { Loop(); })) {}
  ~TThread() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FWake.notify_one();
    FThread.join();
  }
  TThread(const TThread &) = delete;
  TThread &operator=(const TThread &) = delete;

  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FJobs.push_back(std::move(job));
    }
    FWake.notify_one();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
        // When stopping, jobs still queued are run first; the loop ends only once the queue is
        // empty.
        if (FJobs.empty()) return;  // stopping, nothing left
        job = std::move(FJobs.front());
        FJobs.pop_front();
      }
      job();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  bool FStop = false;
  std::thread FThread;  // last: it starts once the rest is made
};

TReadAheadThreads::TReadAheadThreads(std::size_t count) {
  FThreads.reserve(std::max<std::size_t>(count, 1));
  // At least one thread is tried, even for a count of 0.
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    try {
      FThreads.push_back(std::make_unique<TThread>());
    } catch (const std::system_error &) {
      break;  // the system refuses more threads: those started do the work
    }
  }
}

TReadAheadThreads::~TReadAheadThreads() = default;

void TReadAheadThreads::PostJob(std::function<void()> job) {
  // Post calls this only when there is at least one thread. With 2 threads, jobs go to 0, 1, 0, 1.
  FThreads[FNext++ % FThreads.size()]->Post(std::move(job));
}
