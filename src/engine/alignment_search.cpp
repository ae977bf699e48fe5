#include "alignment_search.h"

#include <limits>
#include <map>
#include <tuple>
#include <vector>
#include <string>

#include "assert_hook.h"
#include "bitmap32.h"
#include "engine_host.h"
#include "fast_alignment_search.h"
#include "kernel_mode.h"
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

void ApplyMove(TCoordRecountRec &c, std::int32_t xadd, std::int32_t yadd, std::int32_t rotangmult,
               std::int32_t step) {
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

namespace {

struct TSearchTable {
  std::int32_t varscount = 0;
  const TOptimizeParams *params = nullptr;

  void Apply(TCoordRecountRec &c, std::int32_t i, std::int32_t step) const {
    if (params->withrotation) {
      const TOptShift1 &m = optshifts1[params->optshiftsbase].arr[i];
      ApplyMove(c, m.xadd, m.yadd, m.rotangmult, step);
    } else {
      const TOptShift &m = optshifts[params->optshiftsbase].arr[i];
      ApplyMove(c, m.xadd, m.yadd, 0, step);
    }
  }
};

TSearchTable CheckedTable(const TOptimizeParams &params, bool havecost) {
  const std::int32_t maxbase = params.withrotation ? maxoptshiftbase1 : maxoptshiftbase;
  if (params.optshiftsbase < 1 || params.optshiftsbase > maxbase || params.initstep < 1 ||
      params.minstep < 1 || params.maxiterations < 0 || !havecost)
    throw EKorviError("Invalid alignment search parameters");
  // Searching with empty tables would silently never move; the start-up call was missed.
  if (!KORVI_CHECK(GOptShiftsPrepared, "Search tables used before PrepareOptShifts"))
    PrepareOptShifts();
  TSearchTable t;
  t.params = &params;
  t.varscount = params.withrotation ? optshifts1[params.optshiftsbase].varscount
                                    : optshifts[params.optshiftsbase].varscount;
  return t;
}

// The pattern search itself. evaluate(candidates, count, costs, basecost, stats, base,
// step) gives the costs of one iteration's moves from base at step, in table order.
template <class TEvaluate>
TOptimizeStats PatternSearch(TImageDataForRms &imdat, const TOptimizeParams &params,
                             const TSearchTable &table, double initialcost, TEvaluate &&evaluate) {
  TOptimizeStats stats;
  stats.costcount = 1;
  std::int32_t step = params.initstep;
  TCoordRecountRec base = imdat.CoordRecountData;
  double basecost = initialcost;

  auto finish = [&] {
    imdat.CoordRecountData = base;
    imdat.ParamsHaveChanged();
    imdat.CoordRecountQF = basecost;
  };

  std::vector<TCoordRecountRec> candidates(static_cast<std::size_t>(table.varscount));
  std::vector<double> costs(candidates.size());
  for (;;) {
    ++stats.iterations;
    if (stats.iterations > params.maxiterations) {
      stats.hitlimit = true;
      if (MainForm) MainForm->STBeep();
      finish();
      return stats;
    }
    for (std::int32_t i = 0; i < table.varscount; ++i) {
      candidates[i] = base;
      table.Apply(candidates[i], i, step);
    }
    evaluate(candidates.data(), table.varscount, costs.data(), basecost, stats, base, step);
    std::int32_t best = -1;
    double bestcost = basecost;
    for (std::int32_t i = 0; i < table.varscount; ++i) {
      // Strictly better only: ties keep the earlier move, and the base wins over equals.
      if (costs[i] < bestcost) {
        bestcost = costs[i];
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
    base = candidates[best];
    basecost = bestcost;
  }
}

}  // namespace

TOptimizeStats DoOptimize(TImageDataForRms &imdat, const TOptimizeParams &params,
                          const TPlacementCost &cost) {
  const TSearchTable table = CheckedTable(params, static_cast<bool>(cost));
  const double initial = cost(imdat);
  // One candidate after another on the record itself, each marked changed before its
  // cost is taken.
  return PatternSearch(imdat, params, table, initial,
                       [&](const TCoordRecountRec *candidates, std::int32_t count, double *costs,
                           double, TOptimizeStats &stats, const TCoordRecountRec &, std::int32_t) {
                         for (std::int32_t i = 0; i < count; ++i) {
                           imdat.CoordRecountData = candidates[i];
                           imdat.ParamsHaveChanged();
                           ++stats.costcount;
                           costs[i] = cost(imdat);
                         }
                       });
}

std::vector<TCoordRecountRec> FirstIterationPlacements(const TImageDataForRms &imdat,
                                                       const TOptimizeParams &params) {
  const TSearchTable table = CheckedTable(params, true);
  std::vector<TCoordRecountRec> res(static_cast<std::size_t>(table.varscount),
                                    imdat.CoordRecountData);
  for (std::int32_t i = 0; i < table.varscount; ++i) table.Apply(res[i], i, params.initstep);
  return res;
}

std::vector<TCoordRecountRec> PlacementsAhead(const TCoordRecountRec &base,
                                              const TOptimizeParams &params, std::int32_t step) {
  const TSearchTable table = CheckedTable(params, true);
  std::vector<TCoordRecountRec> res;
  for (std::int32_t s = step / 2; s >= params.minstep; s /= 2)
    for (std::int32_t i = 0; i < table.varscount; ++i) {
      res.push_back(base);
      table.Apply(res.back(), i, s);
    }
  return res;
}

TOptimizeStats DoOptimizeBatch(TImageDataForRms &imdat, const TOptimizeParams &params,
                               const TPlacementBatchCost &cost, const double *initialcost,
                               const std::vector<std::pair<TCoordRecountRec, double>> &known,
                               bool lookahead) {
  const TSearchTable table = CheckedTable(params, static_cast<bool>(cost));
  double initial;
  if (initialcost) {
    initial = *initialcost;
  } else {
    const TCoordRecountRec start = imdat.CoordRecountData;
    cost(&start, 1, &initial, std::numeric_limits<double>::infinity(), {});
  }
  // The cost depends on the placement alone, and a search moves only the shift and the
  // rotation, so those three name a placement's cost for the whole search. A move back
  // to an earlier base, or onto a neighbour already tried, costs nothing. A value given
  // for a cost cut short stays not below the cutoff of its time, and the best cost only
  // falls, so it still loses wherever it comes up again.
  using TKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
  auto key = [](const TCoordRecountRec &c) { return TKey{c.AddXInt, c.AddYInt, c.RotAngInt}; };
  std::map<TKey, double> costs;
  costs.emplace(key(imdat.CoordRecountData), initial);
  for (const auto &[placement, c] : known) costs.emplace(key(placement), c);
  std::vector<TCoordRecountRec> fresh, ahead;
  std::vector<std::int32_t> where;
  std::vector<double> freshcosts;
  return PatternSearch(
      imdat, params, table, initial,
      [&](const TCoordRecountRec *candidates, std::int32_t count, double *out, double cutoff,
          TOptimizeStats &stats, const TCoordRecountRec &base, std::int32_t step) {
        fresh.clear();
        where.clear();
        for (std::int32_t i = 0; i < count; ++i) {
          const auto k = costs.find(key(candidates[i]));
          if (k != costs.end()) {
            out[i] = k->second;
          } else {
            fresh.push_back(candidates[i]);
            where.push_back(i);
          }
        }
        stats.costcount += count;
        freshcosts.resize(fresh.size());
        if (!fresh.empty()) {
          ahead.clear();
          if (lookahead)
            for (const TCoordRecountRec &c : PlacementsAhead(base, params, step))
              if (!costs.count(key(c))) ahead.push_back(c);
          cost(fresh.data(), static_cast<std::int32_t>(fresh.size()), freshcosts.data(), cutoff,
               ahead);
        }
        for (std::size_t j = 0; j < fresh.size(); ++j) {
          out[where[j]] = freshcosts[j];
          costs.emplace(key(fresh[j]), freshcosts[j]);
        }
      });
}

double GetTemplateQF(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap) {
  return otherbitmap.GetRMSAgreementWithOtherBitmap(imdat.RecountedBitmap(), imdat.Mode);
}

double GetSumQF(TImageDataForRms &imdat, const TRiSumImagesData &sumdata,
                const TBitmap32 &initialbitmap, double contrastcoef, TRiSumImagesData &workcopy) {
  // One scratch record serves every candidate: assigning over a record of the same size
  // gives exactly what a fresh copy would.
  workcopy.Assign(sumdata);
  workcopy.SubstractBitmap(initialbitmap);
  const TBitmap32 &placed = imdat.RecountedBitmap();
  workcopy.AddBitmap(placed);
  const double agreement =
      workcopy.GetAverageBitmap().GetRMSAgreementWithOtherBitmap(placed, imdat.Mode);
  return agreement - contrastcoef * workcopy.GetSmoothCoef(imdat.Mode);
}

// The searches start with steps of this many canvas pixels (or rotation units) and end
// after trying steps of 1.
constexpr std::int32_t KSearchInitStep = 16;
constexpr std::int32_t KSearchMinStep = 1;

TOptimizeParams SearchParams(const TImageDataForRms &imdat, std::int32_t maxiterations) {
  TOptimizeParams params;
  params.optshiftsbase = 1;
  params.initstep = KSearchInitStep;
  params.minstep = KSearchMinStep;
  params.maxiterations = maxiterations;
  params.withrotation = imdat.CoordRecountData.UseRotation;
  return params;
}

TOptimizeStats OptimizeRecountRec(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap,
                                  bool quitifnotintersect) {
  if (imdat.Mode.PlainKernels)
    return PlainOptimizeRecountRec(imdat, otherbitmap, quitifnotintersect);
  return FastOptimizeRecountRec(imdat, otherbitmap, quitifnotintersect);
}

TOptimizeStats PlainOptimizeRecountRec(TImageDataForRms &imdat,
                                       const TWindowedBitmap32 &otherbitmap,
                                       bool quitifnotintersect) {
  const TOptimizeParams params = SearchParams(imdat, KTemplateSearchMaxIterations);
  if (quitifnotintersect && GetTemplateQF(imdat, otherbitmap) > KNoOverlapCost) return {};
  imdat.RedrawBitmap();
  const TOptimizeStats stats = DoOptimize(
      imdat, params, [&otherbitmap](TImageDataForRms &d) { return GetTemplateQF(d, otherbitmap); });
  imdat.ParamsHaveChanged();
  return stats;
}

double PlacedTemplateAgreement(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap,
                               const TOptimizeStats &search) {
  if (imdat.Mode.PlainKernels || search.iterations == 0) return GetTemplateQF(imdat, otherbitmap);
  // A search that ran ended with the template cost of the placement it found, which is
  // this very agreement.
  return imdat.CoordRecountQF;
}

TOptimizeStats OptimizeRecountRecForSumData(TImageDataForRms &imdat, TRiSumImagesData &sumdata,
                                            double contrastcoef, bool quitifnotintersect) {
  // The sums take the placed picture pixel for pixel; a smaller picture would be refused
  // by every candidate of the search, so it is refused once, before anything changes.
  if (imdat.GetRecountedBitmapWidth() < sumdata.FWidth ||
      imdat.GetRecountedBitmapHeight() < sumdata.FHeight)
    throw EKorviError("The frame's canvas is smaller than the accumulated sums");
  if (imdat.Mode.PlainKernels)
    return PlainOptimizeRecountRecForSumData(imdat, sumdata, contrastcoef, quitifnotintersect);
  return FastOptimizeRecountRecForSumData(imdat, sumdata, contrastcoef, quitifnotintersect);
}

namespace {

// Whether the frame at its start placement shares no defined pixel with the average of
// the sums (the average of an unchanged copy is the average of the sums themselves).
bool NoOverlapWithSums(TImageDataForRms &imdat, const TRiSumImagesData &sumdata) {
  return sumdata.GetAverageBitmap().GetRMSAgreementWithOtherBitmap(imdat.RecountedBitmap(),
                                                                   imdat.Mode) > KNoOverlapCost;
}

}  // namespace

TOptimizeStats PlainOptimizeRecountRecForSumData(TImageDataForRms &imdat, TRiSumImagesData &sumdata,
                                                 double contrastcoef, bool quitifnotintersect) {
  const TOptimizeParams params = SearchParams(imdat, KSumSearchMaxIterations);
  if (quitifnotintersect && NoOverlapWithSums(imdat, sumdata)) return {};
  // The placed picture at the start placement; every candidate draws its own.
  const TWindowedBitmap32 initialbitmap = imdat.StealRecountedBitmap();
  TOptimizeStats stats;
  {
    // One scratch copy of the sums serves every candidate, and goes before the sums
    // take the frame.
    TRiSumImagesData workcopy;
    stats = DoOptimize(imdat, params, [&](TImageDataForRms &d) {
      return GetSumQF(d, sumdata, *initialbitmap.bitmap, contrastcoef, workcopy);
    });
  }
  imdat.ParamsHaveChanged();
  sumdata.SubstractBitmap(*initialbitmap.bitmap);
  sumdata.AddBitmap(imdat.RecountedBitmap());
  return stats;
}
