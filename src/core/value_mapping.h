#pragma once
// The linear brightness mapping v -> v * ValK + ValAdd that turns per-pixel averages
// into displayed values. Held by value; the window writes both fields directly.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "korvi_error.h"
#include "simple_funcs.h"

struct TStandardValuesRecountRecExt {
  double ValAdd = 0.0;
  double ValK = 1.0;

  void InitAsClear() {
    ValAdd = 0.0;
    ValK = 1.0;
  }
  bool IsClear() const { return Equal(ValAdd, 0.0) && Equal(ValK, 1.0); }

  // Multiply first, add second: the order fixes the rounding the views show.
  double RecountVal(double inpval) const { return inpval * ValK + ValAdd; }
  // The shown channel value of an average: mapped, rounded (ties to even) and held to
  // 0 ... 255. Every brightness-mapped view shows its values through this.
  std::uint32_t RecountToByte(double average) const {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(Round(RecountVal(average)), 0, 255));
  }

  // The inverse mapping. Division by zero does not trap in C++, so it is reported
  // here as the platform's floating-point fault (0/0 is an invalid operation).
  double UnderRecountVal(double outval) const {
    const double shifted = outval - ValAdd;
    if (ValK == 0.0 && std::isfinite(shifted)) {
      if (shifted == 0.0) RaiseInvalidOp();
      RaiseZeroDivide();
    }
    return shifted / ValK;
  }

  // Maps newbeg to 0 and newlast to 1. ValAdd is computed from the stored ValK.
  void SetIntervals(double newbeg, double newlast) {
    const double span = newlast - newbeg;
    if (span == 0.0) RaiseZeroDivide();
    ValK = 1.0 / span;
    ValAdd = (0.0 - newbeg) * ValK;
  }
};
