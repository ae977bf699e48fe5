#pragma once
// Inclusive integer rectangles. Nothing normalises or validates them: a last bound
// below its first bound gives a width or height of 0 or less.

#include <cstdint>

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
  std::int32_t GetWidth() const { return Lastx - Begx + 1; }
  std::int32_t GetHeight() const { return Lasty - Begy + 1; }

  friend bool operator==(const TMyRect &, const TMyRect &) = default;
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
