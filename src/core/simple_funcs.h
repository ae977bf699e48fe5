#pragma once
// Small numeric helpers shared by the whole system.

#include <cmath>
#include <cstdint>
#include <string>

#include "korvi_error.h"

inline constexpr double MinSafeFloat = 1e-10;

// Square roots kept as constants for geometric code.
inline constexpr double csqrt2 = 1.4142135623730951;
inline constexpr double csqrt3 = 1.7320508075688772;
inline constexpr double csqrt5 = 2.23606797749979;
inline constexpr double csqrt7 = 2.6457513110645907;
inline constexpr double csqrt10 = 3.1622776601683795;

// Reals are equal within 1e-10; a difference of exactly 1e-10 is still equal.
inline bool Equal(double value1, double value2) {
  return !(std::fabs(value1 - value2) > MinSafeFloat);
}

// A value nearer to 0 than 1e-10 becomes -1e-10 (negative) or +1e-10 (otherwise),
// so that callers can divide by the result.
inline double Safe(double value) {
  if (std::fabs(value) < MinSafeFloat)
    return std::signbit(value) && value != 0.0 ? -MinSafeFloat : MinSafeFloat;
  return value;
}

inline double SafeSqrt(double value) { return value > 0 ? std::sqrt(value) : 0.0; }

// Floor(Float) + 1 and Floor(Float) as 32-bit integers (truncup(3.0) = 4). NaN, the
// infinities and results outside 32 bits raise EMathError "Invalid floating point
// operation".
std::int32_t truncup(double Float);
std::int32_t truncdown(double Float);

// Round to nearest with ties to even (2.5 -> 2, 3.5 -> 4), as a 64-bit integer. NaN, the
// infinities and values beyond the 64-bit range raise EMathError "Invalid floating
// point operation".
std::int64_t Round(double Float);

// Lenient integer reading: blanks (codes up to 32) around the number are dropped, the
// rest must be a 32-bit integer of the strict syntax. resval is written only on success.
bool TryStrToInt(const std::string &str, std::int32_t &resval);

// Overwrites S from the 1-based position Index with Source: Length(Source) characters
// are removed there (fewer when S ends sooner), then Source is inserted. An Index past
// the end appends, an Index below 1 inserts at the front.
void Replace(const std::string &Source, std::string &S, int Index);
