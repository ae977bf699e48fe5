#pragma once
// The alignment search: a discrete pattern search over a prepared frame's integer shift
// (and rotation) that lowers a cost as far as it can, trying a fixed neighbourhood of
// moves scaled by a step that halves whenever no move helps.
//
// The searches are operations on a TImageDataForRms taken as the first argument; they
// change its placement in place and report their progress to MainForm.

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "image_data_for_rms.h"
#include "sum_images_data.h"
#include "windowed_bitmap32.h"

// ---- Neighbourhood tables ----

inline constexpr std::int32_t maxoptshiftbase = 10;
inline constexpr std::int32_t maxoptshiftvarscount = 440;  // (2*10+1)^2 - 1
inline constexpr std::int32_t maxoptshiftbase1 = 3;
inline constexpr std::int32_t maxoptshiftvarscount1 = 342;  // (2*3+1)^3 - 1

struct TOptShift {
  std::int32_t xadd = 0;
  std::int32_t yadd = 0;
};

struct TOptShift1 {
  std::int32_t xadd = 0;
  std::int32_t yadd = 0;
  std::int32_t rotangmult = 0;
};

struct TOptShiftsRow {
  std::int32_t varscount = 0;
  std::array<TOptShift, maxoptshiftvarscount> arr{};
};

struct TOptShiftsRow1 {
  std::int32_t varscount = 0;
  std::array<TOptShift1, maxoptshiftvarscount1> arr{};
};

// Rows 1..maxoptshiftbase (row 0 unused): every shift move within r steps, y outer and
// x inner, (0, 0) left out. The order decides ties.
extern std::array<TOptShiftsRow, maxoptshiftbase + 1> optshifts;
// Rows 1..maxoptshiftbase1: every shift-and-rotation move within r steps, y outer, x
// middle, rotation inner, (0, 0, 0) left out.
extern std::array<TOptShiftsRow1, maxoptshiftbase1 + 1> optshifts1;

// Fills both tables. Called once by the program's start-up before any search; calling it
// again rebuilds the same tables.
void PrepareOptShifts();
bool OptShiftsPrepared();

// ---- The pattern search ----

// The cost of the record's current placement; lower is better. It may draw the placed
// picture (and normally does).
using TPlacementCost = std::function<double(TImageDataForRms &imdat)>;

struct TOptimizeParams {
  std::int32_t optshiftsbase = 1;  // table row
  std::int32_t initstep = 16;
  std::int32_t minstep = 1;
  std::int32_t maxiterations = 1000;
  bool withrotation = false;  // use optshifts1 (shift and rotation) instead of optshifts
};

// What one search did, for tests and measurements.
struct TOptimizeStats {
  std::int32_t iterations = 0;  // iterations begun, the one that hit the limit included
  std::int64_t costcount = 0;   // cost evaluations, the initial one included
  bool hitlimit = false;
};

// The pattern search. Starts from the record's placement; each iteration tries every
// move of the table row at the current step from the best placement so far and takes
// the strictly best one (ties go to the earlier move), else halves the step, services
// the message queue and, while the step is not below minstep, shows the step and the
// cost in the step edits. It ends below minstep, or after maxiterations iterations with
// a beep; either way the record holds the best placement (marked changed) and its cost
// in CoordRecountQF.
TOptimizeStats DoOptimize(TImageDataForRms &imdat, const TOptimizeParams &params,
                          const TPlacementCost &cost);

// The costs of several placements of the record at once: costs[i] is what a
// TPlacementCost gives for the record at placements[i], i < count. It depends on the
// placement alone, and it raises what evaluating the placements one by one in their
// order would raise first. A placement whose cost is not below cutoff cannot be taken
// (the search takes only a cost below the best so far, which cutoff is), so it may be
// given any value not below cutoff instead, and its evaluation cut short. ahead (empty
// unless the search is asked to look ahead) lists the placements the search asks for
// next should this iteration bring no move, the same moves at every smaller step (none
// asked before): a cost may evaluate them along with these, where that takes little
// longer, and keep what it finds, but raises nothing for them.
using TPlacementBatchCost =
    std::function<void(const TCoordRecountRec *placements, std::int32_t count, double *costs,
                       double cutoff, const std::vector<TCoordRecountRec> &ahead)>;

// The same search, with the moves of each iteration evaluated together and a placement
// tried before in this search not evaluated again. It gives the same placement, cost,
// edits and calls to the window as DoOptimize with the same cost; the record keeps its
// placement until the search ends. With initialcost the start placement's cost is taken
// as given, and known costs of other placements likewise (a caller that has just
// computed them). With lookahead the cost is told what may come next (ahead).
TOptimizeStats DoOptimizeBatch(TImageDataForRms &imdat, const TOptimizeParams &params,
                               const TPlacementBatchCost &cost, const double *initialcost = nullptr,
                               const std::vector<std::pair<TCoordRecountRec, double>> &known = {},
                               bool lookahead = false);

// The moves of the search's first iteration from the record's placement, in table order:
// a caller that evaluates them together with the start placement passes their costs to
// DoOptimizeBatch as known.
std::vector<TCoordRecountRec> FirstIterationPlacements(const TImageDataForRms &imdat,
                                                       const TOptimizeParams &params);
// The moves from base at every step below step down to the last, smallest step last: what
// the search asks for from base, iteration after iteration, while no move is better.
std::vector<TCoordRecountRec> PlacementsAhead(const TCoordRecountRec &base,
                                              const TOptimizeParams &params, std::int32_t step);

// ---- The two live searches ----

inline constexpr std::int32_t KTemplateSearchMaxIterations = 1000;
inline constexpr std::int32_t KSumSearchMaxIterations = 10000;
// A cost above this means the two pictures share no defined pixel (that cost is 1e50).
inline constexpr double KNoOverlapCost = 5e49;

// Template cost: the template's agreement with the frame's placed picture over the
// template's comparerect.
double GetTemplateQF(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap);

// Sum cost, the plain routine: workcopy := sumdata with the frame's start picture
// (initialbitmap) taken out and its placed picture at the current placement put in; the
// cost is the agreement of workcopy's average with the placed picture minus contrastcoef
// times workcopy's smoothness. workcopy is scratch space; its content on entry is
// irrelevant.
double GetSumQF(TImageDataForRms &imdat, const TRiSumImagesData &sumdata,
                const TBitmap32 &initialbitmap, double contrastcoef, TRiSumImagesData &workcopy);

// Each search asks once which kernels run: the optimised costs (TFastTemplateCost,
// TFastSumCost, in fast_alignment_search.cpp) unless the plain kernels are selected
// or the frame needs the drawing path; the results are the same either way.

// The parameters of both searches: row 1, steps 16 down to 1, and the given iteration
// limit; with rotation when the frame's placement uses it.
TOptimizeParams SearchParams(const TImageDataForRms &imdat, std::int32_t maxiterations);

// Template search: at most 1000 iterations. With quitifnotintersect a start placement
// that shares no defined pixel with the template changes nothing.
TOptimizeStats OptimizeRecountRec(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap,
                                  bool quitifnotintersect);
// The same on the plain template cost, drawing every candidate.
TOptimizeStats PlainOptimizeRecountRec(TImageDataForRms &imdat,
                                       const TWindowedBitmap32 &otherbitmap,
                                       bool quitifnotintersect);

// The template's agreement with the frame at its current placement, after the template
// search given. A search that ran ended on exactly this value, which the optimised path
// takes from there; the plain path measures it again.
double PlacedTemplateAgreement(TImageDataForRms &imdat, const TWindowedBitmap32 &otherbitmap,
                               const TOptimizeStats &search);

// Sum search: at most 10000 iterations, then moves the frame's contribution in sumdata
// from its start placement to the one found. sumdata must already hold that
// contribution; FImagesCount and FSumQF are not touched. With quitifnotintersect a start
// placement that shares no defined pixel with the average of sumdata changes nothing. A
// frame whose canvas is smaller than sumdata is refused with an error before anything
// changes.
TOptimizeStats OptimizeRecountRecForSumData(TImageDataForRms &imdat, TRiSumImagesData &sumdata,
                                            double contrastcoef, bool quitifnotintersect);
// The same on the plain sum cost (GetSumQF); sumdata is already known to fit.
TOptimizeStats PlainOptimizeRecountRecForSumData(TImageDataForRms &imdat, TRiSumImagesData &sumdata,
                                                 double contrastcoef, bool quitifnotintersect);
