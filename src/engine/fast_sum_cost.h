#pragma once
// The sum search's cost of many placements of one frame, equal bit for bit to the plain
// evaluation (copy the sums, take the frame's start picture out, put the placed picture
// in, average, compare, measure the smoothness): one pass over the cells per placement,
// without copying the sums or drawing the average. The smoothness is a sum of doubles
// whose order decides the result, so each placement's sum runs in the plain order; up
// to eight placements run side by side in the lanes of one vector (fast_sum_lanes.h), and
// the groups of eight on different threads.

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "fast_sum_lanes.h"
#include "image_data_for_rms.h"
#include "placed_frame_sampler.h"
#include "sum_images_data.h"
#include "work_pool.h"

class TFastSumCost {
 public:
  // The three parts of one placement's cost.
  struct TParts {
    double Agreement = 0;   // of the average with the placed picture (1e50: no overlap)
    double Smooth = 0;      // the smoothness coefficient
    bool HasPairs = false;  // false: no pair of neighbours with data, Smooth is 0 / 0
  };

  // sumdata must hold the frame's contribution drawn at its start placement, which is
  // initialbitmap. All three must outlive this object and stay unchanged.
  TFastSumCost(const TImageDataForRms &imdat, const TRiSumImagesData &sumdata,
               const TBitmap32 &initialbitmap, double contrastcoef,
               TWorkPool &pool = TWorkPool::Shared());
  ~TFastSumCost();
  TFastSumCost(const TFastSumCost &) = delete;
  TFastSumCost &operator=(const TFastSumCost &) = delete;

  // False when the frame or the sums need the plain path.
  bool Usable() const { return FUsable; }
  // Whether the vector lanes take every placement they can sample (tests); false where
  // some cell of the sums lies outside what they keep exact, and every placement is drawn.
  bool LanesTakeAll() const { return FLanesExact; }

  // parts[i] := the parts of placements[i]. ahead: placements a later call may ask for,
  // evaluated along where the lanes take them and kept for that call.
  void EvaluateParts(const TCoordRecountRec *placements, std::int32_t count, TParts *parts,
                     const std::vector<TCoordRecountRec> &ahead = {});
  // agreement - contrastcoef x smoothness; no pair for the smoothness is the platform's
  // invalid operation (0 / 0), as in the plain evaluation.
  double Cost(const TParts &parts) const;
  // costs[i] := the cost of placements[i]; raises what the first failing placement in
  // order raises (never for one of ahead).
  void Evaluate(const TCoordRecountRec *placements, std::int32_t count, double *costs,
                const std::vector<TCoordRecountRec> &ahead = {});

 private:
  // What one group of placements keeps: their placed pictures side by side in bands
  // (fast_sum_lanes.h), and one band's rows of each as its drawing gives them.
  struct TGroupSpace {
    std::vector<IntColor> Pixels;
    std::vector<IntColor> Rows;
  };
  // The group of placements FOrder[first .. first + count) (count <= KSumLanes) in the
  // lanes of one vector: its placed pictures drawn into space and its row pass, then its
  // column pass (SumLanesColumns), then its parts taken (those the lanes cannot give keep
  // FFast false).
  void RowPass(std::size_t first, std::size_t count, TGroupSpace &space, TSumLanesResult &res);
  void TakeResult(std::size_t first, std::size_t count, const TSumLanesResult &res, TParts *parts);
  TSumLanesBase LanesBase() const;
  // The first required placements that the lanes did not take, by drawing.
  void FinishByDrawing(const TCoordRecountRec *placements, TParts *parts, std::size_t required);
  void EvaluateByDrawing(const TCoordRecountRec &placement, TParts &parts);
  // Evaluates placements[0 .. count): in the lanes where they take them (FFast[i] set),
  // else by drawing, the first required ones only.
  void EvaluateSome(const TCoordRecountRec *placements, std::size_t count, TParts *parts,
                    std::size_t required);
  // The parts evaluated ahead for this very placement, if any.
  bool TakeKept(const TCoordRecountRec &placement, TParts &parts) const;
  using TKeptKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
  static TKeptKey KeptKey(const TCoordRecountRec &c);

  const TImageDataForRms &FFrame;
  const TRiSumImagesData &FSums;
  const TBitmap32 &FInitial;
  const double FContrastCoef;
  TWorkPool &FPool;
  TPlacedFrameSampler FSampler;
  bool FUsable = false;
  std::int32_t FWidth = 0, FHeight = 0;
  // The compared rectangle, limited to the sums and the canvas as the agreement limits it.
  std::int32_t FX0 = 0, FX1 = -1, FY0 = 0, FY1 = -1;
  // The scratch space of a search, handed from one search to the next: a search runs
  // for every frame, and fresh pages for tens of megabytes each time cost more than a
  // search's own work on them.
  struct TScratch {
    // The sums with the start picture taken out, as the lanes read them.
    std::vector<double> Rows;
    std::vector<TGroupSpace> Spaces;
  };
  std::unique_ptr<TScratch> FScratch;
  static std::unique_ptr<TScratch> &KeptScratch();
  static std::unique_ptr<TScratch> TakeScratch();
  static void GiveBackScratch(std::unique_ptr<TScratch> scratch);
  // False when some cell of the sums lies outside what the lanes keep exact (sums that
  // no run of real frames reaches): every placement is then drawn.
  bool FLanesExact = false;
  std::size_t FSpaceLimit = 1;  // group spaces the memory budget holds
  std::unique_ptr<TBitmap32> FCanvas;
  std::vector<char> FFast;
  std::vector<TParts> FParts;
  std::vector<TPlacedFrameSampler::TView> FViews;
  std::vector<TCoordRecountRec> FBatch;
  std::vector<std::size_t> FWhere;
  std::vector<TParts> FBatchParts;
  std::vector<TSumLanesResult> FResults;
  // What was evaluated ahead, by the searched part of the placement.
  std::map<TKeptKey, std::pair<TCoordRecountRec, TParts>> FKept;
  std::vector<std::size_t> FOrder;  // the placements the lanes take, in order
};
