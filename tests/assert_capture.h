/*
 * Installs an assert sink appending each report to Texts and restores the previous sink when
 * destroyed; copying is deleted so that restore runs once.
 */
#pragma once
// Collects the assertion reports made while it lives.

#include <string>
#include <vector>

#include "assert_hook.h"

class TAssertCapture {
 public:
  TAssertCapture() {
    FPrev = SetAssertSink([this](const std::string &text) { Texts.push_back(text); });
  }
  ~TAssertCapture() { SetAssertSink(FPrev); }
  TAssertCapture(const TAssertCapture &) = delete;
  TAssertCapture &operator=(const TAssertCapture &) = delete;
  std::vector<std::string> Texts;

 private:
  TAssertSink FPrev;
};
