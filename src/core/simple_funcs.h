#pragma once
// Small numeric helpers shared by the whole system.

#include <cmath>

inline constexpr double MinSafeFloat = 1e-10;

// Reals are equal within 1e-10; a difference of exactly 1e-10 is still equal.
inline bool Equal(double value1, double value2) {
  return !(std::fabs(value1 - value2) > MinSafeFloat);
}

// A value nearer to 0 than 1e-10 becomes -1e-10 (negative) or +1e-10 (otherwise),
// so that callers can divide by the result.
inline double Safe(double value) {
  if (std::fabs(value) < MinSafeFloat) return std::signbit(value) && value != 0.0 ? -MinSafeFloat : MinSafeFloat;
  return value;
}

inline double SafeSqrt(double value) { return value > 0 ? std::sqrt(value) : 0.0; }
