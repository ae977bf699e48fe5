#include "fast_sum_cost.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "fast_sum_cells.h"
#include "korvi_error.h"
#include "squared_differences.h"

namespace {

// Sums and counts wrap as the plain record's do.
inline std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int32_t WrapAdd32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline double Sqr(double v) { return v * v; }

// The most the lanes' scratch space may take.
constexpr std::size_t KScratchBudget = std::size_t(512) << 20;

std::mutex GScratchMutex;

}  // namespace

std::unique_ptr<TFastSumCost::TScratch> &TFastSumCost::KeptScratch() {
  static std::unique_ptr<TScratch> kept;
  return kept;
}

std::unique_ptr<TFastSumCost::TScratch> TFastSumCost::TakeScratch() {
  std::lock_guard<std::mutex> lock(GScratchMutex);
  if (KeptScratch()) return std::move(KeptScratch());
  return std::make_unique<TScratch>();
}

void TFastSumCost::GiveBackScratch(std::unique_ptr<TScratch> scratch) {
  if (!scratch) return;
  std::lock_guard<std::mutex> lock(GScratchMutex);
  KeptScratch() = std::move(scratch);
}

TFastSumCost::TFastSumCost(const TImageDataForRms &imdat, const TRiSumImagesData &sumdata,
                           const TBitmap32 &initialbitmap, double contrastcoef, TWorkPool &pool)
    : FFrame(imdat),
      FSums(sumdata),
      FInitial(initialbitmap),
      FContrastCoef(contrastcoef),
      FPool(pool),
      FSampler(imdat) {
  FWidth = sumdata.FWidth;
  FHeight = sumdata.FHeight;
  if (!FSampler.Usable() || FWidth <= 0 || FHeight <= 0) return;
  // The plain path takes the pictures cell for cell; anything smaller goes that way.
  if (FSampler.CanvasWidth() < FWidth || FSampler.CanvasHeight() < FHeight ||
      initialbitmap.FWidth < FWidth || initialbitmap.FHeight < FHeight ||
      sumdata.FPixels.size() < static_cast<std::size_t>(FHeight))
    return;
  for (std::int32_t y = 0; y < FHeight; ++y)
    if (sumdata.FPixels[y].size() < static_cast<std::size_t>(FWidth)) return;

  const TRect &r = sumdata.FComparingWindow;
  FX0 = std::max<std::int32_t>(r.Left, 0);
  FY0 = std::max<std::int32_t>(r.Top, 0);
  FX1 = std::min({r.Right, FWidth - 1, FSampler.CanvasWidth() - 1});
  FY1 = std::min({r.Bottom, FHeight - 1, FSampler.CanvasHeight() - 1});

  FScratch = TakeScratch();
  // Each lane keeps the placed picture and the quotients of two placements; as many
  // lanes as threads, within the budget.
  const std::size_t cells = static_cast<std::size_t>(FWidth) * FHeight;
  const std::size_t lanebytes = 2 * cells * (sizeof(IntColor) + 3 * sizeof(double) + 1);
  FLaneCount = static_cast<std::int32_t>(std::clamp<std::size_t>(
      KScratchBudget / std::max<std::size_t>(lanebytes, 1), 1, std::size_t(pool.AllWorkerCount())));
  if (FScratch->Lanes.size() < static_cast<std::size_t>(FLaneCount))
    FScratch->Lanes.resize(static_cast<std::size_t>(FLaneCount));
  // The sums with the start picture taken out: every placement puts its picture back in.
  std::vector<std::int64_t> &FBaseR = FScratch->BaseR, &FBaseG = FScratch->BaseG,
                            &FBaseB = FScratch->BaseB;
  std::vector<std::int32_t> &FBaseCount = FScratch->BaseCount;
  FBaseR.resize(cells);
  FBaseG.resize(cells);
  FBaseB.resize(cells);
  FBaseCount.resize(cells);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const TRiSumPixel *s = sumdata.FPixels[y].data();
    const IntColor *p = initialbitmap.fRows[y];
    const std::size_t row = std::size_t(y) * FWidth;
    for (std::int32_t x = 0; x < FWidth; ++x) {
      TRiSumPixel cell = s[x];
      const IntColor c = p[x];
      if (c != CTranspIntCol) {
        cell.sumcount = WrapAdd32(cell.sumcount, -1);
        cell.r = WrapSub(cell.r, c & 0xFF);
        cell.g = WrapSub(cell.g, (c >> 8) & 0xFF);
        cell.b = WrapSub(cell.b, (c >> 16) & 0xFF);
      }
      FBaseR[row + x] = cell.r;
      FBaseG[row + x] = cell.g;
      FBaseB[row + x] = cell.b;
      FBaseCount[row + x] = cell.sumcount;
    }
  }
  FUsable = true;
}

TFastSumCost::~TFastSumCost() { GiveBackScratch(std::move(FScratch)); }

namespace {

// Columns per strip of the stored quotients.
constexpr std::size_t KStripColumns = 16;

// Where cell (x, y) of a w x h grid lies in the strip-by-strip order.
inline std::size_t StripIndex(std::size_t x, std::size_t y, std::size_t h) {
  return (x / KStripColumns) * KStripColumns * h + y * KStripColumns + x % KStripColumns;
}

// Adds the pair (a, b) of one placement's quotients to its smoothness sum, the three
// squares one at a time, when both cells have data.
inline void AddPair(const double *qr, const double *qg, const double *qb, const std::uint8_t *ok,
                    std::size_t a, std::size_t b, double &sum, std::int64_t &pairs) {
  if (!ok[a] || !ok[b]) return;
  ++pairs;
  sum = sum + Sqr(qr[a] - qr[b]) + Sqr(qg[a] - qg[b]) + Sqr(qb[a] - qb[b]);
}

}  // namespace

bool TFastSumCost::EvaluateGroup(const TCoordRecountRec *const *placements, std::int32_t count,
                                 TLane &lane, TParts *const *parts) {
  TPlacedFrameSampler::TView views[2];
  for (std::int32_t k = 0; k < count; ++k)
    if (!FSampler.Prepare(*placements[k], views[k])) return false;
  const std::size_t w = static_cast<std::size_t>(FWidth);
  const std::size_t h = static_cast<std::size_t>(FHeight);
  const std::size_t stored = (w + KStripColumns - 1) / KStripColumns * KStripColumns * h;
  for (std::int32_t k = 0; k < count; ++k) {
    TSlot &slot = lane.Slots[k];
    slot.Placed.resize(w);
    if (FSampler.Rotated()) slot.Turned.resize(w * KTurnedBlockRows);
    slot.Average.resize(w);
    slot.R.resize(stored);
    slot.G.resize(stored);
    slot.B.resize(stored);
    slot.Ok.resize(stored);
  }
  const TScratch &base = *FScratch;
  TSquaredDiffSum agreement[2];
  double sum[2] = {0.0, 0.0};
  std::int64_t pairs[2] = {0, 0};

  // Row by row: the cells of the working sums with their quotients and average pixels,
  // the agreement of the average row, and the pairs along the row in order.
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row = y * w;
    for (std::int32_t k = 0; k < count; ++k) {
      TSlot &slot = lane.Slots[k];
      IntColor *placed = slot.Placed.data();
      if (FSampler.Rotated()) {
        // Turned rows are walked sixteen at a time, then taken out one by one.
        const std::size_t r = y % KTurnedBlockRows;
        if (r == 0)
          WalkTurnedBlock(FSampler.TurnedSource(),
                          FSampler.TurnedRows(views[k], static_cast<std::int32_t>(y),
                                              static_cast<std::int32_t>(
                                                  std::min<std::size_t>(KTurnedBlockRows, h - y)),
                                              0, FWidth - 1),
                          slot.Turned.data());
        const IntColor *turned = slot.Turned.data() + r;
        for (std::size_t x = 0; x < w; ++x) placed[x] = turned[x * KTurnedBlockRows];
      } else {
        FSampler.ReadRow(views[k], static_cast<std::int32_t>(y), 0, FWidth - 1, placed);
      }
      for (std::size_t x0 = 0; x0 < w; x0 += KStripColumns) {
        const std::size_t n = std::min(KStripColumns, w - x0), o = StripIndex(x0, y, h);
        SumCells({base.BaseR.data() + row + x0, base.BaseG.data() + row + x0,
                  base.BaseB.data() + row + x0, base.BaseCount.data() + row + x0, placed + x0},
                 n,
                 {slot.R.data() + o, slot.G.data() + o, slot.B.data() + o, slot.Ok.data() + o,
                  slot.Average.data() + x0});
      }
      if (static_cast<std::int64_t>(y) >= FY0 && static_cast<std::int64_t>(y) <= FY1 && FX1 >= FX0)
        AddSquaredDifferences(slot.Average.data() + FX0, placed + FX0, std::int64_t(FX1) - FX0 + 1,
                              agreement[k]);
    }
    const TSlot &s0 = lane.Slots[0], &s1 = lane.Slots[count - 1];
    for (std::size_t x = 1; x < w; ++x) {
      const std::size_t a = StripIndex(x - 1, y, h), b = StripIndex(x, y, h);
      AddPair(s0.R.data(), s0.G.data(), s0.B.data(), s0.Ok.data(), a, b, sum[0], pairs[0]);
      if (count == 2)
        AddPair(s1.R.data(), s1.G.data(), s1.B.data(), s1.Ok.data(), a, b, sum[1], pairs[1]);
    }
  }
  // Then column by column, top to bottom, as the smoothness adds its vertical pairs.
  const TSlot &s0 = lane.Slots[0], &s1 = lane.Slots[count - 1];
  for (std::size_t x = 0; x < w; ++x) {
    for (std::size_t y = 1; y < h; ++y) {
      const std::size_t a = StripIndex(x, y - 1, h), b = a + KStripColumns;
      AddPair(s0.R.data(), s0.G.data(), s0.B.data(), s0.Ok.data(), a, b, sum[0], pairs[0]);
      if (count == 2)
        AddPair(s1.R.data(), s1.G.data(), s1.B.data(), s1.Ok.data(), a, b, sum[1], pairs[1]);
    }
  }

  for (std::int32_t k = 0; k < count; ++k)
    if (!SquaredSumIsExact(agreement[k])) return false;
  for (std::int32_t k = 0; k < count; ++k) {
    TParts &p = *parts[k];
    p.Agreement = AgreementFromSums(agreement[k]);
    p.HasPairs = pairs[k] != 0;
    p.Smooth = p.HasPairs ? sum[k] / static_cast<double>(pairs[k]) : 0.0;
  }
  return true;
}

void TFastSumCost::EvaluateByDrawing(const TCoordRecountRec &placement, TParts &parts) {
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmap32>();
    FCanvas->SetSize(FFrame.GetRecountedBitmapWidth(), FFrame.GetRecountedBitmapHeight());
  }
  DrawPlacedPicture(*FFrame.SourceBitmap, placement, *FCanvas, FFrame.Mode);
  TRiSumImagesData work;
  work.Assign(FSums);
  work.SubstractBitmap(FInitial);
  work.AddBitmap(*FCanvas);
  parts.Agreement = work.GetAverageBitmap().GetRMSAgreementWithOtherBitmap(*FCanvas, FFrame.Mode);
  const std::optional<double> smooth = work.FindSmoothCoef(FFrame.Mode);
  parts.HasPairs = smooth.has_value();
  parts.Smooth = smooth.value_or(0.0);
}

void TFastSumCost::EvaluateParts(const TCoordRecountRec *placements, std::int32_t count,
                                 TParts *parts) {
  if (count <= 0) return;
  FFast.assign(static_cast<std::size_t>(count), 0);
  // One placement per thread while there are threads enough, else two: with one more
  // placement than threads, two of them share a thread instead of waiting for a second
  // round.
  const std::int32_t lanes = FLaneCount;
  const std::int32_t groups = count <= lanes ? count : std::max(lanes, (count + 1) / 2);
  const std::int32_t doubles = count - groups;  // groups of two come first
  const std::int32_t tasks = std::min(groups, lanes);
  // Task t works in lane t on the groups t, t + tasks, ...
  auto run = [&](const TBand &band) {
    const std::int64_t task = band.Index;
    for (std::int32_t g = static_cast<std::int32_t>(task); g < groups; g += tasks) {
      const std::int32_t first = g < doubles ? 2 * g : doubles + g;
      const std::int32_t n = g < doubles ? 2 : 1;
      const TCoordRecountRec *ps[2] = {&placements[first], &placements[first + n - 1]};
      TParts *pp[2] = {&parts[first], &parts[first + n - 1]};
      const bool ok = EvaluateGroup(ps, n, FScratch->Lanes[static_cast<std::size_t>(task)], pp);
      for (std::int32_t k = 0; k < n; ++k) FFast[first + k] = ok;
    }
  };
  // Each task is whole evaluations, so every thread is asked.
  FPool.For(0, tasks - 1, TSpread::WholeUnits(FFrame.Mode), run);
  // What the fast pass could not take goes the plain way, on this thread.
  for (std::int32_t i = 0; i < count; ++i)
    if (!FFast[i]) EvaluateByDrawing(placements[i], parts[i]);
}

double TFastSumCost::Cost(const TParts &parts) const {
  if (!parts.HasPairs) RaiseInvalidOp();  // 0 / 0
  return parts.Agreement - FContrastCoef * parts.Smooth;
}

void TFastSumCost::Evaluate(const TCoordRecountRec *placements, std::int32_t count, double *costs) {
  if (count <= 0) return;
  FParts.resize(static_cast<std::size_t>(count));
  EvaluateParts(placements, count, FParts.data());
  for (std::int32_t i = 0; i < count; ++i) costs[i] = Cost(FParts[i]);
}
