#include "alignment_search.h"

#include <limits>
#include <string>

#include "assert_hook.h"
#include "bitmap32.h"
#include "engine_host.h"
#include "korvi_error.h"
#include "number_text.h"

std::array<TOptShiftsRow, maxoptshiftbase + 1> optshifts{};
std::array<TOptShiftsRow1, maxoptshiftbase1 + 1> optshifts1{};

namespace {

bool GOptShiftsPrepared = false;

// Placements stay far inside 32 bits in practice; saturating keeps an absurd start
// placement from overflowing.
std::int32_t AddScaled(std::int32_t value, std::int32_t move, std::int32_t step) {
  const std::int64_t v = std::int64_t(value) + std::int64_t(move) * step;
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

void ApplyMove(TCoordRecountRec &c, std::int32_t xadd, std::int32_t yadd,
               std::int32_t rotangmult, std::int32_t step) {
  c.AddXInt = AddScaled(c.AddXInt, xadd, step);
  c.AddYInt = AddScaled(c.AddYInt, yadd, step);
  c.RotAngInt = AddScaled(c.RotAngInt, rotangmult, step);
}

}  // namespace

void PrepareOptShifts() {
  for (std::int32_t r = 1; r <= maxoptshiftbase; ++r) {
    TOptShiftsRow &row = optshifts[r];
    row = TOptShiftsRow{};
    std::int32_t count = 0;
    for (std::int32_t yadd = -r; yadd <= r; ++yadd)
      for (std::int32_t xadd = -r; xadd <= r; ++xadd) {
        if (xadd == 0 && yadd == 0) continue;
        row.arr[count++] = {xadd, yadd};
      }
    row.varscount = count;
  }
  for (std::int32_t r = 1; r <= maxoptshiftbase1; ++r) {
    TOptShiftsRow1 &row = optshifts1[r];
    row = TOptShiftsRow1{};
    std::int32_t count = 0;
    for (std::int32_t yadd = -r; yadd <= r; ++yadd)
      for (std::int32_t xadd = -r; xadd <= r; ++xadd)
        for (std::int32_t rot = -r; rot <= r; ++rot) {
          if (xadd == 0 && yadd == 0 && rot == 0) continue;
          row.arr[count++] = {xadd, yadd, rot};
        }
    row.varscount = count;
  }
  GOptShiftsPrepared = true;
}

bool OptShiftsPrepared() { return GOptShiftsPrepared; }

TOptimizeStats DoOptimize(TImageDataForRms &imdat, const TOptimizeParams &params,
                          const TPlacementCost &cost) {
  const std::int32_t maxbase = params.withrotation ? maxoptshiftbase1 : maxoptshiftbase;
  if (params.optshiftsbase < 1 || params.optshiftsbase > maxbase || params.initstep < 1 ||
      params.minstep < 1 || params.maxiterations < 0 || !cost)
    throw EKorviError("Invalid alignment search parameters");
  // Searching with empty tables would silently never move; the start-up call was missed.
  if (!KORVI_CHECK(GOptShiftsPrepared, "Search tables used before PrepareOptShifts"))
    PrepareOptShifts();

  const std::int32_t varscount = params.withrotation
                                     ? optshifts1[params.optshiftsbase].varscount
                                     : optshifts[params.optshiftsbase].varscount;
  auto applyentry = [&params](TCoordRecountRec &c, std::int32_t i, std::int32_t step) {
    if (params.withrotation) {
      const TOptShift1 &m = optshifts1[params.optshiftsbase].arr[i];
      ApplyMove(c, m.xadd, m.yadd, m.rotangmult, step);
    } else {
      const TOptShift &m = optshifts[params.optshiftsbase].arr[i];
      ApplyMove(c, m.xadd, m.yadd, 0, step);
    }
  };

  TOptimizeStats stats;
  std::int32_t step = params.initstep;
  TCoordRecountRec base = imdat.CoordRecountData;
  ++stats.costcount;
  double basecost = cost(imdat);

  auto finish = [&] {
    imdat.CoordRecountData = base;
    imdat.ParamsHaveChanged();
    imdat.CoordRecountQF = basecost;
  };

  for (;;) {
    ++stats.iterations;
    if (stats.iterations > params.maxiterations) {
      stats.hitlimit = true;
      if (MainForm) MainForm->STBeep();
      finish();
      return stats;
    }
    std::int32_t best = -1;
    double bestcost = basecost;
    for (std::int32_t i = 0; i < varscount; ++i) {
      imdat.CoordRecountData = base;
      applyentry(imdat.CoordRecountData, i, step);
      imdat.ParamsHaveChanged();
      ++stats.costcount;
      const double c = cost(imdat);
      // Strictly better only: ties keep the earlier move, and the base wins over equals.
      if (c < bestcost) {
        bestcost = c;
        best = i;
      }
    }
    if (best < 0) {
      step /= 2;
      if (MainForm) MainForm->ProcessMessages();
      if (step < params.minstep) {
        finish();
        return stats;
      }
      if (MainForm) {
        MainForm->SetEditText(TEngineEdit::CurStepMultEdit, std::to_string(step));
        MainForm->SetEditText(TEngineEdit::CurStepQEdit, FormatReal(bestcost));
      }
      continue;
    }
    applyentry(base, best, step);
    basecost = bestcost;
  }
}

double GetTemplateQF(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap) {
  return otherbitmap.GetRMSAgreementWithOtherBitmap(imdat.RecountedBitmap());
}

double GetSumQF(TImageDataForRms &imdat, const TRiSumImagesData &sumdata,
                const TBitmap32 &initialbitmap, double contrastcoef,
                TRiSumImagesData &workcopy) {
  // One scratch record serves every candidate: assigning over a record of the same size
  // gives exactly what a fresh copy would.
  workcopy.Assign(sumdata);
  workcopy.SubstractBitmap(initialbitmap);
  const TBitmap32 &placed = imdat.RecountedBitmap();
  workcopy.AddBitmap(placed);
  TWindowedBitmap32 avg = workcopy.GetAverageBitmap();
  const double agreement = avg.GetRMSAgreementWithOtherBitmap(placed);
  avg.Finalize();
  return agreement - contrastcoef * workcopy.GetSmoothCoef();
}

TOptimizeStats OptimizeRecountRec(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap,
                                  bool showlog, bool bigopt, bool quitifnotintersect) {
  (void)showlog;
  (void)bigopt;
  if (quitifnotintersect && GetTemplateQF(imdat, otherbitmap) > KNoOverlapCost) return {};
  imdat.RedrawBitmap();
  TOptimizeParams params;
  params.optshiftsbase = 1;
  params.initstep = 16;
  params.minstep = 1;
  params.maxiterations = KTemplateSearchMaxIterations;
  params.withrotation = imdat.CoordRecountData.UseRotation;
  const TOptimizeStats stats = DoOptimize(
      imdat, params, [&otherbitmap](TImageDataForRms &d) { return GetTemplateQF(d, otherbitmap); });
  imdat.ParamsHaveChanged();
  return stats;
}

TOptimizeStats OptimizeRecountRecForSumData(TImageDataForRms &imdat, TRiSumImagesData &sumdata,
                                            bool showlog, double contrastcoef,
                                            bool quitifnotintersect) {
  (void)showlog;
  // The sums take the placed picture pixel for pixel; a smaller picture would be refused
  // by every candidate of the search, so it is refused once, before anything changes.
  if (imdat.GetRecountedBitmapWidth() < sumdata.FWidth ||
      imdat.GetRecountedBitmapHeight() < sumdata.FHeight)
    throw EKorviError("The frame's canvas is smaller than the accumulated sums");
  if (quitifnotintersect) {
    // The average of an unchanged copy is the average of the sums themselves.
    TWindowedBitmap32 avg = sumdata.GetAverageBitmap();
    const double agreement = avg.GetRMSAgreementWithOtherBitmap(imdat.RecountedBitmap());
    avg.Finalize();
    if (agreement > KNoOverlapCost) return {};
  }
  TWindowedBitmap32 initialbitmap = imdat.StealRecountedBitmap();
  TRiSumImagesData workcopy;
  workcopy.Init();
  TOptimizeParams params;
  params.optshiftsbase = 1;
  params.initstep = 16;
  params.minstep = 1;
  params.maxiterations = KSumSearchMaxIterations;
  params.withrotation = imdat.CoordRecountData.UseRotation;
  const TOptimizeStats stats =
      DoOptimize(imdat, params, [&](TImageDataForRms &d) {
        return GetSumQF(d, sumdata, *initialbitmap.bitmap, contrastcoef, workcopy);
      });
  workcopy.Finalize();
  imdat.ParamsHaveChanged();
  sumdata.SubstractBitmap(*initialbitmap.bitmap);
  sumdata.AddBitmap(imdat.RecountedBitmap());
  initialbitmap.Finalize();
  return stats;
}
