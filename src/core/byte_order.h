#pragma once
// Little-endian byte order for the binary files Korvi reads and writes (BMP pictures,
// the stream helpers behind the sum-data file), whatever the host's own order.

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Writes the sizeof(T) bytes of an unsigned value, least significant first.
template <typename T>
void PutLE(std::uint8_t *bytes, T value) {
  static_assert(std::is_unsigned_v<T>);
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads sizeof(T) bytes, least significant first, as an unsigned value.
template <typename T>
T GetLE(const std::uint8_t *bytes) {
  static_assert(std::is_unsigned_v<T>);
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}
