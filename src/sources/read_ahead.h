#pragma once
// Reading ahead, for the sources whose frames are read or decoded one by one: while the
// caller works on one frame, the next few are made on threads of the source's own, and
// the caller takes each when it asks for it.
//
// The items are kept under the position they start at (a byte offset, a file's index)
// together with the position of the item after them, so that a source can walk ahead
// through what it has started and find an item again after a rewind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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
class TReadAheadThreads {
 public:
  explicit TReadAheadThreads(std::size_t count);
  ~TReadAheadThreads();
  TReadAheadThreads(const TReadAheadThreads &) = delete;
  TReadAheadThreads &operator=(const TReadAheadThreads &) = delete;

  // Runs job on the next thread; the future gives its result or its exception.
  template <class TJob>
  auto Post(TJob job) -> std::future<decltype(job())> {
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
    for (TEntry &e : FEntries) e.item.wait();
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
    FEntries.front().item.wait();
    FEntries.erase(FEntries.begin());
  }

  std::vector<TEntry> FEntries;
  std::unique_ptr<TReadAheadThreads> FThreads;
};
