/*
 * Holds both process-wide settings as atomics with relaxed ordering: a read always gets a whole
 * value but orders no other memory, which suffices since operations snapshot them once.
 */
#include "kernel_mode.h"

#include <atomic>

namespace {

std::atomic<TKernelMode> GKernelMode{TKernelMode::Fast};
std::atomic<TInputReadMode> GInputReadMode{TInputReadMode::Threaded};

}  // namespace

void SetKernelMode(TKernelMode mode) { GKernelMode.store(mode, std::memory_order_relaxed); }

TKernelMode GetKernelMode() { return GKernelMode.load(std::memory_order_relaxed); }

void SetInputReadingMode(TInputReadMode mode) {
  GInputReadMode.store(mode, std::memory_order_relaxed);
}

TInputReadMode GetInputReadingMode() { return GInputReadMode.load(std::memory_order_relaxed); }
