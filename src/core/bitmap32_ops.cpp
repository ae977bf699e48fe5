// Pixel operations of TBitmap32: filling, the agreement measure, difference pictures,
// cutting out a rectangle and the conversion to a signed image map.

#include <algorithm>
#include <string>
#include <vector>

#include "bitmap32.h"
#include "image_map.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "squared_differences.h"
#include "work_pool.h"

namespace {

// Value returned by the agreement when no pixel is defined in both pictures.
constexpr double KNoAgreement = 1e50;

// Adds the three squared channel differences of one pixel pair, byte 0 first. This
// plain order is what faster kernels are checked against.
inline void AddPairSquares(IntColor a, IntColor b, double &sum, std::int64_t &count) {
  if (a == CTranspIntCol || b == CTranspIntCol) return;
  for (int k = 0; k < 3; ++k) {
    const int d = int(PixelByte(a, k)) - int(PixelByte(b, k));
    sum += static_cast<double>(d * d);
  }
  ++count;
}

// Sums over the inclusive rectangle [x0, x1] x [y0, y1], which the caller has already
// limited to pixels that exist in both bitmaps.
double PlainAgreementOver(const TBitmap32 &self, const TBitmap32 &other, std::int32_t x0,
                          std::int32_t x1, std::int32_t y0, std::int32_t y1) {
  double sum = 0.0;
  std::int64_t count = 0;
  for (std::int32_t y = y0; y <= y1; ++y) {
    const IntColor *a = self.fRows[y];
    const IntColor *b = other.fRows[y];
    for (std::int32_t x = x0; x <= x1; ++x) AddPairSquares(a[x], b[x], sum, count);
  }
  return count == 0 ? KNoAgreement : sum / static_cast<double>(count);
}

// The same result from integer sums, in bands of rows spread over the work pool.
double AgreementOver(const TBitmap32 &self, const TBitmap32 &other, std::int32_t x0,
                     std::int32_t x1, std::int32_t y0, std::int32_t y1, const TRunMode &mode) {
  if (mode.PlainKernels) return PlainAgreementOver(self, other, x0, x1, y0, y1);
  if (x1 < x0 || y1 < y0) return KNoAgreement;
  const std::int64_t width = std::int64_t(x1) - x0 + 1;
  const std::int64_t rows = std::int64_t(y1) - y0 + 1;
  TWorkPool &pool = TWorkPool::Shared();
  const TSpread spread = TSpread::Rows(mode, width);
  std::vector<TSquaredDiffSum> parts(static_cast<std::size_t>(pool.Bands(rows, spread)));
  pool.For(y0, y1, spread, [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last; ++y)
      AddSquaredDifferences(self.fRows[y] + x0, other.fRows[y] + x0, width,
                            parts[static_cast<std::size_t>(band.Index)]);
  });
  TSquaredDiffSum total;
  for (const TSquaredDiffSum &p : parts) total.Add(p);
  if (!SquaredSumIsExact(total)) return PlainAgreementOver(self, other, x0, x1, y0, y1);
  return AgreementFromSums(total);
}

inline std::uint32_t AbsByteDiff(IntColor a, IntColor b, int k) {
  const int d = int(PixelByte(a, k)) - int(PixelByte(b, k));
  return static_cast<std::uint32_t>(d < 0 ? -d : d);
}

inline IntColor SquareByte(IntColor c, int k) {
  const std::uint32_t v = PixelByte(c, k);
  const std::uint32_t sq = v * v;
  return (sq < 255 ? sq : 255u) << (8 * k);
}

}  // namespace

void TBitmap32::CheckXYRanges(std::int32_t &begx, std::int32_t &lastx, std::int32_t &begy,
                              std::int32_t &lasty) const {
  ClampRangesToPicture(begx, lastx, begy, lasty, FWidth, FHeight);
}

void TBitmap32::FillRect(const TMyRect &rect, IntColor col) {
  // Clipped to the picture, so a rectangle reaching past the edges fills only its
  // visible part.
  std::int32_t bx = rect.Begx, lx = rect.Lastx, by = rect.Begy, ly = rect.Lasty;
  CheckXYRanges(bx, lx, by, ly);
  if (lx < bx || ly < by) return;
  const TSpread spread = TSpread::Rows(TRunMode::Current(), std::int64_t(lx) - bx + 1);
  TWorkPool::Shared().For(by, ly, spread, [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last; ++y)
      std::fill(fRows[y] + bx, fRows[y] + lx + 1, col);
  });
}

void TBitmap32::FillAll(IntColor col) {
  FillRect(CreateMyRect(0, FWidth - 1, 0, FHeight - 1), col);
}

double TBitmap32::GetRMSAgreementWithOtherBitmap(const TBitmap32 &otherbitmap,
                                                 const TRunMode &mode) const {
  // Compared over this picture's area; where the other picture is smaller only the
  // common area counts.
  return AgreementOver(*this, otherbitmap, 0, std::min(FWidth, otherbitmap.FWidth) - 1, 0,
                       std::min(FHeight, otherbitmap.FHeight) - 1, mode);
}

double TBitmap32::GetRMSAgreementWithOtherBitmap(const TBitmap32 &otherbitmap,
                                                 const TRect &comparerect,
                                                 const TRunMode &mode) const {
  // Pixels of the rectangle that lie outside either bitmap do not count.
  const std::int32_t x0 = std::max<std::int32_t>(comparerect.Left, 0);
  const std::int32_t y0 = std::max<std::int32_t>(comparerect.Top, 0);
  const std::int32_t x1 = std::min({comparerect.Right, FWidth - 1, otherbitmap.FWidth - 1});
  const std::int32_t y1 = std::min({comparerect.Bottom, FHeight - 1, otherbitmap.FHeight - 1});
  return AgreementOver(*this, otherbitmap, x0, x1, y0, y1, mode);
}

std::unique_ptr<TBitmap32> TBitmap32::GetAbsDifferencePicture(const TBitmap32 &minusbitmap) const {
  if (FWidth != minusbitmap.FWidth || FHeight != minusbitmap.FHeight) return nullptr;
  auto res = std::make_unique<TBitmap32>();
  res->SetSize(FWidth, FHeight);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const IntColor *a = fRows[y];
    const IntColor *m = minusbitmap.fRows[y];
    IntColor *out = res->fRows[y];
    for (std::int32_t x = 0; x < FWidth; ++x) {
      if (a[x] == CTranspIntCol || m[x] == CTranspIntCol) {
        out[x] = CTranspIntCol;
      } else {
        out[x] = AbsByteDiff(a[x], m[x], 0) | (AbsByteDiff(a[x], m[x], 1) << 8) |
                 (AbsByteDiff(a[x], m[x], 2) << 16);
      }
    }
  }
  return res;
}

void TBitmap32::_RecountAsSqr() {
  // "No data" pixels are not skipped: they turn into white.
  for (std::int32_t y = 0; y < FHeight; ++y) {
    IntColor *row = fRows[y];
    for (std::int32_t x = 0; x < FWidth; ++x)
      row[x] = SquareByte(row[x], 0) | SquareByte(row[x], 1) | SquareByte(row[x], 2);
  }
}

std::unique_ptr<TBitmap32> TBitmap32::GetSubRect(const TMyRect &rect) const {
  auto res = std::make_unique<TBitmap32>();
  const std::int64_t w = std::int64_t(rect.Lastx) - rect.Begx + 1;
  const std::int64_t h = std::int64_t(rect.Lasty) - rect.Begy + 1;
  // A reversed or empty rectangle cuts out nothing.
  if (w < 1 || h < 1) return res;
  CheckBitmapSize(w, h);
  res->SetSize(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
  // Only a rectangle that meets this picture has anything to copy; testing that first
  // also keeps the offset within 32 bits.
  if (rect.Lastx < 0 || rect.Lasty < 0 || rect.Begx >= FWidth || rect.Begy >= FHeight) return res;
  res->Draw(-rect.Begx, -rect.Begy, *this);
  return res;
}

std::unique_ptr<TImageMap> TBitmap32::GetAsImageMap() const {
  auto map = std::make_unique<TImageMap>();
  map->SetSize(FWidth, FHeight);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const IntColor *row = fRows[y];
    TImageMapCell *cells = map->FRows[y].data();
    for (std::int32_t x = 0; x < FWidth; ++x) {
      const IntColor c = row[x];
      if (c == CTranspIntCol) {
        cells[x].tr = 255;
      } else {
        cells[x].r = PixelByte(c, 0);
        cells[x].g = PixelByte(c, 1);
        cells[x].b = PixelByte(c, 2);
      }
    }
  }
  return map;
}
