#pragma once
// The instruction sets that a test of the optimised kernels could not check because this
// processor lacks them. The test checks the kernels that can run, then ends as skipped
// naming the others, so that an untested kernel never shows as passed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

class TMissingKernels {
 public:
  // Whether the kernel can run here; a kernel that cannot is noted.
  bool Check(bool available, const std::string &name) {
    if (!available && std::find(FNames.begin(), FNames.end(), name) == FNames.end())
      FNames.push_back(name);
    return available;
  }
  bool Any() const { return !FNames.empty(); }
  std::string Text() const {
    std::string text;
    for (const std::string &n : FNames) text += (text.empty() ? "" : ", ") + n;
    return text;
  }

 private:
  std::vector<std::string> FNames;
};

// At the end of a test body: the test ends as skipped if a kernel could not be checked.
#define KORVI_SKIP_MISSING_KERNELS(missing)                   \
  if ((missing).Any())                                        \
  GTEST_SKIP() << "this processor lacks " << (missing).Text() \
               << ": those kernels were not tested (the others were)"
