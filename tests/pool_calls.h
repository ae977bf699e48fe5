#pragma once
// The kinds of work pool calls the pool's tests go through (see work_pool.h).
#include <cstdint>

#include "work_pool.h"

// Every index its own band over every worker; bands over the ordinary workers; bands
// over one reserved worker too; everything on the caller.
inline const TSpread KUnits{true, 1, true};
inline const TSpread KBands{true, TWorkPool::KParallelWork, false};
inline const TSpread KLongBands{true, TWorkPool::KLongWork, false};
inline const TSpread KNoThreads{false, TWorkPool::KLongWork, false};

// Runs f(index, worker) for every index of [0, count) through the pool's door.
template <class F>
void ForEachIndex(TWorkPool &pool, std::int64_t count, const TSpread &spread, F f) {
  pool.For(0, count - 1, spread, [&](const TBand &band) {
    for (std::int64_t i = band.First; i <= band.Last; ++i) f(i, band.Worker);
  });
}
