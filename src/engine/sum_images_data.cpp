/*
 * Accumulates per-pixel colour sums and counts from pictures, and turns them back into average
 * pictures, square roots, a smoothing and a smoothness measure. The picture operations share one
 * row-parallel walk through the shared work pool; each cell touches only its own pixel. AddBitmap
 * and SubstractBitmap skip the same no-data pixels, so one undoes the other. Sums and counts use
 * wrapping arithmetic, so an overflow changes values instead of trapping; only AddImageMapSquare
 * reports it. SetSize discards all cells whenever the size changes, so callers resize first and
 * fill afterwards.
 */
#include "sum_images_data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "assert_hook.h"
#include "bitmap32.h"
#include "image_map.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "simple_funcs.h"
#include "work_pool.h"

namespace {

// Sums and counts wrap instead of overflowing; unsigned arithmetic gives exactly that.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  // Going through uint64 makes overflow wrap modulo 2^64. For example, WrapAdd(INT64_MAX, 1) gives
  // INT64_MIN instead of undefined behaviour.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t WrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int32_t WrapAdd32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Signed 64-bit division truncating toward zero; the one quotient that does not fit
// (the smallest value divided by -1) wraps to itself instead of trapping.
inline std::int64_t WrapDiv(std::int64_t a, std::int64_t d) {
  // Negation via WrapSub makes INT64_MIN / -1 return INT64_MIN; every other divisor goes to the
  // built-in division, and the callers here keep it non-zero.
  if (d == -1) return WrapSub(0, a);
  return a / d;
}

inline double Sqr(double v) { return v * v; }

}  // namespace

void TRiSumImagesData::Init() {
  // Only the size fields are reset; FPixels and the other fields are left as they are.
  FWidth = 0;
  FHeight = 0;
}

void TRiSumImagesData::SetSize(std::int32_t newwidth, std::int32_t newheight,
                               const TRect &comparingwindow) {
  // An unchanged size returns here, keeping every cell and the old window. A changed size replaces
  // all cells with default ones rather than keeping the overlapping cells.
  if (newwidth == FWidth && newheight == FHeight) return;
  if (newwidth < 0 || newheight < 0)
    throw EKorviError("Invalid size of the sums: " + std::to_string(newwidth) + " x " +
                      std::to_string(newheight));
  // The new rows are built first and then moved in, so a failed allocation leaves the old record
  // as it was.
  std::vector<TRiSumPixelRow> rows(static_cast<std::size_t>(newheight),
                                   TRiSumPixelRow(static_cast<std::size_t>(newwidth)));
  FPixels = std::move(rows);
  FWidth = newwidth;
  FHeight = newheight;
  FComparingWindow = comparingwindow;
}

// Gives size 0 x 0 and an empty window; FImagesCount, FSumQF and FSumSmoothCoef are not touched.
void TRiSumImagesData::Clear() { SetSize(0, 0, TRect{}); }

void TRiSumImagesData::Finalize() { Clear(); }

void TRiSumImagesData::FillWithZeros() {
  TWorkPool::Shared().For(0, static_cast<std::int64_t>(FPixels.size()) - 1,
                          TSpread::Rows(TRunMode::Current(), FWidth), [&](const TBand &band) {
                            for (std::int64_t y = band.First; y <= band.Last; ++y)
                              std::fill(FPixels[y].begin(), FPixels[y].end(), TRiSumPixel{});
                          });
  // FSumSmoothCoef keeps its value.
  FSumQF = 0.0;
  FImagesCount = 0;
}

namespace {

bool BitmapCoversRecord(const TBitmap32 &bitmap, const TRiSumImagesData &data) {
  // The result is returned so that the walk can stop. The row-count test guards the indexing of
  // fRows by the record's height.
  return KORVI_CHECK(bitmap.FWidth >= data.FWidth && bitmap.FHeight >= data.FHeight &&
                         bitmap.fRows.size() >= static_cast<std::size_t>(data.FHeight),
                     "Picture smaller than the sums");
}

using TByte64 = std::int64_t;  // one pixel byte, widened for the sums

// The one walk of every picture operation: each cell of the record with the pixel at
// the same row and column, the no-data value skipped, so that SubstractBitmap undoes
// exactly what AddBitmap did.
template <typename TCellOp>
void ForEachDataPixel(TRiSumImagesData &data, const TBitmap32 &bitmap, TCellOp op) {
  if (!BitmapCoversRecord(bitmap, data)) return;
  // Every cell takes only its own pixel, so the rows can go in any order.
  const TSpread spread = TSpread::Rows(TRunMode::Current(), data.FWidth);
  TWorkPool::Shared().For(0, std::int64_t(data.FHeight) - 1, spread, [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last; ++y) {
      const IntColor *src = bitmap.fRows[y];
      TRiSumPixel *dst = data.FPixels[y].data();
      for (std::int32_t x = 0; x < data.FWidth; ++x) {
        const IntColor c = src[x];
        // Pixel bytes 0, 1 and 2 feed the r, g and b sums; byte 3 is ignored.
        if (c != CTranspIntCol) op(dst[x], c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
      }
    }
  });
}

bool RecordCoversRecord(const TRiSumImagesData &other, const TRiSumImagesData &data) {
  bool ok = other.FWidth >= data.FWidth && other.FHeight >= data.FHeight &&
            other.FPixels.size() >= static_cast<std::size_t>(data.FHeight);
  // Each row's length is checked too, since callers index each row by FWidth rather than by its
  // own size.
  for (std::int32_t y = 0; ok && y < data.FHeight; ++y)
    ok = other.FPixels[y].size() >= static_cast<std::size_t>(data.FWidth);
  return KORVI_CHECK(ok, "Other sums smaller than the sums");
}

// Both average pictures: a new picture of the record's size, compared over its window.
// A cell without data gives the no-data value; any other gives channel(sum, count) of
// r, g and b in bytes 0, 1 and 2, and 0 in byte 3.
template <typename TChannel>
TWindowedBitmap32 AveragePicture(const TRiSumImagesData &data, TChannel channel, bool inbands) {
  auto bitmap = std::make_unique<TBitmap32>();
  bitmap->SetSize(data.FWidth, data.FHeight);
  const auto rows = [&](std::int64_t y0, std::int64_t y1) {
    for (std::int64_t y = y0; y <= y1; ++y) {
      const TRiSumPixel *src = data.FPixels[y].data();
      IntColor *dst = bitmap->fRows[y];
      for (std::int32_t x = 0; x < data.FWidth; ++x) {
        const TRiSumPixel &p = src[x];
        // A count of exactly 0 is the only no-data test; any other count, even a negative one, is
        // divided.
        if (p.sumcount == 0) {
          dst[x] = CTranspIntCol;
          continue;
        }
        const std::uint32_t r = channel(p.r, p.sumcount);
        const std::uint32_t g = channel(p.g, p.sumcount);
        const std::uint32_t b = channel(p.b, p.sumcount);
        dst[x] = r | (g << 8) | (b << 16);
      }
    }
  };
  // Each pixel depends only on its own cell, so rows may go to the work pool; a channel
  // that can raise an error keeps to this thread.
  if (inbands)
    TWorkPool::Shared().For(0, std::int64_t(data.FHeight) - 1,
                            TSpread::Rows(TRunMode::Current(), data.FWidth),
                            [&](const TBand &band) { rows(band.First, band.Last); });
  else
    rows(0, std::int64_t(data.FHeight) - 1);
  TWindowedBitmap32 res;
  res.bitmap = std::move(bitmap);
  res.comparerect = data.FComparingWindow;
  return res;
}

}  // namespace

void TRiSumImagesData::AddBitmap(const TBitmap32 &bitmap) {
  ForEachDataPixel(*this, bitmap, [](TRiSumPixel &p, TByte64 b0, TByte64 b1, TByte64 b2) {
    // The count tracks how many pictures had data at this cell, which is the divisor the average
    // pictures use.
    p.sumcount = WrapAdd32(p.sumcount, 1);
    p.r = WrapAdd(p.r, b0);
    p.g = WrapAdd(p.g, b1);
    p.b = WrapAdd(p.b, b2);
  });
}

void TRiSumImagesData::SubstractBitmap(const TBitmap32 &bitmap) {
  ForEachDataPixel(*this, bitmap, [](TRiSumPixel &p, TByte64 b0, TByte64 b1, TByte64 b2) {
    // Adding -1 rather than subtracting keeps the count wrapping the same way as in AddBitmap.
    p.sumcount = WrapAdd32(p.sumcount, -1);
    p.r = WrapSub(p.r, b0);
    p.g = WrapSub(p.g, b1);
    p.b = WrapSub(p.b, b2);
  });
}

void TRiSumImagesData::AddBitmapSquare(const TBitmap32 &bitmap) {
  ForEachDataPixel(*this, bitmap, [](TRiSumPixel &p, TByte64 b0, TByte64 b1, TByte64 b2) {
    p.sumcount = WrapAdd32(p.sumcount, 1);
    // Each square is at most 255 * 255 = 65025, computed in 64 bits.
    p.r = WrapAdd(p.r, b0 * b0);
    p.g = WrapAdd(p.g, b1 * b1);
    p.b = WrapAdd(p.b, b2 * b2);
  });
}

bool TRiSumImagesData::AddImageMapSquare(const TImageMap &ImageMap) {
  bool ok = ImageMap.FWidth >= FWidth && ImageMap.FHeight >= FHeight &&
            ImageMap.FRows.size() >= static_cast<std::size_t>(FHeight);
  for (std::int32_t y = 0; ok && y < FHeight; ++y)
    ok = ImageMap.FRows[y].size() >= static_cast<std::size_t>(FWidth);
  // For a map smaller than the record, the check reports it and the method returns true with
  // nothing added.
  if (!KORVI_CHECK(ok, "Image map smaller than the sums")) return true;
  std::atomic<bool> wrapped{false};
  const TSpread spread = TSpread::Rows(TRunMode::Current(), FWidth);
  TWorkPool::Shared().For(0, std::int64_t(FHeight) - 1, spread, [&](const TBand &band) {
    bool bandwrapped = false;
    for (std::int64_t y = band.First; y <= band.Last; ++y) {
      const TImageMapCell *src = ImageMap.FRows[y].data();
      TRiSumPixel *dst = FPixels[y].data();
      for (std::int32_t x = 0; x < FWidth; ++x) {
        const TImageMapCell &m = src[x];
        // Cells whose tr is positive take no part.
        if (m.tr > 0) continue;
        // Squares of 32-bit values need 64 bits; high-order differences exceed 46340.
        // Their sums may still outgrow 64 bits: they wrap, and the caller is told.
        TRiSumPixel &p = dst[x];
        p.sumcount = WrapAdd32(p.sumcount, 1);
        // __builtin_add_overflow stores the wrapped sum and returns whether it wrapped. The square
        // itself is exact, because a 32-bit value squared is at most 2^62.
        bandwrapped |= __builtin_add_overflow(p.r, std::int64_t(m.r) * m.r, &p.r);
        bandwrapped |= __builtin_add_overflow(p.g, std::int64_t(m.g) * m.g, &p.g);
        bandwrapped |= __builtin_add_overflow(p.b, std::int64_t(m.b) * m.b, &p.b);
      }
    }
    // Each band collects its own flag and publishes it once, so the threads share only this
    // relaxed store.
    if (bandwrapped) wrapped.store(true, std::memory_order_relaxed);
  });
  // False when any sum wrapped.
  return !wrapped.load();
}

void TRiSumImagesData::Assign(const TRiSumImagesData &OtherSumImagesData) {
  const TRiSumImagesData &o = OtherSumImagesData;
  if (&o == this) return;
  // SetSize stores the window only when the size changes; the window is copied below in either
  // case.
  if (o.FWidth != FWidth || o.FHeight != FHeight) SetSize(o.FWidth, o.FHeight, o.FComparingWindow);
  const TSpread spread = TSpread::Rows(TRunMode::Current(), FWidth);
  TWorkPool::Shared().For(0, std::int64_t(FHeight) - 1, spread, [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last; ++y)
      std::copy_n(o.FPixels[y].begin(), FWidth, FPixels[y].begin());
  });
  FImagesCount = o.FImagesCount;
  FSumQF = o.FSumQF;
  FSumSmoothCoef = o.FSumSmoothCoef;
  FComparingWindow = o.FComparingWindow;
}

void TRiSumImagesData::AssignBitmap(const TWindowedBitmap32 &bitmap) {
  // With no picture, the check reports it and the record stays as it was.
  if (!KORVI_CHECK(bitmap.bitmap != nullptr, "No picture to assign")) return;
  const TBitmap32 &b = *bitmap.bitmap;
  if (b.FWidth != FWidth || b.FHeight != FHeight) SetSize(b.FWidth, b.FHeight, bitmap.comparerect);
  // Zeroing also resets FImagesCount and FSumQF; afterwards each cell with data has count 1 and
  // holds its pixel's bytes.
  FillWithZeros();
  AddBitmap(b);
}

void TRiSumImagesData::DivideByOtherSumImagesData(const TRiSumImagesData &otherdata) {
  if (!RecordCoversRecord(otherdata, *this)) return;
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const TRiSumPixel *src = otherdata.FPixels[y].data();
    TRiSumPixel *dst = FPixels[y].data();
    for (std::int32_t x = 0; x < FWidth; ++x) {
      const TRiSumPixel &o = src[x];
      // Only the other record's count decides whether a cell is divided; where that count is 0,
      // the cell keeps its value.
      const std::int64_t n = o.sumcount;
      if (n == 0) continue;
      TRiSumPixel &p = dst[x];
      // The divisor is the other sum's low 32 bits, 0 taken as 1.
      auto divide = [n](std::int64_t value, std::int64_t othersum) {
        std::int64_t d = static_cast<std::int32_t>(static_cast<std::uint64_t>(othersum));
        if (d == 0) d = 1;
        // Multiplying before dividing keeps precision. Example: value 30, n 3 and other sum 45
        // give 90 / 45 = 2; an other sum of 0 divides by 1 and gives 90.
        return WrapDiv(WrapMul(value, n), d);
      };
      p.r = divide(p.r, o.r);
      p.g = divide(p.g, o.g);
      p.b = divide(p.b, o.b);
    }
  }
}

// Runs on this thread; counts are left unchanged.
void TRiSumImagesData::MultAllValues(std::int32_t k) {
  for (auto &row : FPixels)
    for (auto &p : row) {
      p.r = WrapMul(p.r, k);
      p.g = WrapMul(p.g, k);
      p.b = WrapMul(p.b, k);
    }
}

// A negative count also refuses; cells with count 0 are neither checked nor changed.
void TRiSumImagesData::SetAllValuesAsSquareRoots() {
  // A negative value has no root: refuse before changing any cell.
  for (const auto &row : FPixels)
    for (const auto &p : row)
      if (p.sumcount != 0 && (p.r < 0 || p.g < 0 || p.b < 0 || p.sumcount < 0)) RaiseInvalidOp();
  for (auto &row : FPixels)
    for (auto &p : row) {
      if (p.sumcount == 0) continue;
      p.r = Round(std::sqrt(static_cast<double>(p.r)));
      p.g = Round(std::sqrt(static_cast<double>(p.g)));
      p.b = Round(std::sqrt(static_cast<double>(p.b)));
      // The count is rooted too, so sum / count becomes the root of the mean. Example: r 100 over
      // count 4 becomes 10 over 2, taking r / count from 25 to 5.
      p.sumcount = static_cast<std::int32_t>(Round(std::sqrt(static_cast<double>(p.sumcount))));
    }
}

// GetSmoothCoef raises when no pair of neighbouring cells has data.
void TRiSumImagesData::UpdateSmoothCoef(const TRunMode &mode) {
  FSumSmoothCoef = GetSmoothCoef(mode);
}

void TRiSumImagesData::UpdateUnchangedSmoothCoef(const TRunMode &mode) {
  // Only the plain-kernel mode recomputes here; in the other mode FSumSmoothCoef keeps its value.
  if (mode.PlainKernels) UpdateSmoothCoef(mode);
}

namespace {

// The plain loop, checked against by the tests. Nothing without a pair (0 / 0).
std::optional<double> PlainSmoothCoef(const TRiSumImagesData &d) {
  // Pairs of neighbouring pixels that both have data, first along every row, then
  // along every column; the order of the additions is part of the result.
  double sum = 0.0;
  std::int64_t pairs = 0;
  auto addpair = [&sum, &pairs](const TRiSumPixel &p, const TRiSumPixel &q) {
    // Both cells need a positive count, which also keeps the divisions below away from 0.
    if (p.sumcount <= 0 || q.sumcount <= 0) return;
    const double pc = p.sumcount, qc = q.sumcount;
    ++pairs;
    // Adds the squared differences of the two cells' per-channel means. Example: means (10, 20,
    // 30) and (12, 20, 27) add 4 + 0 + 9 = 13.
    sum = sum + Sqr(p.r / pc - q.r / qc) + Sqr(p.g / pc - q.g / qc) + Sqr(p.b / pc - q.b / qc);
  };
  for (std::int32_t y = 0; y < d.FHeight; ++y) {
    const TRiSumPixel *row = d.FPixels[y].data();
    for (std::int32_t x = 1; x < d.FWidth; ++x) addpair(row[x - 1], row[x]);
  }
  // Columns form the outer loop, so vertical pairs are added column by column, left to right, each
  // from top to bottom.
  for (std::int32_t x = 0; x < d.FWidth; ++x)
    for (std::int32_t y = 1; y < d.FHeight; ++y) addpair(d.FPixels[y - 1][x], d.FPixels[y][x]);
  if (pairs == 0) return std::nullopt;
  return sum / static_cast<double>(pairs);
}

// The cell's three quotients, as the smoothness writes them; 0 for a cell without data.
struct TCellQuotients {
  double r, g, b;
  bool ok;
};

inline TCellQuotients QuotientsOf(const TRiSumPixel &p) {
  if (p.sumcount <= 0) return {0, 0, 0, false};
  const double pc = p.sumcount;
  return {p.r / pc, p.g / pc, p.b / pc, true};
}

// Columns whose quotients are made at once for the vertical pairs.
constexpr std::int32_t KStripColumns = 16;

std::optional<double> FastSmoothCoef(const TRiSumImagesData &d) {
  // The same pairs, the same terms and the same order of additions as the plain loop;
  // only each cell's quotients are computed once per direction instead of once per pair.
  double sum = 0.0;
  std::int64_t pairs = 0;
  const std::size_t w = static_cast<std::size_t>(std::max(d.FWidth, 0));
  const std::size_t h = static_cast<std::size_t>(std::max(d.FHeight, 0));
  // One buffer serves both passes: first one row of w quotients, then a strip of up to 16 columns
  // stored column after column with h entries each; its length is the larger of the two.
  std::vector<TCellQuotients> q(std::max(w, h * KStripColumns));
  for (std::size_t y = 0; y < h; ++y) {
    const TRiSumPixel *row = d.FPixels[y].data();
    for (std::size_t x = 0; x < w; ++x) q[x] = QuotientsOf(row[x]);
    for (std::size_t x = 1; x < w; ++x) {
      const TCellQuotients &a = q[x - 1], &b = q[x];
      if (!a.ok || !b.ok) continue;
      ++pairs;
      sum = sum + Sqr(a.r - b.r) + Sqr(a.g - b.g) + Sqr(a.b - b.b);
    }
  }
  for (std::size_t x0 = 0; x0 < w; x0 += KStripColumns) {
    // The last strip may be narrower. For example, w 40 gives strips of 16, 16 and 8 columns.
    const std::size_t n = std::min<std::size_t>(KStripColumns, w - x0);
    for (std::size_t y = 0; y < h; ++y) {
      const TRiSumPixel *row = d.FPixels[y].data() + x0;
      for (std::size_t j = 0; j < n; ++j) q[j * h + y] = QuotientsOf(row[j]);
    }
    // Columns finish in increasing x, each from top to bottom, which is the plain loop's order, so
    // the floating-point sum comes out identical.
    for (std::size_t j = 0; j < n; ++j) {
      const TCellQuotients *col = q.data() + j * h;
      for (std::size_t y = 1; y < h; ++y) {
        const TCellQuotients &a = col[y - 1], &b = col[y];
        if (!a.ok || !b.ok) continue;
        ++pairs;
        sum = sum + Sqr(a.r - b.r) + Sqr(a.g - b.g) + Sqr(a.b - b.b);
      }
    }
  }
  if (pairs == 0) return std::nullopt;
  return sum / static_cast<double>(pairs);
}

}  // namespace

std::optional<double> TRiSumImagesData::FindSmoothCoef(const TRunMode &mode) const {
  // Both paths give the same value; the mode only picks the loop.
  if (mode.PlainKernels) return PlainSmoothCoef(*this);
  return FastSmoothCoef(*this);
}

double TRiSumImagesData::GetSmoothCoef(const TRunMode &mode) const {
  const std::optional<double> smooth = FindSmoothCoef(mode);
  if (!smooth) RaiseInvalidOp();  // 0 / 0
  return *smooth;
}

TWindowedBitmap32 TRiSumImagesData::GetAverageBitmap() const {
  // Truncated quotients keep only their low byte: no clamping here.
  return AveragePicture(
      *this,
      [](std::int64_t sum, std::int32_t count) -> std::uint32_t {
        // Example: sum 1000 over count 3 gives 333, whose low byte is 77.
        return static_cast<std::uint32_t>(WrapDiv(sum, count)) & 0xFF;
      },
      true);
}

TWindowedBitmap32 TRiSumImagesData::GetAverageBitmapWithColRecount(
    TStandardValuesRecountRecExt colrecount) const {
  return AveragePicture(
      *this,
      [&colrecount](std::int64_t sum, std::int32_t count) -> std::uint32_t {
        // The mean is taken in double, and the recount maps it to a byte.
        return colrecount.RecountToByte(static_cast<double>(sum) / static_cast<double>(count));
      },
      false);
}

void TRiSumImagesData::SetComparingWindowAsFullWindow() {
  // Spans every cell, 0..FWidth-1 by 0..FHeight-1; for an empty record, right and bottom are -1.
  FComparingWindow = Rect(0, 0, FWidth - 1, FHeight - 1);
}

// An output cell gets the sums of the box of radius smoothk around it, clipped to the record, but
// only when every box cell has the same count as the box's top-left cell; otherwise it stays a
// default cell. Its count becomes that count times the number of box cells, so sum / count is the
// box mean.
void TRiSumImagesData::AveSmooth(std::int32_t smoothk, TRiSumImagesData &res) const {
  if (!KORVI_CHECK(smoothk >= 0, "Negative smoothing size")) return;
  std::vector<TRiSumPixelRow> cells(static_cast<std::size_t>(FHeight),
                                    TRiSumPixelRow(static_cast<std::size_t>(FWidth)));
  const std::int64_t k = smoothk;
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const std::int32_t y0 = static_cast<std::int32_t>(std::max<std::int64_t>(y - k, 0));
    const std::int32_t y1 = static_cast<std::int32_t>(std::min<std::int64_t>(y + k, FHeight - 1));
    for (std::int32_t x = 0; x < FWidth; ++x) {
      const std::int32_t x0 = static_cast<std::int32_t>(std::max<std::int64_t>(x - k, 0));
      const std::int32_t x1 = static_cast<std::int32_t>(std::min<std::int64_t>(x + k, FWidth - 1));
      const std::int32_t c = FPixels[y0][x0].sumcount;
      TRiSumPixel s;
      bool same = true;
      for (std::int32_t by = y0; same && by <= y1; ++by)
        for (std::int32_t bx = x0; bx <= x1; ++bx) {
          const TRiSumPixel &p = FPixels[by][bx];
          if (p.sumcount != c) {
            // The break leaves only the inner loop; the outer loop stops because it tests same.
            same = false;
            break;
          }
          s.r = WrapAdd(s.r, p.r);
          s.g = WrapAdd(s.g, p.g);
          s.b = WrapAdd(s.b, p.b);
        }
      if (same) {
        // Example: smoothk 1 at cell (0, 0) clips the box to 2 x 2 = 4 cells, so a shared count of
        // 3 becomes 12.
        const std::int64_t boxcells = std::int64_t(y1 - y0 + 1) * (x1 - x0 + 1);
        s.sumcount = static_cast<std::int32_t>(static_cast<std::uint64_t>(c) *
                                               static_cast<std::uint64_t>(boxcells));
        cells[y][x] = s;
      }
    }
  }
  // Cells are built in their own buffer, so res may be this same record; FImagesCount, FSumQF and
  // FSumSmoothCoef of res are left as they were.
  res.FPixels = std::move(cells);
  res.FWidth = FWidth;
  res.FHeight = FHeight;
  res.FComparingWindow = FComparingWindow;
}

void TRiSumImagesData::_AssertNoNegativergbVals() const {
  // Only the three sums are checked, not the counts.
  for (const auto &row : FPixels)
    for (const auto &p : row) {
      (void)KORVI_CHECK(p.r >= 0, "");
      (void)KORVI_CHECK(p.g >= 0, "");
      (void)KORVI_CHECK(p.b >= 0, "");
    }
}
