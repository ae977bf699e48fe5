#pragma once
// The one uniform generator of reals in [0, 1) shared by the whole process. It seeds
// itself from the clock on first use; tests reseed it to get a reproducible sequence.

#include <cstdint>

// Reseeds from the clock.
void Randomize();

// Reseeds with a fixed value, so that the following draws repeat exactly.
void RandomizeSeed(std::uint64_t seed);

// Draws one value in [0, 1); 1.0 itself is never returned.
double Random();
