#include "bitmap32.h"

#include <algorithm>
#include <cstring>

#include "korvi_error.h"
#include "work_pool.h"

void CheckBitmapSize(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0) throw EKorviError("Invalid bitmap size");
  if (w > KMaxBitmapSide || h > KMaxBitmapSide || w * h > KMaxBitmapPixels)
    throw EKorviError("Bitmap size " + std::to_string(w) + " x " + std::to_string(h) +
                      " is too large");
}

TBitmap32::TBitmap32() = default;

void TBitmap32::UpdateRows() {
  fRows.assign(static_cast<std::size_t>(FHeight), nullptr);
  for (std::int32_t y = 0; y < FHeight; ++y)
    fRows[y] = FPixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth);
}

void TBitmap32::SetBoundsFromSize() {
  FBegx = 0;
  FLastx = FWidth - 1;
  FMidx = (FWidth - 1) * 0.5;
  FBegy = 0;
  FLasty = FHeight - 1;
  FMidy = (FHeight - 1) * 0.5;
}

void TBitmap32::SetSize(std::int32_t newwidth, std::int32_t newheight) {
  if (newwidth == FWidth && newheight == FHeight) return;
  CheckBitmapSize(newwidth, newheight);
  // The new buffer comes uncleared; every pixel is written below, the kept area from
  // the old picture and the rest with 0, in bands of rows.
  std::vector<IntColor, TRecyclingAllocator<IntColor>> pixels(static_cast<std::size_t>(newwidth) *
                                                              static_cast<std::size_t>(newheight));
  const std::int32_t cw = std::min(newwidth, FWidth);
  // A zero-width picture has no buffer at all, so there is nothing to copy.
  const std::int32_t ch = cw > 0 ? std::min(newheight, FHeight) : 0;
  const TSpread spread = TSpread::Rows(TRunMode::Current(), newwidth);
  TWorkPool::Shared().For(0, std::int64_t(newheight) - 1, spread, [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last; ++y) {
      IntColor *row = pixels.data() + static_cast<std::size_t>(y) * newwidth;
      std::int32_t kept = 0;
      if (y < ch) {
        std::memcpy(row, fRows[y], static_cast<std::size_t>(cw) * sizeof(IntColor));
        kept = cw;
      }
      std::fill(row + kept, row + newwidth, IntColor(0));
    }
  });
  FPixels = std::move(pixels);
  FWidth = newwidth;
  FHeight = newheight;
  UpdateRows();
  SetBoundsFromSize();
}

void TBitmap32::SetSizeForOverwrite(std::int32_t newwidth, std::int32_t newheight) {
  CheckBitmapSize(newwidth, newheight);
  // resize leaves new pixels unwritten (the allocator's construct).
  FPixels.resize(static_cast<std::size_t>(newwidth) * static_cast<std::size_t>(newheight));
  FWidth = newwidth;
  FHeight = newheight;
  UpdateRows();
  SetBoundsFromSize();
}

void TBitmap32::SetWidth(std::int32_t Value) {
  if (Value == FWidth) return;
  SetSize(Value, FHeight);
}

void TBitmap32::SetHeight(std::int32_t Value) {
  if (Value == FHeight) return;
  SetSize(FWidth, Value);
}

void TBitmap32::AssignOther(const TBitmap32 &otherbitmap) {
  if (&otherbitmap == this) return;
  // resize leaves the new pixels unwritten, so that the copy is one memcpy: assigning
  // the vector would construct a new buffer pixel by pixel.
  FPixels.resize(otherbitmap.FPixels.size());
  std::copy(otherbitmap.FPixels.begin(), otherbitmap.FPixels.end(), FPixels.begin());
  FWidth = otherbitmap.FWidth;
  FHeight = otherbitmap.FHeight;
  UpdateRows();
  SetBoundsFromSize();
}

void TBitmap32::Draw(std::int32_t x, std::int32_t y, const TBitmap32 &picture) {
  const std::int64_t bx = std::max<std::int64_t>(0, x);
  const std::int64_t ex = std::min<std::int64_t>(FWidth, std::int64_t(x) + picture.FWidth);
  const std::int64_t by = std::max<std::int64_t>(0, y);
  const std::int64_t ey = std::min<std::int64_t>(FHeight, std::int64_t(y) + picture.FHeight);
  if (bx >= ex || by >= ey) return;
  for (std::int64_t dy = by; dy < ey; ++dy)
    std::memmove(fRows[dy] + bx, picture.fRows[dy - y] + (bx - x),
                 static_cast<std::size_t>(ex - bx) * sizeof(IntColor));
}
