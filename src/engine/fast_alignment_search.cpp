#include "fast_alignment_search.h"

#include <optional>
#include <utility>
#include <vector>

#include "fast_sum_cost.h"
#include "fast_template_cost.h"

namespace {

// The start placement followed by the moves of the search's first iteration: one call
// of a batch cost serves the overlap test, the start cost and that whole iteration.
std::vector<TCoordRecountRec> StartAndFirstMoves(const TImageDataForRms &imdat,
                                                 const TOptimizeParams &params) {
  std::vector<TCoordRecountRec> placements = FirstIterationPlacements(imdat, params);
  placements.insert(placements.begin(), imdat.CoordRecountData);
  return placements;
}

}  // namespace

TOptimizeStats FastOptimizeRecountRec(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap,
                                      bool quitifnotintersect) {
  TFastTemplateCost fast(imdat, otherbitmap);
  if (!fast.Usable()) return PlainOptimizeRecountRec(imdat, otherbitmap, quitifnotintersect);
  const TOptimizeParams params = SearchParams(imdat, KTemplateSearchMaxIterations);
  // The overlap test's cost is the search's start cost; the template cost raises
  // nothing, so evaluating the first iteration's moves early changes nothing. Where
  // evaluations can be cut short, the start cost comes first, to cut the moves against.
  double initial;
  std::vector<TCoordRecountRec> first;
  std::vector<double> firstcosts;
  if (fast.CutsShort()) {
    initial = fast.Evaluate(imdat.CoordRecountData);
    if (quitifnotintersect && initial > KNoOverlapCost) return {};
    first = FirstIterationPlacements(imdat, params);
    firstcosts.resize(first.size());
    fast.Evaluate(first.data(), static_cast<std::int32_t>(first.size()), firstcosts.data(),
                  initial);
  } else {
    first = StartAndFirstMoves(imdat, params);
    firstcosts.resize(first.size());
    fast.Evaluate(first.data(), static_cast<std::int32_t>(first.size()), firstcosts.data());
    initial = firstcosts[0];
    if (quitifnotintersect && initial > KNoOverlapCost) return {};
    first.erase(first.begin());
    firstcosts.erase(firstcosts.begin());
  }
  std::vector<std::pair<TCoordRecountRec, double>> known;
  for (std::size_t i = 0; i < first.size(); ++i) known.emplace_back(first[i], firstcosts[i]);
  const TOptimizeStats stats = DoOptimizeBatch(
      imdat, params,
      [&fast](const TCoordRecountRec *placements, std::int32_t count, double *costs, double cutoff,
              const std::vector<TCoordRecountRec> &) {
        fast.Evaluate(placements, count, costs, cutoff);
      },
      &initial, known);
  imdat.ParamsHaveChanged();
  return stats;
}

namespace {

// The sum search on the optimised cost; nothing when the frame needs the drawing path.
std::optional<TOptimizeStats> SumSearchOnFastCost(TImageDataForRms &imdat,
                                                  TRiSumImagesData &sumdata, double contrastcoef,
                                                  bool quitifnotintersect) {
  const TOptimizeParams params = SearchParams(imdat, KSumSearchMaxIterations);
  TOptimizeStats stats;
  {
    // The placed picture at the start placement, which the search takes out of the
    // sums; the record gets it back when the search is over.
    const TImageDataForRms::TLentBitmap initial(imdat, imdat.ComparingWindow);
    TFastSumCost fast(imdat, sumdata, initial.Bitmap(), contrastcoef);
    if (!fast.Usable()) return std::nullopt;
    // With the start picture put back, the working sums equal sumdata: the overlap
    // test's agreement is the start cost's agreement part. The start and the first
    // iteration's moves go in one call; their parts raise nothing, and only the costs
    // that would not raise are passed on as known, so the search still raises where the
    // plain one does.
    const std::vector<TCoordRecountRec> first = StartAndFirstMoves(imdat, params);
    std::vector<TFastSumCost::TParts> parts(first.size());
    fast.EvaluateParts(first.data(), static_cast<std::int32_t>(first.size()), parts.data(),
                       PlacementsAhead(imdat.CoordRecountData, params, params.initstep));
    if (quitifnotintersect && parts[0].Agreement > KNoOverlapCost) return TOptimizeStats{};
    const double initialcost = fast.Cost(parts[0]);
    std::vector<std::pair<TCoordRecountRec, double>> known;
    for (std::size_t i = 1; i < first.size(); ++i)
      if (parts[i].HasPairs) known.emplace_back(first[i], fast.Cost(parts[i]));
    stats = DoOptimizeBatch(
        imdat, params,
        [&fast](const TCoordRecountRec *placements, std::int32_t count, double *costs, double,
                const std::vector<TCoordRecountRec> &ahead) {
          fast.Evaluate(placements, count, costs, ahead);
        },
        &initialcost, known, true);
    sumdata.SubstractBitmap(initial.Bitmap());
  }
  // The frame's contribution moves to the placement found.
  imdat.ParamsHaveChanged();
  sumdata.AddBitmap(imdat.RecountedBitmap());
  return stats;
}

}  // namespace

TOptimizeStats FastOptimizeRecountRecForSumData(TImageDataForRms &imdat, TRiSumImagesData &sumdata,
                                                double contrastcoef, bool quitifnotintersect) {
  if (std::optional<TOptimizeStats> stats =
          SumSearchOnFastCost(imdat, sumdata, contrastcoef, quitifnotintersect))
    return *stats;
  return PlainOptimizeRecountRecForSumData(imdat, sumdata, contrastcoef, quitifnotintersect);
}
