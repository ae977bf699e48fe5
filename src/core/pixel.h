#pragma once
// The pixel convention shared by every picture: a 32-bit value, byte 0 blue, byte 1
// green, byte 2 red, byte 3 no colour. Only the whole value $FFFFFFFF means "no data".

#include <cstdint>

using IntColor = std::uint32_t;
using PIntColor = IntColor *;

inline constexpr IntColor CTranspIntCol = 0xFFFFFFFFu;
inline constexpr IntColor WhiteIntColor = 0x00FFFFFFu;

// Largest column index a row may have.
inline constexpr int maxrowsize = 100000;

// One bitmap row; pixel (x, y) of a bitmap is fRows[y][x].
using PRow = IntColor *;

// The four bytes of a pixel in memory order.
struct ColorRec {
  std::uint8_t blue;
  std::uint8_t green;
  std::uint8_t red;
  std::uint8_t transp;
};

inline constexpr std::uint8_t PixelByte(IntColor c, int k) {
  return static_cast<std::uint8_t>(c >> (8 * k));
}
