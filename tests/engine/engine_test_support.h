#pragma once
// Small fixtures for the engine tests: pictures from pixel lists, records from cell
// lists, and a sink that captures assertion reports.

#include <bit>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "assert_capture.h"
#include "bitmap32.h"
#include "sum_images_data.h"
#include "test_support.h"

// A width x height picture filled row by row from pixels (the rest stays 0).
inline std::unique_ptr<TBitmap32> MakeBitmap(std::int32_t width, std::int32_t height,
                                             std::initializer_list<IntColor> pixels = {}) {
  auto b = std::make_unique<TBitmap32>();
  b->SetSize(width, height);
  std::size_t i = 0;
  for (IntColor c : pixels) {
    b->fRows[i / width][i % width] = c;
    ++i;
  }
  return b;
}

inline IntColor Pix(std::uint32_t byte0, std::uint32_t byte1, std::uint32_t byte2,
                    std::uint32_t byte3 = 0) {
  return byte0 | (byte1 << 8) | (byte2 << 16) | (byte3 << 24);
}

// A width x height record filled row by row from cells.
inline TRiSumImagesData MakeSums(std::int32_t width, std::int32_t height,
                                 std::initializer_list<TRiSumPixel> cells = {},
                                 TRect window = TRect{}) {
  TRiSumImagesData d;
  d.SetSize(width, height, window);
  std::size_t i = 0;
  for (const TRiSumPixel &c : cells) {
    d.FPixels[i / width][i % width] = c;
    ++i;
  }
  return d;
}

// Every field, cell for cell; doubles compared bit for bit.
inline bool SameRecord(const TRiSumImagesData &a, const TRiSumImagesData &b) {
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  return a.FWidth == b.FWidth && a.FHeight == b.FHeight && a.FPixels == b.FPixels &&
         a.FImagesCount == b.FImagesCount && bits(a.FSumQF) == bits(b.FSumQF) &&
         bits(a.FSumSmoothCoef) == bits(b.FSumSmoothCoef) &&
         a.FComparingWindow == b.FComparingWindow;
}
