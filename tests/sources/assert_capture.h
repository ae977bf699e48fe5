/*
 * Swaps in a sink that appends each assertion report to FReports and restores the previous sink on
 * destruction; copying is barred because the sink captures this.
 */
#pragma once
// Collects the assertion reports made while it lives.

#include <string>
#include <vector>

#include "assert_hook.h"

class TAssertCapture {
 public:
  TAssertCapture() {
    FOld = SetAssertSink([this](const std::string &text) { FReports.push_back(text); });
  }
  ~TAssertCapture() { SetAssertSink(FOld); }
  TAssertCapture(const TAssertCapture &) = delete;
  TAssertCapture &operator=(const TAssertCapture &) = delete;
  std::vector<std::string> FReports;

 private:
  TAssertSink FOld;
};
