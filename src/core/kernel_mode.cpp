#include "kernel_mode.h"

#include <atomic>

namespace {

std::atomic<TKernelMode> GKernelMode{TKernelMode::Fast};

}  // namespace

void SetKernelMode(TKernelMode mode) { GKernelMode.store(mode, std::memory_order_relaxed); }

TKernelMode GetKernelMode() { return GKernelMode.load(std::memory_order_relaxed); }
