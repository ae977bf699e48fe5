#include "fast_sum_cost.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "fast_sum_lanes.h"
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

// The largest sum and count a base cell may hold for the lanes: with a pixel put in,
// sums stay below 2^31, so that quotients truncate in 32 bits, and counts do not wrap.
constexpr std::int64_t KLanesMaxSum = (std::int64_t(1) << 31) - 256;
constexpr std::int32_t KLanesMaxCount = std::numeric_limits<std::int32_t>::max() - 1;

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
  // Each group keeps eight placed pictures; as many groups as the budget holds.
  const std::size_t cells = static_cast<std::size_t>(FWidth) * FHeight;
  const std::size_t spacebytes = cells * KSumLanes * sizeof(IntColor);
  FSpaceLimit = std::max<std::size_t>(KScratchBudget / std::max<std::size_t>(spacebytes, 1), 1);
  // The sums with the start picture taken out: every placement puts its picture back in.
  TScratch &base = *FScratch;
  base.Rows.resize(cells * 4);
  // In bands of rows over the pool.
  std::atomic<bool> exact{true};
  FPool.For(0, FHeight - 1, TSpread::Rows(FFrame.Mode, FWidth), [&](const TBand &band) {
    bool bandexact = true;
    for (std::int64_t y = band.First; y <= band.Last; ++y) {
      const TRiSumPixel *s = sumdata.FPixels[y].data();
      const IntColor *p = initialbitmap.fRows[y];
      double *to = base.Rows.data() + std::size_t(y) * FWidth * 4;
      for (std::int32_t x = 0; x < FWidth; ++x, to += 4) {
        TRiSumPixel cell = s[x];
        const IntColor c = p[x];
        if (c != CTranspIntCol) {
          cell.sumcount = WrapAdd32(cell.sumcount, -1);
          cell.r = WrapSub(cell.r, c & 0xFF);
          cell.g = WrapSub(cell.g, (c >> 8) & 0xFF);
          cell.b = WrapSub(cell.b, (c >> 16) & 0xFF);
        }
        bandexact = bandexact && cell.r >= 0 && cell.r < KLanesMaxSum && cell.g >= 0 &&
                    cell.g < KLanesMaxSum && cell.b >= 0 && cell.b < KLanesMaxSum &&
                    cell.sumcount >= 0 && cell.sumcount <= KLanesMaxCount;
        to[0] = static_cast<double>(cell.r);
        to[1] = static_cast<double>(cell.g);
        to[2] = static_cast<double>(cell.b);
        to[3] = static_cast<double>(cell.sumcount);
      }
    }
    if (!bandexact) exact = false;
  });
  FLanesExact = exact;
  FUsable = true;
}

TFastSumCost::~TFastSumCost() { GiveBackScratch(std::move(FScratch)); }

TFastSumCost::TKeptKey TFastSumCost::KeptKey(const TCoordRecountRec &c) {
  return {c.AddXInt, c.AddYInt, c.RotAngInt};
}

TSumLanesBase TFastSumCost::LanesBase() const {
  TSumLanesBase base;
  base.Rows = FScratch->Rows.data();
  base.Width = FWidth;
  base.Height = FHeight;
  base.X0 = FX0;
  base.X1 = FX1;
  base.Y0 = FY0;
  base.Y1 = FY1;
  return base;
}

void TFastSumCost::RowPass(std::size_t first, std::size_t count, TGroupSpace &space,
                           TSumLanesResult &res) {
  const std::size_t w = static_cast<std::size_t>(FWidth);
  const std::size_t h = static_cast<std::size_t>(FHeight);
  IntColor *pixels = space.Pixels.data();
  // Lane k's rows of a band, row by row; lanes left over draw nothing.
  auto rows = [&](std::size_t k) { return space.Rows.data() + k * w * KTurnedBlockRows; };
  for (std::size_t k = count; k < KSumLanes; ++k)
    std::fill_n(rows(k), w * KTurnedBlockRows, CTranspIntCol);
  auto view = [&](std::size_t k) -> const TPlacedFrameSampler::TView & {
    return FViews[FOrder[first + k]];
  };
  const TSumLanesBase base = LanesBase();
  res = TSumLanesResult{};
  // The lanes' placed pictures, sixteen rows at a time; each band's row pass runs while
  // it is fresh.
  for (std::size_t y0 = 0; y0 < h; y0 += KTurnedBlockRows) {
    const std::size_t n = std::min<std::size_t>(KTurnedBlockRows, h - y0);
    for (std::size_t k = 0; k < count; ++k) {
      if (FSampler.Rotated())
        WalkTurnedRows(FSampler.TurnedSource(),
                       FSampler.TurnedRows(view(k), static_cast<std::int32_t>(y0),
                                           static_cast<std::int32_t>(n), 0, FWidth - 1),
                       rows(k), static_cast<std::int64_t>(w));
      else
        for (std::size_t r = 0; r < n; ++r)
          FSampler.ReadRow(view(k), static_cast<std::int32_t>(y0 + r), 0, FWidth - 1,
                           rows(k) + r * w);
    }
    for (std::size_t r = 0; r < n; ++r) {
      const IntColor *lanerows[KSumLanes];
      for (std::size_t k = 0; k < KSumLanes; ++k) lanerows[k] = rows(k) + r * w;
      InterleaveLanes(lanerows, w, pixels + SumLanesPixel(w, 0, y0 + r));
    }
    SumLanesRows(base, pixels, static_cast<std::int32_t>(y0), static_cast<std::int32_t>(n), res);
  }
}

void TFastSumCost::TakeResult(std::size_t first, std::size_t count, const TSumLanesResult &res,
                              TParts *parts) {
  for (std::size_t k = 0; k < count; ++k) {
    // A sum of squares too large for a double to hold goes the plain way.
    if (!SquaredSumIsExact(res.Agreement[k])) continue;
    const std::size_t i = FOrder[first + k];
    TParts &p = parts[i];
    p.Agreement = AgreementFromSums(res.Agreement[k]);
    p.HasPairs = res.Pairs[k] != 0;
    p.Smooth = p.HasPairs ? res.Smooth[k] / static_cast<double>(res.Pairs[k]) : 0.0;
    FFast[i] = 1;
  }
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

void TFastSumCost::EvaluateSome(const TCoordRecountRec *placements, std::size_t count,
                                TParts *parts, std::size_t required) {
  FFast.assign(count, 0);
  FViews.resize(count);
  FOrder.clear();
  if (FLanesExact)
    for (std::size_t i = 0; i < count; ++i)
      if (FSampler.Prepare(placements[i], FViews[i])) FOrder.push_back(i);
  // Groups of at most eight, as even as they come; a group takes as long with one lane
  // busy as with eight, so there are no more groups than eight lanes each need.
  const std::size_t lanes = FOrder.size();
  const std::size_t groups = (lanes + KSumLanes - 1) / KSumLanes;
  if (groups == 0) return FinishByDrawing(placements, parts, required);
  auto first = [&](std::size_t g) { return g * lanes / groups; };
  auto size = [&](std::size_t g) { return first(g + 1) - first(g); };
  // Where every group can keep a space of its own, a group's row pass (which draws its
  // placed pictures) and its column pass are items of their own, taken in order by
  // whichever thread is free: with more groups than threads, the last ones are spread
  // out instead of one thread running a whole group while the others wait. Otherwise
  // each thread runs whole groups in a space of its own.
  const bool apart = groups <= FSpaceLimit;
  const std::size_t workers = static_cast<std::size_t>(std::max(FPool.AllWorkerCount(), 1));
  const std::size_t spaces = apart ? groups : std::min({groups, FSpaceLimit, workers});
  const std::size_t tasks = apart ? std::min(2 * groups, workers) : spaces;
  // Every space is made here, on the calling thread, so that a shortage of memory raises
  // before any thread starts (a row pass that failed would leave its column pass waiting).
  if (FScratch->Spaces.size() < spaces) FScratch->Spaces.resize(spaces);
  const std::size_t w = static_cast<std::size_t>(FWidth), h = static_cast<std::size_t>(FHeight);
  for (std::size_t i = 0; i < spaces; ++i) {
    TGroupSpace &space = FScratch->Spaces[i];
    space.Pixels.resize(
        SumLanesPixel(w, 0, (h + KSumLanesBand - 1) / KSumLanesBand * KSumLanesBand));
    space.Rows.resize(w * KTurnedBlockRows * KSumLanes);
  }
  FResults.assign(groups, TSumLanesResult{});
  std::unique_ptr<std::atomic<bool>[]> rowsdone(new std::atomic<bool>[groups]);
  for (std::size_t g = 0; g < groups; ++g) rowsdone[g] = false;
  const TSumLanesBase base = LanesBase();
  std::atomic<std::size_t> next{0};
  auto columnpass = [&](std::size_t g, const TGroupSpace &space) {
    SumLanesColumns(base, space.Pixels.data(), FResults[g]);
    TakeResult(first(g), size(g), FResults[g], parts);
  };
  auto run = [&](const TBand &band) {
    if (!apart) {
      TGroupSpace &space = FScratch->Spaces[static_cast<std::size_t>(band.Index)];
      for (std::size_t g = next++; g < groups; g = next++) {
        RowPass(first(g), size(g), space, FResults[g]);
        columnpass(g, space);
      }
      return;
    }
    for (std::size_t item = next++; item < 2 * groups; item = next++) {
      if (item < groups) {
        RowPass(first(item), size(item), FScratch->Spaces[item], FResults[item]);
        rowsdone[item].store(true, std::memory_order_release);
        continue;
      }
      // A column pass is taken only after its row pass was, by a thread that runs it.
      const std::size_t g = item - groups;
      while (!rowsdone[g].load(std::memory_order_acquire)) std::this_thread::yield();
      columnpass(g, FScratch->Spaces[g]);
    }
  };
  // Each task is whole evaluations, so every thread is asked.
  FPool.For(0, static_cast<std::int64_t>(tasks) - 1, TSpread::WholeUnits(FFrame.Mode), run);
  FinishByDrawing(placements, parts, required);
}

void TFastSumCost::FinishByDrawing(const TCoordRecountRec *placements, TParts *parts,
                                   std::size_t required) {
  // What the lanes could not take and is needed goes the plain way, on this thread.
  for (std::size_t i = 0; i < required; ++i)
    if (!FFast[i]) EvaluateByDrawing(placements[i], parts[i]);
}

bool TFastSumCost::TakeKept(const TCoordRecountRec &placement, TParts &parts) const {
  const auto k = FKept.find(KeptKey(placement));
  if (k == FKept.end() || !(k->second.first == placement)) return false;
  parts = k->second.second;
  return true;
}

void TFastSumCost::EvaluateParts(const TCoordRecountRec *placements, std::int32_t count,
                                 TParts *parts, const std::vector<TCoordRecountRec> &ahead) {
  if (count <= 0) return;
  // What an earlier call evaluated ahead is taken as it is; the rest is evaluated, and
  // with it what may come next, which the lanes' idle threads take at little cost.
  FBatch.clear();
  FWhere.clear();
  for (std::int32_t i = 0; i < count; ++i)
    if (!TakeKept(placements[i], parts[i])) {
      FBatch.push_back(placements[i]);
      FWhere.push_back(static_cast<std::size_t>(i));
    }
  if (FBatch.empty()) return;
  const std::size_t required = FBatch.size();
  TParts kept;
  for (const TCoordRecountRec &c : ahead)
    if (!TakeKept(c, kept)) FBatch.push_back(c);
  FBatchParts.assign(FBatch.size(), TParts{});
  EvaluateSome(FBatch.data(), FBatch.size(), FBatchParts.data(), required);
  for (std::size_t j = 0; j < required; ++j) parts[FWhere[j]] = FBatchParts[j];
  for (std::size_t j = required; j < FBatch.size(); ++j)
    if (FFast[j]) FKept[KeptKey(FBatch[j])] = {FBatch[j], FBatchParts[j]};
}

double TFastSumCost::Cost(const TParts &parts) const {
  if (!parts.HasPairs) RaiseInvalidOp();  // 0 / 0
  return parts.Agreement - FContrastCoef * parts.Smooth;
}

void TFastSumCost::Evaluate(const TCoordRecountRec *placements, std::int32_t count, double *costs,
                            const std::vector<TCoordRecountRec> &ahead) {
  if (count <= 0) return;
  FParts.resize(static_cast<std::size_t>(count));
  EvaluateParts(placements, count, FParts.data(), ahead);
  for (std::int32_t i = 0; i < count; ++i) costs[i] = Cost(FParts[i]);
}
