#pragma once
// The memory budget of a processing run: what its pictures, canvases and sums will need,
// estimated from the size the first frame declares before any of them is decoded or
// allocated, against the memory the machine has available. A run that cannot fit is refused at its
// start with a clear message instead of paging the machine to a standstill or dying halfway.

#include <cstdint>

#include "available_memory.h"
#include "my_rect.h"

// What a run is asked to do, as far as memory goes.
struct TRunMemoryPlan {
  std::int64_t FrameWidth = 0;
  std::int64_t FrameHeight = 0;
  std::int32_t SizeFactor = 1;  // FKSize
  double SizeAddition = 1.0;    // FKSizeAdd
  bool UseWindow = false;       // FUseCompareWindow
  TRect Window;                 // FCompareWindow
  bool Search = false;          // FUseXYOptimization
  bool ContrastCoef = false;    // FUseContrastCoef: later passes search against the sums
  bool RmsDeviations = false;   // FComputeRMSDeviations: a further sweep with a copy of the sums
  bool Differences = false;     // FComputeFrameByFrameDistortions
  std::int32_t DerivatNum = 0;  // FDerivatNum
  // The frames the run can read at most, when known (the source's count, the range);
  // 0 when not. The differences never go beyond the level one less than it.
  std::int64_t Frames = 0;
};

// The prepared canvas of a frame of the plan's size, as the frame preparation makes it;
// false when the settings are ones the preparation itself refuses (it then says why).
bool RunCanvasSize(const TRunMemoryPlan &plan, std::int64_t &width, std::int64_t &height);

// The bytes the run's pictures, canvases and sums need at their peak, roughly; 0 when the
// canvas cannot be made (the preparation reports that).
std::int64_t EstimateRunMemoryBytes(const TRunMemoryPlan &plan);

// Raises "Not enough memory: this input needs about N GB for its pictures and sums;
// about M GB is available" when the estimate exceeds the available memory.
void CheckRunMemory(const TRunMemoryPlan &plan);

// The bytes the deblurring of a width x height grid with a blur of width contstep takes
// from its start to its end: its working arrays (values, targets, blurs, gradients), the
// weights and row tables, the preview and the view that shows it, and the copy of the
// estimate that each report gives the window with the picture shown of it. records
// counts further sums of the grid's size that a caller makes after its check and before
// the deblurring starts (a command's observed sums and estimate).
std::int64_t EstimateDeblurMemoryBytes(std::int64_t width, std::int64_t height, double contstep,
                                       std::int32_t records = 0);

// Raises "Not enough memory: the deblurring of this picture needs about N GB for its
// working arrays; about M GB is available" when they do not fit.
void CheckDeblurMemory(std::int64_t width, std::int64_t height, double contstep,
                       std::int32_t records = 0);
