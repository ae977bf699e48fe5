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
  FRowBuffers.resize(static_cast<std::size_t>(pool.AllWorkerCount()));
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
                                 double *costs) {
  if (count <= 0) return;
  FViews.resize(static_cast<std::size_t>(count));
  FViewOk.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) FViewOk[i] = FSampler.Prepare(placements[i], FViews[i]);

  const std::int64_t rows = std::max<std::int64_t>(std::int64_t(FY1) - FY0 + 1, 0);
  const std::int64_t width = std::max<std::int64_t>(std::int64_t(FX1) - FX0 + 1, 0);
  // Every row is compared with every placement: a row's work is the row times them.
  const TSpread spread = TSpread::Rows(FFrame.Mode, width * count);
  const std::int64_t bands = width == 0 ? 0 : FPool.Bands(rows, spread);
  FParts.assign(static_cast<std::size_t>(bands * count), TSquaredDiffSum{});

  auto band = [&](const TBand &b) {
    const std::int32_t first = static_cast<std::int32_t>(b.First);
    const std::int32_t last = static_cast<std::int32_t>(b.Last);
    std::vector<IntColor> &buf = FRowBuffers[static_cast<std::size_t>(b.Worker)];
    if (FSampler.Rotated() && buf.size() < static_cast<std::size_t>(width))
      buf.resize(static_cast<std::size_t>(width));
    const TBitmap32 &t = *FTemplate.bitmap;
    // Row by row, every placement in turn: the template row stays in the nearest cache
    // while the placements compare against it.
    TSquaredDiffSum *acc = FParts.data() + b.Index * count;
    for (std::int32_t y = first; y <= last; ++y) {
      const IntColor *trow = t.fRows[y];
      for (std::int32_t i = 0; i < count; ++i) {
        if (!FViewOk[i]) continue;
        const TPlacedFrameSampler::TView &view = FViews[i];
        if (FSampler.Rotated()) {
          FSampler.ReadRow(view, y, FX0, FX1, buf.data());
          AddSquaredDifferences(trow + FX0, buf.data(), width, acc[i]);
        } else {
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
