#include "read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TReadAheadThreads::TThread {
 public:
  TThread() : FThread([this] { Loop(); }) {}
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
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
    FThreads.push_back(std::make_unique<TThread>());
}

TReadAheadThreads::~TReadAheadThreads() = default;

void TReadAheadThreads::PostJob(std::function<void()> job) {
  FThreads[FNext++ % FThreads.size()]->Post(std::move(job));
}
