#pragma once
// How much memory the process may still take, for the parts that size what they hold
// (a run's pictures and sums, the pictures a source decodes ahead) before allocating it.

#include <cstdint>

// The memory the process may still take: what the system reports as available, within
// the limit of the process's memory control group, and within KORVI_MAX_MEMORY_MB when
// that is set to a positive number of megabytes. -1 when nothing is known.
std::int64_t AvailableMemoryBytes();
