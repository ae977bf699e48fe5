#pragma once
// The template cost of many placements of one frame, equal bit for bit to drawing the
// placed picture and taking the template's agreement with it (GetTemplateQF): the
// placed pixels are read straight from the source, the squared differences summed as
// integers, and the rows of the compared rectangle spread over the work pool.

#include <cstdint>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "image_data_for_rms.h"
#include "large_block_cache.h"
#include "placed_frame_sampler.h"
#include "squared_differences.h"
#include "windowed_bitmap32.h"
#include "work_pool.h"

class TFastTemplateCost {
 public:
  // Reads imdat's source picture and the template; both must outlive this object and
  // stay unchanged.
  TFastTemplateCost(const TImageDataForRms &imdat, const TWindowedBitmap32 &templ,
                    TWorkPool &pool = TWorkPool::Shared());

  // False when this frame or template needs the drawing path (see TPlacedFrameSampler).
  bool Usable() const { return FUsable; }
  // Whether Evaluate cuts evaluations short against a cutoff (turned placements).
  bool CutsShort() const { return FSampler.Rotated(); }

  // costs[i] := the template cost of the frame at placements[i], i < count. A placement
  // whose cost cannot come below cutoff may instead be given a value above cutoff, and
  // its evaluation cut short.
  void Evaluate(const TCoordRecountRec *placements, std::int32_t count, double *costs,
                double cutoff = std::numeric_limits<double>::infinity());
  double Evaluate(const TCoordRecountRec &placement);

 private:
  double EvaluateByDrawing(const TCoordRecountRec &placement);
  void EvaluateTurned(std::int32_t count, double cutoff, double *costs);
  std::int64_t BlockRows(std::int64_t block) const;  // rows of a turned block

  const TImageDataForRms &FFrame;
  const TWindowedBitmap32 &FTemplate;
  TWorkPool &FPool;
  TPlacedFrameSampler FSampler;
  bool FUsable = false;
  // The compared rectangle, limited to the template and the canvas as the agreement
  // limits it.
  std::int32_t FX0 = 0, FX1 = -1, FY0 = 0, FY1 = -1;
  // For each compared row, the runs of columns (first, last) in which the template
  // holds data: inside them, a frame without pixels lacking data is compared without
  // testing any pixel.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> FTemplateRuns;
  // With rotation: the template's compared rectangle in blocks of KTurnedBlockRows rows,
  // column by column ($FFFFFFFF below the last row), as the turned walks take it.
  // Made for every frame of a run: recycled like a picture.
  std::vector<IntColor, TRecyclingAllocator<IntColor>> FColumns;
  // Per block, the columns (from FX0) between the first and the last that hold data.
  std::vector<std::pair<std::int32_t, std::int32_t>> FBlockColumns;
  std::vector<TSquaredDiffSum> FParts;  // band x placement
  // With rotation, per placement of a call: what its blocks so far add up to, and
  // whether it has stopped (with the value it gets then).
  struct TProgress {
    std::mutex Mutex;
    TSquaredDiffSum Sum;
    std::int64_t Positions = 0;  // compared so far, with data or not
    std::atomic<bool> Stopped{false};
    double Bound = 0;
  };
  std::unique_ptr<TProgress[]> FProgress;
  std::int32_t FProgressSize = 0;
  std::vector<TPlacedFrameSampler::TView> FViews;
  std::vector<char> FViewOk;
  std::unique_ptr<TBitmap32> FCanvas;  // for placements drawn the plain way
};
