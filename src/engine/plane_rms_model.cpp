/*
 * Holds a grid of per-pixel colour sample lists, fills it from a picture, exports it back, scores
 * a picture against it, and aligns a prepared frame to it by minimising that score.
 * SetSizeAndDataLen shapes the grid and keeps FWidth, FHeight and FColorDataLen in step with
 * FRGBArr; Free and AssignBitmap go through it. AssignBitmap, ExportToBitmap and
 * GetAgreementWithBitmap all use only sample 0 of a cell. A picture assigned and then compared
 * with itself therefore scores 0 when it has any pixel with data. OptimizeRecountRec redraws the
 * frame for every cost evaluation and hands the recounted picture to GetAgreementWithBitmap.
 */
#include "plane_rms_model.h"

#include <algorithm>

#include "assert_hook.h"
#include "engine_host.h"
#include "korvi_error.h"
#include "pixel.h"

namespace {

// Every cell carries three sample arrays, so the model is held to the canvas limit and
// its samples to a few gigabytes.
constexpr std::int64_t KMaxModelSamples = std::int64_t(1) << 31;

// ExportToBitmap and GetAgreementWithBitmap both call this before indexing sample 0, so neither
// reads an empty vector.
bool HasSample(const TColorDataRec &c) {
  // A count without samples (the length was cut to 0 afterwards) cannot be read.
  return c.ImagesCount != 0 && !c.r.empty() && !c.g.empty() && !c.b.empty();
}

}  // namespace

void TColorDataRec::SetLen(std::int32_t newlen) {
  // Checked before the cast, because a negative count converted to size_t would request an
  // enormous length.
  if (newlen < 0) throw EKorviError("Invalid colour sample count");
  r.resize(static_cast<std::size_t>(newlen), 0);
  g.resize(static_cast<std::size_t>(newlen), 0);
  b.resize(static_cast<std::size_t>(newlen), 0);
}

// Drops the cells but keeps the outer vector's capacity; Free also releases that.
void TRiPlaneRMSModel::Init() {
  FRGBArr.clear();
  FWidth = 0;
  FHeight = 0;
  FColorDataLen = 0;
}

void TRiPlaneRMSModel::SetSizeAndDataLen(std::int32_t newwidth, std::int32_t newheight,
                                         std::int32_t newlen) {
  if (newwidth < 0 || newheight < 0 || newlen < 0) throw EKorviError("Invalid model size");
  // Taken in 64 bits so the cell count cannot wrap. Example: 1000 x 1000 cells with newlen 3000
  // gives 3e9 samples, above 2^31, so the model is refused.
  const std::int64_t cells = std::int64_t(newwidth) * newheight;
  if (cells > KMaxCanvasPixels || cells * newlen > KMaxModelSamples)
    throw EKorviError("The model is too large");
  // Rows and cells that already exist keep their contents; rows added here start empty and get
  // newwidth cells in the loop below.
  FRGBArr.resize(static_cast<std::size_t>(newheight));
  for (auto &row : FRGBArr) {
    row.resize(static_cast<std::size_t>(newwidth));
    for (TColorDataRec &c : row) c.SetLen(newlen);
  }
  // The size fields are stored only after every row has been resized.
  FColorDataLen = newlen;
  FWidth = newwidth;
  FHeight = newheight;
}

void TRiPlaneRMSModel::Free() {
  // Sizing to 0 x 0 empties FRGBArr; shrink_to_fit then asks the vector to give back its buffer.
  SetSizeAndDataLen(0, 0, 0);
  FRGBArr.shrink_to_fit();
}

void TRiPlaneRMSModel::AssignBitmap(const TBitmap32 &bitmap) {
  SetSizeAndDataLen(bitmap.Width(), bitmap.Height(), 1);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const IntColor *src = bitmap.fRows[y];
    for (std::int32_t x = 0; x < FWidth; ++x) {
      TColorDataRec &c = FRGBArr[y][x];
      const IntColor p = src[x];
      if (p == CTranspIntCol) {
        c.ImagesCount = 0;
        continue;
      }
      c.ImagesCount = 1;
      // Pixel byte 0 goes to r, byte 1 to g and byte 2 to b; byte 3 is dropped. For example,
      // 0x00332211 gives r 0x11, g 0x22 and b 0x33.
      c.r[0] = static_cast<std::uint8_t>(p & 0xFF);
      c.g[0] = static_cast<std::uint8_t>((p >> 8) & 0xFF);
      c.b[0] = static_cast<std::uint8_t>((p >> 16) & 0xFF);
    }
  }
}

std::unique_ptr<TBitmap32> TRiPlaneRMSModel::ExportToBitmap() const {
  auto res = std::make_unique<TBitmap32>();
  res->SetSize(FWidth, FHeight);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    IntColor *dst = res->fRows[y];
    for (std::int32_t x = 0; x < FWidth; ++x) {
      const TColorDataRec &c = FRGBArr[y][x];
      // Rebuilds the same byte order with byte 3 left at 0, so a pixel whose byte 3 was not 0 does
      // not come back unchanged.
      dst[x] = HasSample(c) ? IntColor(c.r[0]) | (IntColor(c.g[0]) << 8) | (IntColor(c.b[0]) << 16)
                            : CTranspIntCol;
    }
  }
  return res;
}

double TRiPlaneRMSModel::GetAgreementWithBitmap(const TBitmap32 &bitmap) const {
  // The picture is meant to cover the model; a smaller one is reported and compared
  // over the shared area only, never read beyond its edge.
  KORVI_CHECK(bitmap.Width() >= FWidth && bitmap.Height() >= FHeight,
              "The picture is smaller than the model");
  const std::int32_t w = std::min(FWidth, bitmap.Width());
  const std::int32_t h = std::min(FHeight, bitmap.Height());
  double sum = 0.0;
  std::int64_t count = 0;
  for (std::int32_t y = 0; y < h; ++y) {
    const IntColor *src = bitmap.fRows[y];
    for (std::int32_t x = 0; x < w; ++x) {
      const IntColor p = src[x];
      const TColorDataRec &c = FRGBArr[y][x];
      if (p == CTranspIntCol || !HasSample(c)) continue;
      // Each difference lies in -255..255, so one square is at most 65025 and the three together
      // at most 195075, well inside 32 bits.
      const std::int32_t dr = std::int32_t(p & 0xFF) - c.r[0];
      const std::int32_t dg = std::int32_t((p >> 8) & 0xFF) - c.g[0];
      const std::int32_t db = std::int32_t((p >> 16) & 0xFF) - c.b[0];
      sum = sum + double(dr * dr + dg * dg + db * db);
      ++count;
    }
  }
  // The cost lambda below calls this once per evaluation, so the host's messages are handled
  // throughout a search.
  if (MainForm) MainForm->ProcessMessages();
  // A huge value rather than 0, so a placement where no pixel with data overlaps scores as the
  // worst, not the best.
  if (count == 0) return 1e50;
  return sum / double(count);
}

TOptimizeStats OptimizeRecountRec(TImageDataForRms &imdat, const TRiPlaneRMSModel &modelforfit,
                                  bool bigopt) {
  // The frame is redrawn before each score, so the score always reflects the frame's current
  // placement. The model is captured by reference and must stay alive for the whole search.
  auto cost = [&modelforfit](TImageDataForRms &d) {
    d.RedrawBitmap();
    return modelforfit.GetAgreementWithBitmap(d.RecountedBitmap());
  };
  auto run = [&](std::int32_t row, std::int32_t initstep, std::int32_t minstep) {
    TOptimizeParams p;
    p.optshiftsbase = row;
    p.initstep = initstep;
    p.minstep = minstep;
    p.maxiterations = 1000;
    p.withrotation = false;
    imdat.RedrawBitmap();
    return DoOptimize(imdat, p, cost);
  };
  if (!bigopt) return run(1, 16, 1);
  TOptimizeStats coarse = run(3, 16, 4);
  const TOptimizeStats fine = run(1, 32, 1);
  // The two runs' stats are merged: iterations and cost counts add up, and hitlimit is set if
  // either run reached its limit.
  coarse.iterations += fine.iterations;
  coarse.costcount += fine.costcount;
  coarse.hitlimit = coarse.hitlimit || fine.hitlimit;
  return coarse;
}
