#include "random.h"

#include <chrono>
#include <random>

namespace {

struct TSharedRandom {
  std::mt19937_64 Engine;
  bool Seeded = false;
};

TSharedRandom &Shared() {
  static TSharedRandom shared;
  return shared;
}

std::uint64_t ClockSeed() {
  const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  return static_cast<std::uint64_t>(now);
}

}  // namespace

void Randomize() { RandomizeSeed(ClockSeed()); }

void RandomizeSeed(std::uint64_t seed) {
  TSharedRandom &s = Shared();
  s.Engine.seed(seed);
  s.Seeded = true;
}

double Random() {
  TSharedRandom &s = Shared();
  if (!s.Seeded) Randomize();
  // The top 53 bits fill a double's mantissa exactly, so the largest value is
  // 1 - 2^-53 and no rounding can reach 1.0.
  const std::uint64_t bits = s.Engine() >> 11;
  return static_cast<double>(bits) * 0x1.0p-53;
}
