/*
 * Implements the waits with Linux futex calls. A waiter raises sleepers before it rechecks the
 * word and sleeps, and a changer stores the word before it reads sleepers, both sequentially
 * consistent, so either the waker sees the sleeper or the sleeper sees the new value. SpinTime
 * keeps one process-wide time stamp of the last lost core, shared by all threads. AwaitChange
 * spins and then sleeps; Announce and Advance change the word and wake. AwaitCleared polls a
 * separate state but sleeps on the counter word.
 */
#include "load_policy.h"

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <limits>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVI_PAUSE() _mm_pause()
#else
#define KORVI_PAUSE() std::this_thread::yield()
#endif

namespace {

using TClock = std::chrono::steady_clock;

// When a thread of the process last lost its core.
std::atomic<TClock::rep> GBusyAt{std::numeric_limits<TClock::rep>::min() / 2};

// The kernel sleeps only if word still holds value at that moment; the call may also return on a
// signal, so every caller rechecks in a loop.
void FutexWait(std::atomic<std::uint32_t> &word, std::uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t> &word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

// The short wait: this many pauses, then this many yields, then sleep.
constexpr std::uint32_t KSoonSpins = 2048;
constexpr std::uint32_t KSoonYields = 64;

}  // namespace

std::chrono::microseconds TLoadPolicy::SpinTime() {
  const auto now = TClock::now();
  // Involuntary switches of this thread so far; -1 before its first wait.
  thread_local long switches = -1;
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) == 0) {
    // The first call only records the count; a later change in ru_nivcsw means the thread was
    // switched out against its will, which marks every thread busy.
    if (switches >= 0 && usage.ru_nivcsw != switches)
      GBusyAt.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    switches = usage.ru_nivcsw;
  }
  // GBusyAt starts at half the smallest tick count, so this difference cannot overflow and reads
  // as long ago until a switch is seen.
  const bool busy = now.time_since_epoch().count() - GBusyAt.load(std::memory_order_relaxed) <
                    std::chrono::duration_cast<TClock::duration>(KBusyMemory).count();
  return busy ? KBusySpinTime : KSpinTime;
}

std::uint32_t TLoadPolicy::AwaitChange(std::atomic<std::uint32_t> &word, std::uint32_t value,
                                       std::atomic<std::int32_t> &sleepers, bool spin) {
  std::uint32_t now = word.load(std::memory_order_acquire);
  if (now != value) return now;
  if (spin) {
    const auto start = TClock::now();
    const auto spintime = SpinTime();
    for (std::uint32_t spins = 1;; ++spins) {
      KORVI_PAUSE();
      now = word.load(std::memory_order_acquire);
      if (now != value) return now;
      // The clock is read only on every 32nd pause, to keep each look cheap.
      if (spins % 32 == 0 && TClock::now() - start > spintime) break;
    }
  }
  for (;;) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    now = word.load(std::memory_order_seq_cst);
    if (now == value) FutexWait(word, value);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    now = word.load(std::memory_order_acquire);
    if (now != value) return now;
  }
}

void TLoadPolicy::Announce(std::atomic<std::uint32_t> &word, std::uint32_t value,
                           std::atomic<std::int32_t> &sleepers) {
  word.store(value, std::memory_order_seq_cst);
  if (sleepers.load(std::memory_order_seq_cst) > 0) FutexWakeAll(word);
}

void TLoadPolicy::Advance(std::atomic<std::uint32_t> &word, std::atomic<std::int32_t> &sleepers) {
  word.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers.load(std::memory_order_seq_cst) > 0) FutexWakeAll(word);
}

void TLoadPolicy::AwaitCleared(const std::atomic<std::uint64_t> &state, std::uint64_t mask,
                               std::atomic<std::uint32_t> &word,
                               std::atomic<std::int32_t> &sleepers) {
  std::uint32_t seen = word.load(std::memory_order_acquire);
  std::uint32_t spins = 0;
  // With spins counting on: pauses 1 to 2047, yields 2048 to 2111, then it sleeps; spins is never
  // reset, so each later round sleeps.
  while ((state.load(std::memory_order_acquire) & mask) != 0) {
    if (++spins < KSoonSpins) {
      KORVI_PAUSE();
    } else if (spins < KSoonSpins + KSoonYields) {
      std::this_thread::yield();
    } else {
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      // Sleeps only while the bits stay set and word has not moved since seen: bits cleared after
      // this check come with an advance of word, so the futex returns.
      if ((state.load(std::memory_order_seq_cst) & mask) != 0 &&
          word.load(std::memory_order_seq_cst) == seen)
        FutexWait(word, seen);
      sleepers.fetch_sub(1, std::memory_order_relaxed);
      seen = word.load(std::memory_order_acquire);
    }
  }
}
