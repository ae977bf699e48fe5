// Keeps THREADS threads busy with arithmetic for SECONDS seconds, then exits: the other
// programs of a busy machine, for measuring how a run shares the processor with them.
//
//   busy_load [--threads 8] [--seconds 60]
//
// The time is bounded (at most an hour), so a forgotten load generator stops by itself.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "number_text.h"

namespace {

const char *const KUsage = "usage: busy_load [--threads 8] [--seconds 60]\n";

// Work that the compiler cannot drop: a 64-bit mixing step, checked against the clock
// every few thousand steps.
std::uint64_t Spin(std::chrono::steady_clock::time_point until) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  while (std::chrono::steady_clock::now() < until)
    for (int i = 0; i < 4096; ++i) x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull + 1;
  return x;
}

}  // namespace

int main(int argc, char **argv) {
  return RunBench("busy_load", KUsage, [&] {
    std::int32_t threads = 8;
    double seconds = 60;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (i + 1 >= argc) throw EUsageError("missing value after " + arg);
      const std::string value = argv[++i];
      if (arg == "--threads")
        threads = StrToInt(value);
      else if (arg == "--seconds")
        seconds = StrToFloat(value);
      else
        throw EUsageError("unknown option " + arg);
    }
    if (threads < 1 || threads > 1024) throw EUsageError("--threads takes 1 to 1024");
    if (!(seconds > 0 && seconds <= 3600))
      throw EUsageError("--seconds takes more than 0, at most 3600");
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    std::atomic<std::uint64_t> sink{0};  // keeps the work from being optimised away
    std::vector<std::thread> pool;
    for (std::int32_t t = 0; t < threads; ++t)
      pool.emplace_back([&] { sink.fetch_xor(Spin(until)); });
    for (std::thread &t : pool) t.join();
    return 0;
  });
}
