// The work pool when its threads are late, blocked or never scheduled: whoever runs
// claims the work, and every index still runs exactly once.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pool_calls.h"
#include "work_pool.h"

namespace {

using namespace std::chrono_literals;

// A short, random pause: a task that may lose its core, sleep or run through.
void RandomDelay(std::uint32_t seed) {
  std::mt19937 rng(seed);
  switch (rng() % 4) {
    case 0: std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300)); break;
    case 1: std::this_thread::yield(); break;
    default: break;
  }
}

TEST(WorkPoolClaims, EveryIndexRunsOnceUnderRandomDelays) {
  // Counts below and far above the threads, so that indices go one at a time and in
  // chunks; the sum of the slots in index order is the same every time.
  for (std::int32_t workers : {2, 5, 9}) {
    TWorkPool pool(workers, 1);
    for (std::int64_t count : {2, 3, 17, 100, 5000}) {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        std::vector<std::atomic<int>> busy(static_cast<std::size_t>(workers));
        std::vector<std::int64_t> slots(static_cast<std::size_t>(count));
        std::atomic<bool> shared{false};
        auto task = [&](std::int64_t i, std::int32_t w) {
          if (busy[w].fetch_add(1) != 0) shared = true;
          if (count <= 100 || i % 50 == 0) RandomDelay(static_cast<std::uint32_t>(i * 31 + round));
          slots[static_cast<std::size_t>(i)] = i * i;
          runs[static_cast<std::size_t>(i)].fetch_add(1);
          busy[w].fetch_sub(1);
        };
        ForEachIndex(pool, count, round == 1 ? KUnits : KBands, task);
        std::int64_t sum = 0;
        for (std::int64_t i = 0; i < count; ++i) {
          ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1)
              << workers << " " << count << " " << i;
          sum += slots[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(sum, (count - 1) * count * (2 * count - 1) / 6);
        EXPECT_FALSE(shared);
      }
    }
  }
}

TEST(WorkPoolClaims, OthersTakeTheWorkOfABlockedThread) {
  // A pool thread stops inside its first task until every other index has ended: the
  // caller and the other threads must claim the rest meanwhile (a pool that gave each
  // thread a fixed share would wait for ever; the test gives up after a while instead).
  // The caller's tasks wait for a pool thread to have come, so that one always does.
  TWorkPool pool(4);
  for (int round = 0; round < 20; ++round) {
    const std::int64_t count = 31;  // few enough that indices are claimed one at a time
    std::atomic<int> done{0};
    std::atomic<std::int64_t> blocked{-1};
    std::atomic<bool> gaveup{false};
    auto waitfor = [&](auto ready) {
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (!ready()) {
        if (std::chrono::steady_clock::now() > until) {
          gaveup = true;
          return;
        }
        std::this_thread::sleep_for(50us);
      }
    };
    ForEachIndex(pool, count, KUnits, [&](std::int64_t i, std::int32_t w) {
      std::int64_t none = -1;
      if (w == 0)
        waitfor([&] { return blocked.load() >= 0; });
      else if (blocked.compare_exchange_strong(none, i))
        waitfor([&] { return done.load() == count - 1; });
      ++done;
    });
    EXPECT_FALSE(gaveup);
    EXPECT_EQ(done.load(), count);
  }
}

TEST(WorkPoolClaims, CallsEndWhileThreadsAreNotScheduled) {
  // Every thread of the pool shares one processor with the caller, so most of them are
  // waiting for it at any time: the calls must still end, each index run once, without
  // waiting for threads that have not come.
  std::atomic<bool> ok{true};
  std::atomic<std::int64_t> ran{0};
  std::int64_t want = 0;
  std::thread runner([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) {
      ADD_FAILURE() << "cannot narrow the affinity";
      return;
    }
    // The pool's threads inherit the one processor.
    EXPECT_EQ(TWorkPool::AvailableProcessors(), 1);
    TWorkPool pool(8, 2);
    for (int call = 0; call < 2000; ++call) {
      const std::int64_t count = 1 + call % 40;
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
      const TSpread kinds[] = {KUnits, KBands, KLongBands, KNoThreads};
      ForEachIndex(pool, count, kinds[call % 4], [&](std::int64_t i, std::int32_t) {
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        ++ran;
      });
      for (auto &r : runs)
        if (r.load() != 1) ok = false;
    }
  });
  for (int call = 0; call < 2000; ++call) want += 1 + call % 40;
  runner.join();
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(ran.load(), want);
}

TEST(WorkPoolClaims, AvailableProcessorsFollowTheAffinity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(TWorkPool::AvailableProcessors(), CPU_COUNT(&set));
  EXPECT_GE(TWorkPool::AvailableProcessors(), 1);
  EXPECT_EQ(TWorkPool::Shared().AllWorkerCount(), std::min(TWorkPool::AvailableProcessors(), 64));
}

TEST(WorkPoolClaims, ExceptionsInChunksAndAfterBlockedTasks) {
  // Enough indices that they are claimed in chunks: the failures lie inside chunks, on
  // the caller's and on other threads' shares; every index still runs and the lowest
  // failure is rethrown, every time.
  TWorkPool pool(6, 1);
  for (int round = 0; round < 10; ++round) {
    const std::int64_t count = 3000;
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    const std::int64_t lowest = 37 + round * 211;
    try {
      ForEachIndex(pool, count, KUnits, [&](std::int64_t i, std::int32_t) {
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        if (i % 500 == 0) RandomDelay(static_cast<std::uint32_t>(i + round));
        if (i == lowest || i == lowest + 1 || i == count - 1 || (i > lowest && i % 97 == 0))
          throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), std::to_string(lowest));
    }
    for (auto &r : runs) ASSERT_EQ(r.load(), 1);
  }
  // A task that throws while another thread is blocked in its own task.
  std::atomic<int> ran{0};
  EXPECT_THROW(ForEachIndex(pool, 20, KUnits,
                            [&](std::int64_t i, std::int32_t) {
                              ++ran;
                              if (i == 0) {
                                while (ran.load() < 20) std::this_thread::sleep_for(50us);
                                throw std::logic_error("first");
                              }
                              if (i == 5) throw std::runtime_error("fifth");
                            }),
               std::logic_error);
  EXPECT_EQ(ran.load(), 20);
}

// Every index of every kind of call runs once, on workers the pool has.
void ExpectEveryKindOfCallWorks(TWorkPool &pool) {
  for (const TSpread &spread : {KUnits, KBands, KLongBands, KNoThreads}) {
    const std::int64_t count = 300;
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    std::atomic<bool> outside{false};
    ForEachIndex(pool, count, spread, [&](std::int64_t i, std::int32_t w) {
      if (w < 0 || w >= pool.AllWorkerCount()) outside = true;
      runs[static_cast<std::size_t>(i)].fetch_add(1);
    });
    for (auto &r : runs) ASSERT_EQ(r.load(), 1);
    EXPECT_FALSE(outside);
  }
}

TEST(WorkPoolStart, RefusedThreadsLeaveAPoolThatWorks) {
  // A pool of 6 with 2 reserved whose threads the system refuses after the first few:
  // it works with those it has, the reserved ones going first, and alone when none.
  struct TCase {
    std::int32_t started, all, ordinary;
  };
  for (const TCase &c : {TCase{0, 1, 1}, TCase{1, 2, 1}, TCase{3, 4, 2}, TCase{4, 5, 3},
                         TCase{5, 6, 4}, TCase{-1, 6, 4}}) {
    SCOPED_TRACE(c.started);
    struct TLift {
      ~TLift() { TWorkPool::RefuseThreadsAfter(-1); }
    } lift;
    TWorkPool::RefuseThreadsAfter(c.started);
    TWorkPool pool(6, 2);
    TWorkPool::RefuseThreadsAfter(-1);
    EXPECT_EQ(pool.AllWorkerCount(), c.all);
    EXPECT_EQ(pool.WorkerCount(), c.ordinary);
    ExpectEveryKindOfCallWorks(pool);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool KSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool KSanitized = true;
#else
constexpr bool KSanitized = false;
#endif
#else
constexpr bool KSanitized = false;
#endif

// The address space in use plus room for a few threads' stacks, then a pool that asks
// for far more threads than fit; exits 0 when it works with those it got.
[[noreturn]] void PoolUnderAnAddressSpaceLimit() {
  long pages = 0;
  if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages <= 0) std::_Exit(3);
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(24) << 20);
  rlimit r{};
  r.rlim_cur = r.rlim_max = limit;
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(4);
  TWorkPool pool(64, 2);
  if (pool.AllWorkerCount() >= 64) std::_Exit(5);  // nothing was refused
  std::atomic<std::int64_t> sum{0};
  ForEachIndex(pool, 1000, KUnits, [&](std::int64_t i, std::int32_t) { sum += i; });
  std::_Exit(sum.load() == 999 * 1000 / 2 ? 0 : 6);
}

TEST(WorkPoolStart, AnAddressSpaceLimitRefusingThreadsIsNoCrash) {
  if (KSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
  EXPECT_EXIT(PoolUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
