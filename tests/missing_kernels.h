#pragma once
// The instruction sets that a test of the optimised kernels could not check because this
// processor lacks them. The test checks the sets that can run, then ends as skipped
// naming the others, so that an untested kernel never shows as passed.

#include <gtest/gtest.h>

#include <string>

#include "isa_target.h"

class TMissingKernels {
 public:
  // Whether the processor has the set; a set it lacks is noted.
  bool Check(TIsa isa) {
    const bool supported = IsaSupported(isa);
    if (!supported) FMissing[static_cast<int>(isa)] = true;
    return supported;
  }
  bool Any() const {
    for (bool m : FMissing)
      if (m) return true;
    return false;
  }
  std::string Text() const {
    std::string text;
    for (TIsa isa : KAllIsas)
      if (FMissing[static_cast<int>(isa)])
        text += (text.empty() ? "" : ", ") + std::string(IsaName(isa));
    return text;
  }

 private:
  bool FMissing[KIsaCount] = {};
};

// Runs body(isa) once for every instruction set this processor has, with the kernels
// forced to that set, and notes the sets it lacks.
template <class TBody>
void ForEachIsa(TMissingKernels &missing, TBody &&body) {
  for (TIsa isa : KAllIsas) {
    if (!missing.Check(isa)) continue;
    SCOPED_TRACE(IsaName(isa));
    TIsaScope scope(isa);
    body(isa);
  }
}

// At the end of a test body: the test ends as skipped if a set could not be checked.
#define KORVI_SKIP_MISSING_KERNELS(missing)                   \
  if ((missing).Any())                                        \
  GTEST_SKIP() << "this processor lacks " << (missing).Text() \
               << ": those kernels were not tested (the others were)"
