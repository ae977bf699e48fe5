#include "fast_sum_cost.h"

#include <algorithm>

#include "korvi_error.h"
#include "squared_differences.h"

namespace {

// Sums and counts wrap as the plain record's do.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int32_t WrapAdd32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int64_t WrapDiv(std::int64_t a, std::int64_t d) {
  if (d == -1) return WrapSub(0, a);
  return a / d;
}

inline double Sqr(double v) { return v * v; }

// A sum below 2^52 in size converts to a double exactly, and the double quotient by a
// positive count then never crosses an integer that the exact quotient does not reach
// (its rounding error stays below half of 1 / count), so truncating it gives the
// integer quotient.
constexpr std::int64_t KSmallSum = std::int64_t(1) << 52;
inline bool Small(std::int64_t v) { return v > -KSmallSum && v < KSmallSum; }

// One cell of the working sums: the base cell with the placed pixel put in.
inline TRiSumPixel WithPixel(TRiSumPixel cell, IntColor p) {
  if (p != CTranspIntCol) {
    cell.sumcount = WrapAdd32(cell.sumcount, 1);
    cell.r = WrapAdd(cell.r, p & 0xFF);
    cell.g = WrapAdd(cell.g, (p >> 8) & 0xFF);
    cell.b = WrapAdd(cell.b, (p >> 16) & 0xFF);
  }
  return cell;
}

struct TQuotients {
  double r, g, b;
};

// The smoothness's per-cell quotients, written as it writes them.
inline TQuotients QuotientsOf(const TRiSumPixel &cell) {
  const double pc = cell.sumcount;
  return {cell.r / pc, cell.g / pc, cell.b / pc};
}

// The average picture's pixel: the low byte of each truncated quotient.
inline IntColor AveragePixel(const TRiSumPixel &cell, const TQuotients &q) {
  if (cell.sumcount == 0) return CTranspIntCol;
  if (cell.sumcount > 0 && Small(cell.r) && Small(cell.g) && Small(cell.b))
    return (static_cast<std::uint32_t>(static_cast<std::int64_t>(q.r)) & 0xFF) |
           ((static_cast<std::uint32_t>(static_cast<std::int64_t>(q.g)) & 0xFF) << 8) |
           ((static_cast<std::uint32_t>(static_cast<std::int64_t>(q.b)) & 0xFF) << 16);
  return (static_cast<std::uint32_t>(WrapDiv(cell.r, cell.sumcount)) & 0xFF) |
         ((static_cast<std::uint32_t>(WrapDiv(cell.g, cell.sumcount)) & 0xFF) << 8) |
         ((static_cast<std::uint32_t>(WrapDiv(cell.b, cell.sumcount)) & 0xFF) << 16);
}

}  // namespace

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

  // The sums with the start picture taken out: every placement puts its picture back in.
  FBase.resize(static_cast<std::size_t>(FWidth) * FHeight);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const TRiSumPixel *s = sumdata.FPixels[y].data();
    const IntColor *p = initialbitmap.fRows[y];
    TRiSumPixel *d = FBase.data() + std::size_t(y) * FWidth;
    for (std::int32_t x = 0; x < FWidth; ++x) {
      TRiSumPixel cell = s[x];
      const IntColor c = p[x];
      if (c != CTranspIntCol) {
        cell.sumcount = WrapAdd32(cell.sumcount, -1);
        cell.r = WrapSub(cell.r, c & 0xFF);
        cell.g = WrapSub(cell.g, (c >> 8) & 0xFF);
        cell.b = WrapSub(cell.b, (c >> 16) & 0xFF);
      }
      d[x] = cell;
    }
  }
  FLaneCount = pool.WorkerCount();
  FLanes.resize(static_cast<std::size_t>(FLaneCount));
  FUsable = true;
}

bool TFastSumCost::EvaluateOne(const TCoordRecountRec &placement, TLane &lane, TParts &parts) {
  TPlacedFrameSampler::TView view;
  if (!FSampler.Prepare(placement, view)) return false;
  const std::size_t w = static_cast<std::size_t>(FWidth);
  lane.Placed.resize(w * static_cast<std::size_t>(FHeight));
  lane.Average.resize(w);
  lane.R.resize(w);
  lane.G.resize(w);
  lane.B.resize(w);
  lane.Ok.resize(w);

  TSquaredDiffSum agreement;
  double sum = 0.0;
  std::int64_t pairs = 0;
  // Row by row: the cells, the average row and its agreement, the pairs along the row.
  for (std::int32_t y = 0; y < FHeight; ++y) {
    IntColor *placed = lane.Placed.data() + std::size_t(y) * w;
    FSampler.ReadRow(view, y, 0, FWidth - 1, placed);
    const TRiSumPixel *base = FBase.data() + std::size_t(y) * w;
    for (std::size_t x = 0; x < w; ++x) {
      const TRiSumPixel cell = WithPixel(base[x], placed[x]);
      const TQuotients q = QuotientsOf(cell);
      lane.Average[x] = AveragePixel(cell, q);
      lane.R[x] = q.r;
      lane.G[x] = q.g;
      lane.B[x] = q.b;
      lane.Ok[x] = cell.sumcount > 0;
    }
    if (y >= FY0 && y <= FY1 && FX1 >= FX0)
      AddSquaredDifferences(lane.Average.data() + FX0, placed + FX0, std::int64_t(FX1) - FX0 + 1,
                            agreement);
    for (std::size_t x = 1; x < w; ++x) {
      if (!lane.Ok[x - 1] || !lane.Ok[x]) continue;
      ++pairs;
      sum = sum + Sqr(lane.R[x - 1] - lane.R[x]) + Sqr(lane.G[x - 1] - lane.G[x]) +
            Sqr(lane.B[x - 1] - lane.B[x]);
    }
  }
  // Then column by column, top to bottom, as the smoothness adds its vertical pairs.
  for (std::size_t x = 0; x < w; ++x) {
    TRiSumPixel above = WithPixel(FBase[x], lane.Placed[x]);
    TQuotients qa = QuotientsOf(above);
    for (std::int32_t y = 1; y < FHeight; ++y) {
      const std::size_t i = std::size_t(y) * w + x;
      const TRiSumPixel below = WithPixel(FBase[i], lane.Placed[i]);
      const TQuotients qb = QuotientsOf(below);
      if (above.sumcount > 0 && below.sumcount > 0) {
        ++pairs;
        sum = sum + Sqr(qa.r - qb.r) + Sqr(qa.g - qb.g) + Sqr(qa.b - qb.b);
      }
      above = below;
      qa = qb;
    }
  }

  if (!SquaredSumIsExact(agreement)) return false;
  parts.Agreement = AgreementFromSums(agreement);
  parts.HasPairs = pairs != 0;
  parts.Smooth = parts.HasPairs ? sum / static_cast<double>(pairs) : 0.0;
  return true;
}

void TFastSumCost::EvaluateByDrawing(const TCoordRecountRec &placement, TParts &parts) {
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmap32>();
    FCanvas->SetSize(FFrame.GetRecountedBitmapWidth(), FFrame.GetRecountedBitmapHeight());
  }
  DrawPlacedPicture(*FFrame.SourceBitmap, placement, *FCanvas);
  TRiSumImagesData work;
  work.Init();
  work.Assign(FSums);
  work.SubstractBitmap(FInitial);
  work.AddBitmap(*FCanvas);
  TWindowedBitmap32 avg = work.GetAverageBitmap();
  parts.Agreement = avg.GetRMSAgreementWithOtherBitmap(*FCanvas);
  avg.Finalize();
  try {
    parts.Smooth = work.GetSmoothCoef();
    parts.HasPairs = true;
  } catch (const EMathError &) {
    parts.Smooth = 0.0;
    parts.HasPairs = false;
  }
}

void TFastSumCost::EvaluateParts(const TCoordRecountRec *placements, std::int32_t count,
                                 TParts *parts) {
  if (count <= 0) return;
  FFast.assign(static_cast<std::size_t>(count), 0);
  const std::int32_t lanes = std::min(count, FLaneCount);
  auto run = [&](std::int64_t lane, std::int32_t) {
    for (std::int32_t i = static_cast<std::int32_t>(lane); i < count; i += lanes)
      FFast[i] = EvaluateOne(placements[i], FLanes[static_cast<std::size_t>(lane)], parts[i]);
  };
  if (lanes == 1)
    run(0, 0);
  else
    FPool.Run(lanes, run);
  // What the fast pass could not take goes the plain way, on this thread.
  for (std::int32_t i = 0; i < count; ++i)
    if (!FFast[i]) EvaluateByDrawing(placements[i], parts[i]);
}

double TFastSumCost::Cost(const TParts &parts) const {
  if (!parts.HasPairs) RaiseInvalidOp();  // 0 / 0
  return parts.Agreement - FContrastCoef * parts.Smooth;
}

void TFastSumCost::Evaluate(const TCoordRecountRec *placements, std::int32_t count,
                            double *costs) {
  if (count <= 0) return;
  FParts.resize(static_cast<std::size_t>(count));
  EvaluateParts(placements, count, FParts.data());
  for (std::int32_t i = 0; i < count; ++i) costs[i] = Cost(FParts[i]);
}
