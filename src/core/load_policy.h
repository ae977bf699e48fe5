#pragma once
// How the work pool's threads wait for work and for each other: the one place that
// knows about the machine's load.
//
// The pool is called many times in quick succession (a search makes a call every hundred
// microseconds or so), and waking a sleeping thread takes longer than many a call; so a
// thread that has just finished looks for the next call a while before it sleeps. On a
// busy machine only a little while: a thread that looks for long keeps its core from a
// program with work to do (the caller and the threads that do come claim the call's work
// meanwhile). A thread knows the machine is busy when it has lost its core: it was
// switched out against its will since it last waited. (A gap between two looks is no
// such sign: on a virtual machine the host takes such gaps even when nothing else runs,
// and reading them as load made the threads of a quiet run sleep between calls.)
//
// Threads sleep on 32-bit words (Linux futexes). Beside each word a count of the threads
// asleep on it lets whoever changes the word skip the wake-up when nobody sleeps.

#include <atomic>
#include <chrono>
#include <cstdint>

class TLoadPolicy {
 public:
  // How long a thread looks for the next call on a quiet machine, and on a busy one.
  static constexpr auto KSpinTime = std::chrono::microseconds(1000);
  static constexpr auto KBusySpinTime = std::chrono::microseconds(50);
  // How long one sign of load counts, for every thread of the process.
  static constexpr auto KBusyMemory = std::chrono::milliseconds(200);

  // How long the calling thread may look for the next call now (and whether it lost its
  // core since it last asked, which marks the machine busy).
  static std::chrono::microseconds SpinTime();

  // Waits until word differs from value, looking for SpinTime() first if spin is set, and
  // returns the new value. sleepers counts the threads asleep on word.
  static std::uint32_t AwaitChange(std::atomic<std::uint32_t> &word, std::uint32_t value,
                                   std::atomic<std::int32_t> &sleepers, bool spin);
  // Sets word to value, or moves it on by one, and wakes the threads asleep on it.
  static void Announce(std::atomic<std::uint32_t> &word, std::uint32_t value,
                       std::atomic<std::int32_t> &sleepers);
  static void Advance(std::atomic<std::uint32_t> &word, std::atomic<std::int32_t> &sleepers);

  // Waits until the bits mask of state are clear, for a wait that ends soon (threads that
  // finish a chunk each): spins a little, then gives the processor away, then sleeps on
  // word, which whoever clears the bits advances afterwards.
  static void AwaitCleared(const std::atomic<std::uint64_t> &state, std::uint64_t mask,
                           std::atomic<std::uint32_t> &word, std::atomic<std::int32_t> &sleepers);
};
