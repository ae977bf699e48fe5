#include "fast_template_cost.h"

#include <algorithm>

namespace {

// Below this many compared pixels (over all placements of a call) the work stays on the
// calling thread: waking the pool would cost more than it saves.
constexpr std::int64_t KParallelPixels = std::int64_t(1) << 16;
// From this many compared pixels on a call is long enough to take one more worker than
// the pool's ordinary calls do.
constexpr std::int64_t KLongCallPixels = std::int64_t(1) << 23;
// Bands per worker: more bands than workers even out bands that take longer.
constexpr std::int64_t KBandsPerWorker = 4;
// With rotation and a cutoff, the blocks of rows are evaluated in rounds that end at
// these fractions (in 1/16) of the blocks; after each round the placements that can no
// longer come below the cutoff stop.
constexpr std::int64_t KTurnedRoundEnds[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16};

}  // namespace

TFastTemplateCost::TFastTemplateCost(const TImageDataForRms &imdat, const TWindowedBitmap32 &templ,
                                     TWorkPool &pool)
    : FFrame(imdat), FTemplate(templ), FPool(pool), FSampler(imdat) {
  if (!FSampler.Usable() || !templ.bitmap) return;
  const TBitmap32 &t = *templ.bitmap;
  const TRect &r = templ.comparerect;
  FX0 = std::max<std::int32_t>(r.Left, 0);
  FY0 = std::max<std::int32_t>(r.Top, 0);
  FX1 = std::min({r.Right, t.FWidth - 1, FSampler.CanvasWidth() - 1});
  FY1 = std::min({r.Bottom, t.FHeight - 1, FSampler.CanvasHeight() - 1});
  if (FSampler.Rotated() && FY1 >= FY0 && FX1 >= FX0) {
    const std::int64_t rows = std::int64_t(FY1) - FY0 + 1, width = std::int64_t(FX1) - FX0 + 1;
    const std::int64_t blocks = (rows + KTurnedBlockRows - 1) / KTurnedBlockRows;
    FColumns.resize(static_cast<std::size_t>(blocks * width * KTurnedBlockRows));
    // Columns in which no row of a block holds data add nothing: the walks read only
    // between the first and the last column that does.
    FBlockColumns.assign(static_cast<std::size_t>(blocks), {0, -1});
    ForRowBands(blocks, width * KTurnedBlockRows, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t b = first; b <= last; ++b) {
        IntColor *c = FColumns.data() + b * width * KTurnedBlockRows;
        for (std::int32_t r = 0; r < KTurnedBlockRows; ++r) {
          const std::int64_t y = b * KTurnedBlockRows + r;
          if (y >= rows) {
            for (std::int64_t x = 0; x < width; ++x) c[x * KTurnedBlockRows + r] = CTranspIntCol;
            continue;
          }
          const IntColor *row = t.fRows[FY0 + y] + FX0;
          for (std::int64_t x = 0; x < width; ++x) c[x * KTurnedBlockRows + r] = row[x];
        }
        auto any = [&](std::int64_t x) {
          for (std::int32_t r = 0; r < KTurnedBlockRows; ++r)
            if (c[x * KTurnedBlockRows + r] != CTranspIntCol) return true;
          return false;
        };
        std::int64_t lo = 0, hi = width - 1;
        while (lo <= hi && !any(lo)) ++lo;
        while (hi >= lo && !any(hi)) --hi;
        if (lo <= hi)
          FBlockColumns[static_cast<std::size_t>(b)] = {static_cast<std::int32_t>(lo),
                                                        static_cast<std::int32_t>(hi)};
      }
    });
  }
  if (!FSampler.Rotated() && FSampler.SourceIsDense() && FY1 >= FY0 && FX1 >= FX0) {
    FTemplateRuns.resize(static_cast<std::size_t>(FY1 - FY0 + 1));
    ForRowBands(FY1 - FY0 + 1, FX1 - FX0 + 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t i = first; i <= last; ++i) {
        const IntColor *row = t.fRows[FY0 + i];
        auto &runs = FTemplateRuns[static_cast<std::size_t>(i)];
        for (std::int32_t x = FX0; x <= FX1;) {
          if (row[x] == CTranspIntCol) {
            ++x;
            continue;
          }
          const std::int32_t start = x;
          while (x <= FX1 && row[x] != CTranspIntCol) ++x;
          runs.emplace_back(start, x - 1);
        }
      }
    });
  }
  FUsable = true;
}

double TFastTemplateCost::EvaluateByDrawing(const TCoordRecountRec &placement) {
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmap32>();
    FCanvas->SetSize(FFrame.GetRecountedBitmapWidth(), FFrame.GetRecountedBitmapHeight());
  }
  DrawPlacedPicture(*FFrame.SourceBitmap, placement, *FCanvas);
  return FTemplate.GetRMSAgreementWithOtherBitmap(*FCanvas);
}

double TFastTemplateCost::Evaluate(const TCoordRecountRec &placement) {
  double cost;
  Evaluate(&placement, 1, &cost);
  return cost;
}

void TFastTemplateCost::Evaluate(const TCoordRecountRec *placements, std::int32_t count,
                                 double *costs, double cutoff) {
  if (count <= 0) return;
  FViews.resize(static_cast<std::size_t>(count));
  FViewOk.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) FViewOk[i] = FSampler.Prepare(placements[i], FViews[i]);
  if (FSampler.Rotated()) {
    EvaluateTurned(count, cutoff, costs);
    for (std::int32_t i = 0; i < count; ++i)
      if (!FViewOk[i]) costs[i] = EvaluateByDrawing(placements[i]);
    return;
  }

  const std::int64_t rows = std::max<std::int64_t>(std::int64_t(FY1) - FY0 + 1, 0);
  const std::int64_t width = std::max<std::int64_t>(std::int64_t(FX1) - FX0 + 1, 0);
  std::int64_t bands = 1;
  if (rows * width * count >= KParallelPixels)
    bands = std::min<std::int64_t>(rows, std::int64_t(FPool.WorkerCount()) * KBandsPerWorker);
  bands = std::max<std::int64_t>(bands, 1);
  FParts.assign(static_cast<std::size_t>(bands * count), TSquaredDiffSum{});

  auto band = [&](std::int64_t b, std::int32_t) {
    if (rows == 0 || width == 0) return;
    const std::int32_t first = static_cast<std::int32_t>(FY0 + rows * b / bands);
    const std::int32_t last = static_cast<std::int32_t>(FY0 + rows * (b + 1) / bands - 1);
    const TBitmap32 &t = *FTemplate.bitmap;
    // Row by row, every placement in turn: the template row stays in the nearest cache
    // while the placements compare against it.
    TSquaredDiffSum *acc = FParts.data() + b * count;
    for (std::int32_t y = first; y <= last; ++y) {
      const IntColor *trow = t.fRows[y];
      for (std::int32_t i = 0; i < count; ++i) {
        if (!FViewOk[i]) continue;
        const TPlacedFrameSampler::TView &view = FViews[i];
        std::int32_t bx, ex;
        const IntColor *p;
        if (!FSampler.Span(view, y, FX0, FX1, bx, ex, p)) continue;
        if (FTemplateRuns.empty()) {
          AddSquaredDifferences(trow + bx, p, std::int64_t(ex) - bx + 1, acc[i]);
          continue;
        }
        for (const auto &[r0, r1] : FTemplateRuns[static_cast<std::size_t>(y - FY0)]) {
          const std::int32_t lo = std::max(bx, r0), hi = std::min(ex, r1);
          if (lo <= hi) AddSquaredDifferencesDense(trow + lo, p + (lo - bx), hi - lo + 1, acc[i]);
        }
      }
    }
  };
  if (bands == 1)
    band(0, 0);
  else if (rows * width * count >= KLongCallPixels)
    FPool.RunOn(FPool.WorkerCount() + 1, bands, band);
  else
    FPool.Run(bands, band);

  for (std::int32_t i = 0; i < count; ++i) {
    TSquaredDiffSum total;
    for (std::int64_t b = 0; b < bands; ++b)
      total.Add(FParts[static_cast<std::size_t>(b * count + i)]);
    if (FViewOk[i] && SquaredSumIsExact(total))
      costs[i] = AgreementFromSums(total);
    else
      costs[i] = EvaluateByDrawing(placements[i]);
  }
}

void TFastTemplateCost::EvaluateTurned(std::int32_t count, double cutoff, double *costs) {
  const std::int64_t rows = std::max<std::int64_t>(std::int64_t(FY1) - FY0 + 1, 0);
  const std::int64_t width = std::max<std::int64_t>(std::int64_t(FX1) - FX0 + 1, 0);
  const std::int64_t blocks = (rows + KTurnedBlockRows - 1) / KTurnedBlockRows;
  FParts.assign(static_cast<std::size_t>(blocks * count), TSquaredDiffSum{});
  std::vector<std::int32_t> live;
  for (std::int32_t i = 0; i < count; ++i)
    if (FViewOk[i]) live.push_back(i);
  const TTurnedSource src = FSampler.TurnedSource();
  // Without a cutoff nothing can stop early: one round.
  const bool rounds = cutoff < std::numeric_limits<double>::infinity();
  std::int64_t done = 0;  // blocks evaluated
  for (std::int64_t end16 : KTurnedRoundEnds) {
    if (live.empty() || done >= blocks) break;
    const std::int64_t end = rounds ? std::max(done + 1, blocks * end16 / 16) : blocks;
    const std::int64_t n = static_cast<std::int64_t>(live.size());
    // Block by block, every placement in turn: the template's block stays in the nearest
    // caches while the placements compare against it.
    auto task = [&](std::int64_t index, std::int32_t) {
      const std::int64_t b = done + index / n;
      const auto [lo, hi] = FBlockColumns[static_cast<std::size_t>(b)];
      if (hi < lo) return;
      const std::int32_t i = live[static_cast<std::size_t>(index % n)];
      const std::int32_t y0 = static_cast<std::int32_t>(FY0 + b * KTurnedBlockRows);
      const std::int32_t r = static_cast<std::int32_t>(
          std::min<std::int64_t>(KTurnedBlockRows, std::int64_t(FY1) - y0 + 1));
      AddTurnedBlockSquares(src, FSampler.TurnedRows(FViews[i], y0, r, FX0 + lo, FX0 + hi),
                            FColumns.data() + (b * width + lo) * KTurnedBlockRows,
                            FParts[static_cast<std::size_t>(b * count + i)]);
    };
    const std::int64_t tasks = (end - done) * n;
    const std::int64_t pixels = tasks * KTurnedBlockRows * width;
    if (pixels < KParallelPixels || tasks == 1)
      for (std::int64_t t = 0; t < tasks; ++t) task(t, 0);
    else if (pixels >= KLongCallPixels)
      FPool.RunOn(FPool.WorkerCount() + 1, tasks, task);
    else
      FPool.Run(tasks, task);
    done = end;
    // A placement's cost is its sum over its count. The sum only grows, and the count
    // can grow at most by the positions not yet compared: once even that bound lies
    // above the cutoff, so does the cost (rounding keeps that order).
    const std::int64_t left = (rows - std::min(rows, done * KTurnedBlockRows)) * width;
    std::size_t kept = 0;
    for (const std::int32_t i : live) {
      TSquaredDiffSum total;
      for (std::int64_t b = 0; b < done; ++b) total.Add(FParts[static_cast<std::size_t>(b * count + i)]);
      const std::int64_t most = total.Count + left;
      if (done < blocks && most > 0 && SquaredSumIsExact(total)) {
        const double bound = static_cast<double>(total.Sum) / static_cast<double>(most);
        if (bound > cutoff) {
          costs[i] = bound;
          continue;
        }
      }
      live[kept++] = i;
    }
    live.resize(kept);
  }
  for (const std::int32_t i : live) {
    TSquaredDiffSum total;
    for (std::int64_t b = 0; b < blocks; ++b) total.Add(FParts[static_cast<std::size_t>(b * count + i)]);
    // A sum too large to be exact is left to the drawing path.
    if (SquaredSumIsExact(total))
      costs[i] = AgreementFromSums(total);
    else
      FViewOk[i] = 0;
  }
}
