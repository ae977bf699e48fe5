#pragma once
// A grid of signed 32-bit cells holding picture differences. Cell fields follow the
// pixel bytes: r from byte 0, g from byte 1, b from byte 2; tr > 0 marks "no data".

#include <cstdint>
#include <memory>
#include <vector>

#include "safe_object.h"

class TBitmap32;

struct TImageMapCell {
  std::int32_t r = 0;
  std::int32_t g = 0;
  std::int32_t b = 0;
  std::int32_t tr = 0;
};

class TImageMap : public TSafeObject {
 public:
  TImageMap() = default;
  ~TImageMap() override = default;

  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  std::vector<std::vector<TImageMapCell>> FRows;

  // Discards all content, even at the same size: every cell becomes (0, 0, 0, 0).
  // Negative sizes are refused with an error.
  void SetSize(std::int32_t newwidth, std::int32_t newheight);
  // This map minus the other, cell by cell (wrapping 32-bit arithmetic), at this map's
  // size; cells the other map does not have give "no data". When wrapped is given, it
  // is set to whether any cell's difference went beyond 32 bits and wrapped.
  std::unique_ptr<TImageMap> GetDifferenceMap(const TImageMap &othermap,
                                              bool *wrapped = nullptr) const;
  // Absolute cell values as a picture, each channel limited to 255.
  std::unique_ptr<TBitmap32> GetAbsBitmap() const;
};
