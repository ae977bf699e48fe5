#include "fast_template_cost.h"

#include <algorithm>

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
    const TSpread spread = TSpread::Rows(imdat.Mode, width * KTurnedBlockRows);
    FPool.For(0, blocks - 1, spread, [&](const TBand &band) {
      for (std::int64_t b = band.First; b <= band.Last; ++b) {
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
    const TSpread spread = TSpread::Rows(imdat.Mode, FX1 - FX0 + 1);
    FPool.For(0, FY1 - FY0, spread, [&](const TBand &band) {
      for (std::int64_t i = band.First; i <= band.Last; ++i) {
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

std::int64_t TFastTemplateCost::BlockRows(std::int64_t block) const {
  return std::min<std::int64_t>(KTurnedBlockRows,
                                std::int64_t(FY1) - FY0 + 1 - block * KTurnedBlockRows);
}

double TFastTemplateCost::EvaluateByDrawing(const TCoordRecountRec &placement) {
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmap32>();
    FCanvas->SetSize(FFrame.GetRecountedBitmapWidth(), FFrame.GetRecountedBitmapHeight());
  }
  DrawPlacedPicture(*FFrame.SourceBitmap, placement, *FCanvas, FFrame.Mode);
  return FTemplate.GetRMSAgreementWithOtherBitmap(*FCanvas, FFrame.Mode);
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
  // Every row is compared with every placement: a row's work is the row times them.
  const TSpread spread = TSpread::Rows(FFrame.Mode, width * count);
  const std::int64_t bands = width == 0 ? 0 : FPool.Bands(rows, spread);
  FParts.assign(static_cast<std::size_t>(bands * count), TSquaredDiffSum{});

  auto band = [&](const TBand &b) {
    const std::int32_t first = static_cast<std::int32_t>(b.First);
    const std::int32_t last = static_cast<std::int32_t>(b.Last);
    const TBitmap32 &t = *FTemplate.bitmap;
    // Row by row, every placement in turn: the template row stays in the nearest cache
    // while the placements compare against it.
    TSquaredDiffSum *acc = FParts.data() + b.Index * count;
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
  if (width > 0) FPool.For(FY0, FY1, spread, band);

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
  const std::int64_t width = std::max<std::int64_t>(std::int64_t(FX1) - FX0 + 1, 0);
  const std::int64_t blocks = static_cast<std::int64_t>(FBlockColumns.size());
  // The positions compared per placement: the columns with data of every block.
  std::int64_t positions = 0;
  for (std::int64_t b = 0; b < blocks; ++b) {
    const auto [lo, hi] = FBlockColumns[static_cast<std::size_t>(b)];
    if (lo <= hi) positions += BlockRows(b) * (std::int64_t(hi) - lo + 1);
  }
  if (FProgressSize < count) {
    FProgress = std::make_unique<TProgress[]>(static_cast<std::size_t>(count));
    FProgressSize = count;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    TProgress &p = FProgress[static_cast<std::size_t>(i)];
    p.Sum = TSquaredDiffSum{};
    p.Positions = 0;
    p.Stopped.store(!FViewOk[i], std::memory_order_relaxed);
  }
  const bool cuts = cutoff < std::numeric_limits<double>::infinity();
  const TTurnedSource src = FSampler.TurnedSource();
  // Block by block, every placement in turn: the template's block stays in the nearest
  // caches while the placements compare against it, and all placements go down the rows
  // together, so that the ones that cannot win stop early.
  auto task = [&](std::int64_t index) {
    const std::int64_t b = index / count;
    const std::int32_t i = static_cast<std::int32_t>(index % count);
    TProgress &p = FProgress[static_cast<std::size_t>(i)];
    const auto [lo, hi] = FBlockColumns[static_cast<std::size_t>(b)];
    if (hi < lo || p.Stopped.load(std::memory_order_relaxed)) return;
    const std::int32_t y0 = static_cast<std::int32_t>(FY0 + b * KTurnedBlockRows);
    const std::int32_t rows = static_cast<std::int32_t>(BlockRows(b));
    const IntColor *rowmajor[KTurnedBlockRows];
    for (std::int32_t r = 0; r < rows; ++r)
      rowmajor[r] = FTemplate.bitmap->fRows[y0 + r] + FX0 + lo;
    TSquaredDiffSum part;
    AddTurnedBlockSquares(src, FSampler.TurnedRows(FViews[i], y0, rows, FX0 + lo, FX0 + hi),
                          FColumns.data() + (b * width + lo) * KTurnedBlockRows, rowmajor, part);
    std::lock_guard<std::mutex> lock(p.Mutex);
    p.Sum.Add(part);
    p.Positions += std::int64_t(rows) * (std::int64_t(hi) - lo + 1);
    // The cost is the sum over the count. The sum only grows, and the count can grow at
    // most by the positions not yet compared: once even that bound lies above the
    // cutoff, so does the cost (rounding keeps that order).
    const std::int64_t most = p.Sum.Count + (positions - p.Positions);
    if (cuts && most > 0 && SquaredSumIsExact(p.Sum)) {
      const double bound = static_cast<double>(p.Sum.Sum) / static_cast<double>(most);
      if (bound > cutoff) {
        p.Bound = bound;
        p.Stopped.store(true, std::memory_order_relaxed);
      }
    }
  };
  const std::int64_t tasks = blocks * count;
  const std::int64_t pixels = positions * count;
  // A task is one block of one placement; the pool groups them into bands by their work.
  const TSpread spread =
      TSpread::Rows(FFrame.Mode, tasks > 0 ? std::max<std::int64_t>(pixels / tasks, 1) : 1);
  FPool.For(0, tasks - 1, spread, [&](const TBand &band) {
    for (std::int64_t t = band.First; t <= band.Last; ++t) task(t);
  });
  for (std::int32_t i = 0; i < count; ++i) {
    if (!FViewOk[i]) continue;
    const TProgress &p = FProgress[static_cast<std::size_t>(i)];
    if (p.Stopped.load(std::memory_order_relaxed))
      costs[i] = p.Bound;
    else if (SquaredSumIsExact(p.Sum))
      costs[i] = AgreementFromSums(p.Sum);
    else  // a sum too large to be exact is left to the drawing path
      FViewOk[i] = 0;
  }
}
