#include "image_map.h"

#include <algorithm>
#include <string>

#include "bitmap32.h"
#include "korvi_error.h"

namespace {

// Differences of high order may exceed 32 bits; they wrap around instead of being
// undefined, and wrapped notes that they did.
inline std::int32_t WrappingSub(std::int32_t a, std::int32_t b, bool &wrapped) {
  std::int32_t d;
  wrapped |= __builtin_sub_overflow(a, b, &d);
  return d;
}

// |v| limited to 255, placed in byte k. Taken in 64 bits so that INT32_MIN is safe.
inline IntColor AbsByte(std::int32_t v, int k) {
  const std::int64_t a = v < 0 ? -std::int64_t(v) : std::int64_t(v);
  return static_cast<IntColor>(a < 255 ? a : 255) << (8 * k);
}

}  // namespace

void TImageMap::SetSize(std::int32_t newwidth, std::int32_t newheight) {
  if (newwidth < 0 || newheight < 0)
    throw EKorviError("Invalid image map size " + std::to_string(newwidth) + " x " +
                      std::to_string(newheight));
  FRows.clear();
  FHeight = newheight;
  FRows.assign(static_cast<std::size_t>(newheight),
               std::vector<TImageMapCell>(static_cast<std::size_t>(newwidth)));
  FWidth = newwidth;
}

std::unique_ptr<TImageMap> TImageMap::GetDifferenceMap(const TImageMap &othermap,
                                                       bool *wrapped) const {
  bool anywrapped = false;
  auto res = std::make_unique<TImageMap>();
  res->SetSize(FWidth, FHeight);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const TImageMapCell *a = FRows[y].data();
    // Cells the other map does not have count as "no data".
    const TImageMapCell *b = y < othermap.FHeight ? othermap.FRows[y].data() : nullptr;
    const std::int32_t common = b ? std::min(FWidth, othermap.FWidth) : 0;
    TImageMapCell *out = res->FRows[y].data();
    for (std::int32_t x = 0; x < FWidth; ++x) {
      if (x >= common || a[x].tr > 0 || b[x].tr > 0) {
        out[x].tr = 1;
      } else {
        out[x].r = WrappingSub(a[x].r, b[x].r, anywrapped);
        out[x].g = WrappingSub(a[x].g, b[x].g, anywrapped);
        out[x].b = WrappingSub(a[x].b, b[x].b, anywrapped);
      }
    }
  }
  if (wrapped) *wrapped = anywrapped;
  return res;
}

std::unique_ptr<TBitmap32> TImageMap::GetAbsBitmap() const {
  auto res = std::make_unique<TBitmap32>();
  res->SetSize(FWidth, FHeight);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const TImageMapCell *cells = FRows[y].data();
    IntColor *out = res->fRows[y];
    for (std::int32_t x = 0; x < FWidth; ++x) {
      const TImageMapCell &c = cells[x];
      out[x] = c.tr > 0 ? CTranspIntCol : AbsByte(c.r, 0) | AbsByte(c.g, 1) | AbsByte(c.b, 2);
    }
  }
  return res;
}
