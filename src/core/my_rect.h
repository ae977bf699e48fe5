#pragma once
// Inclusive integer rectangles. Nothing normalises or validates them: a last bound
// below its first bound gives a width or height of 0 or less.

#include <algorithm>
#include <cstdint>
#include <limits>

struct TMyRect {
  std::int32_t Begx = 0;
  std::int32_t Lastx = 0;
  std::int32_t Begy = 0;
  std::int32_t Lasty = 0;

  void SetVals(std::int32_t newbegx, std::int32_t newlastx, std::int32_t newbegy,
               std::int32_t newlasty) {
    Begx = newbegx;
    Lastx = newlastx;
    Begy = newbegy;
    Lasty = newlasty;
  }
  // Last - first + 1. An extent beyond 32 bits (bounds near both ends of the range)
  // saturates at the nearest 32-bit value instead of wrapping, so a huge rectangle never
  // reads as a small or inverted one.
  std::int32_t GetWidth() const { return Extent(Begx, Lastx); }
  std::int32_t GetHeight() const { return Extent(Begy, Lasty); }

  friend bool operator==(const TMyRect &, const TMyRect &) = default;

 private:
  static std::int32_t Extent(std::int32_t first, std::int32_t last) {
    const std::int64_t e = std::int64_t{last} - first + 1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        e, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }
};

inline TMyRect CreateMyRect(std::int32_t begx, std::int32_t lastx, std::int32_t begy,
                            std::int32_t lasty) {
  TMyRect r;
  r.SetVals(begx, lastx, begy, lasty);
  return r;
}

// The window rectangle (Left, Top, Right, Bottom). The engine reads Right and Bottom
// as inclusive bounds.
struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  friend bool operator==(const TRect &, const TRect &) = default;
};

inline TRect Rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  return TRect{left, top, right, bottom};
}
