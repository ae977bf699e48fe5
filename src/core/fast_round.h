#pragma once
// Rounding to the nearest integer, ties to even, without a library call.

// Adding and subtracting 1.5 x 2^52 rounds any |v| < 2^51 to the nearest integer, ties
// to even, exactly as nearbyint does in the default rounding mode: the sum lies in
// [2^52, 2^53), where doubles are the integers, and 1.5 x 2^52 is even.
inline constexpr double KRoundMagic = 6755399441055744.0;
inline double RoundHalfEven(double v) { return (v + KRoundMagic) - KRoundMagic; }

// A walk that starts within this bound stays, over at most 100000 steps of at most one
// unit, inside the range where RoundHalfEven holds.
inline constexpr double KRoundWalkSafe = 1125899906842624.0;  // 2^50
