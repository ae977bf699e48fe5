#pragma once
// Reading ahead, for the sources whose frames are read or decoded one by one: while the
// caller works on one frame, the next few are made on threads of the source's own, and
// the caller takes each when it asks for it.
//
// The items are kept under the position they start at (a byte offset, a file's index)
// together with the position of the item after them, so that a source can walk ahead
// through what it has started and find an item again after a rewind.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// Starts a thread of a source's own (reading or decoding ahead). Like std::thread, it
// throws std::system_error when the system refuses the thread (a limit on processes or
// memory); the sources then do the work on the calling thread.
std::thread StartSourceThread(std::function<void()> body);

// For tests: while it lives, StartSourceThread starts only the first `allowed` threads
// asked for and refuses the others as the system does.
class TRefuseSourceThreadsScope {
 public:
  explicit TRefuseSourceThreadsScope(std::int32_t allowed);
  ~TRefuseSourceThreadsScope();
  TRefuseSourceThreadsScope(const TRefuseSourceThreadsScope &) = delete;
  TRefuseSourceThreadsScope &operator=(const TRefuseSourceThreadsScope &) = delete;

 private:
  std::int32_t FPrev;
};

// How far the sources read ahead: KReadAheadDepth items beyond the read point, made on
// KReadAheadThreads threads, and at most KReadAheadMax items held at a time (the ones
// ahead and one kept from before a rewind). A few more items than threads let the
// threads run on while the caller spends longer than usual on one frame. The memory
// budget of a run counts the pictures held here.
inline constexpr std::int32_t KReadAheadDepth = 4;
inline constexpr std::size_t KReadAheadThreads = 2;
inline constexpr std::size_t KReadAheadMax = 6;

// Long-lived threads that run the jobs posted to them, in turn; each thread runs its
// jobs in the order posted. Keeping the threads keeps their memory warm: a fresh thread
// per job decodes markedly slower. Destroying the set runs the jobs still waiting, then
// joins the threads.
//
// The set works with the threads the system lets it start. With none, a job runs on the
// thread that asks for its result, when it asks: the reading is then plain reading.
class TReadAheadThreads {
 public:
  explicit TReadAheadThreads(std::size_t count);
  ~TReadAheadThreads();
  TReadAheadThreads(const TReadAheadThreads &) = delete;
  TReadAheadThreads &operator=(const TReadAheadThreads &) = delete;

  // Runs job on the next thread (with none, when the result is asked for); the future
  // gives its result or its exception.
  template <class TJob>
  auto Post(TJob job) -> std::future<decltype(job())> {
    if (FThreads.empty()) return std::async(std::launch::deferred, std::move(job));
    using TResult = decltype(job());
    auto task = std::make_shared<std::packaged_task<TResult()>>(std::move(job));
    std::future<TResult> res = task->get_future();
    PostJob([task] { (*task)(); });
    return res;
  }

 private:
  class TThread;
  void PostJob(std::function<void()> job);

  std::vector<std::unique_ptr<TThread>> FThreads;
  std::size_t FNext = 0;
};

// The items being made ahead, oldest first. Not itself shared between threads: only
// the making runs elsewhere.
template <class TItem>
class TReadAhead {
 public:
  TReadAhead() = default;
  // Waits for the items in flight: they may read what their owner is about to free.
  ~TReadAhead() { Drop(); }
  TReadAhead(const TReadAhead &) = delete;
  TReadAhead &operator=(const TReadAhead &) = delete;

  // Whether an item at start is held; next then tells where the item after it starts.
  bool Holds(std::size_t start, std::size_t &next) const {
    for (const TEntry &e : FEntries)
      if (e.start == start) {
        next = e.next;
        return true;
      }
    return false;
  }

  // Makes the item at start with make() on one of the threads (started on first use).
  template <class TMake>
  void Start(std::size_t start, std::size_t next, TMake make, std::int64_t bytes = 0) {
    MakeRoom();
    if (!FThreads) FThreads = std::make_unique<TReadAheadThreads>(KReadAheadThreads);
    FEntries.push_back({start, next, bytes, FThreads->Post(std::move(make))});
  }

  // Holds an item that is ready now.
  void Put(std::size_t start, std::size_t next, TItem item, std::int64_t bytes = 0) {
    MakeRoom();
    std::promise<TItem> ready;
    ready.set_value(std::move(item));
    FEntries.push_back({start, next, bytes, ready.get_future()});
  }

  // What the items held take, as Start and Put were told (bytes).
  std::int64_t HeldBytes() const {
    std::int64_t held = 0;
    for (const TEntry &e : FEntries) held += e.bytes;
    return held;
  }

  // The item at start, waited for and no longer held; none when none is held there.
  std::optional<TItem> Take(std::size_t start) {
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
      if (FEntries[i].start != start) continue;
      std::future<TItem> item = std::move(FEntries[i].item);
      FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
      return item.get();
    }
    return std::nullopt;
  }

  // Forgets every item, once those in flight have been made.
  void Drop() {
    for (TEntry &e : FEntries) WaitIfStarted(e.item);
    FEntries.clear();
  }

 private:
  struct TEntry {
    std::size_t start;
    std::size_t next;
    std::int64_t bytes;
    std::future<TItem> item;
  };

  // The oldest item goes when the set is full.
  void MakeRoom() {
    if (FEntries.size() < KReadAheadMax) return;
    WaitIfStarted(FEntries.front().item);
    FEntries.erase(FEntries.begin());
  }

  // An item left to be made when it is taken (no thread could be started) is not made
  // only to be forgotten.
  static void WaitIfStarted(const std::future<TItem> &item) {
    if (item.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) item.wait();
  }

  std::vector<TEntry> FEntries;
  std::unique_ptr<TReadAheadThreads> FThreads;
};
