#pragma once
// The template cost of many placements of one frame, equal bit for bit to drawing the
// placed picture and taking the template's agreement with it (GetTemplateQF): the
// placed pixels are read straight from the source, the squared differences summed as
// integers, and the rows of the compared rectangle spread over the work pool.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "image_data_for_rms.h"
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

  // costs[i] := the template cost of the frame at placements[i], i < count.
  void Evaluate(const TCoordRecountRec *placements, std::int32_t count, double *costs);
  double Evaluate(const TCoordRecountRec &placement);

 private:
  double EvaluateByDrawing(const TCoordRecountRec &placement);

  const TImageDataForRms &FFrame;
  const TWindowedBitmap32 &FTemplate;
  TWorkPool &FPool;
  TPlacedFrameSampler FSampler;
  bool FUsable = false;
  // The compared rectangle, limited to the template and the canvas as the agreement
  // limits it.
  std::int32_t FX0 = 0, FX1 = -1, FY0 = 0, FY1 = -1;
  std::vector<std::vector<IntColor>> FRowBuffers;  // one per worker, for turned rows
  // For each compared row, the runs of columns (first, last) in which the template
  // holds data: inside them, a frame without pixels lacking data is compared without
  // testing any pixel.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> FTemplateRuns;
  std::vector<TSquaredDiffSum> FParts;  // band x placement
  std::vector<TPlacedFrameSampler::TView> FViews;
  std::vector<char> FViewOk;
  std::unique_ptr<TBitmap32> FCanvas;  // for placements drawn the plain way
};
