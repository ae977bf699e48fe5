#include "run_memory.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "korvi_error.h"
#include "number_text.h"
#include "read_ahead.h"

namespace {

// The estimate errs on the safe side: for 1920 x 1080 frames at size factor 2 it lies
// about 20 to 40 % above the peak that process_bench measures (0.9, 1.3 and 1.25 GiB for
// modes 0, 2 and 3), and 30 % above it with the contrast passes at size factor 1.
//
// Per pixel of the prepared canvas. The sums are held twice (the run's and the copy the
// window shows); the canvases are the template, the placed frame, the search's own
// canvas, the picture shown and its screen copy, and the average picture. The RMS sweep
// keeps a further copy of the sums; searching against the sums keeps the sums without
// the frame and at least one group of eight placed pictures.
constexpr std::int64_t KSumCellBytes = 32;  // sizeof(TRiSumPixel)
constexpr std::int64_t KSumsBytes = 2 * KSumCellBytes;
constexpr std::int64_t KCanvasesBytes = 6 * 4;
constexpr std::int64_t KRmsSweepBytes = KSumCellBytes;
constexpr std::int64_t KSumSearchBaseBytes = 4 * 8;
constexpr std::int64_t KSumSearchLaneBytes = 8 * 4;
// The groups of the search against the sums: as many as a call of the search has (a turned
// search's first call evaluates 131 placements, 17 groups), within this budget, and at
// least one whatever its size.
constexpr double KSumSearchLanesBudget = double(std::int64_t(512) << 20);
constexpr double KSumSearchGroups = 17;
constexpr std::int64_t KImageMapCellBytes = 16;
// Per pixel of the frame: the frames decoded or read ahead (KReadAheadMax), the one kept
// for rewinds, the one being prepared and the reader's own buffers.
constexpr std::int64_t KFrameBytes = 10 * 4;
static_assert(std::int64_t(KReadAheadMax) + 3 <= KFrameBytes / 4,
              "the pictures held ahead must fit the frames the budget counts");
// Working buffers of the libraries and the growth of the pool of freed blocks.
constexpr std::int64_t KBaseBytes = std::int64_t(128) << 20;

constexpr std::int64_t KMiB = std::int64_t(1) << 20;

// The deblurring, per pixel of its grid: six arrays of three doubles (targets, values,
// blurs, saved blurs, saved values, gradients: the plain steps' and the optimised ones'
// alike), the preview and the view that shows it, and the window's copy of the estimate
// (sums) with the average picture made of it and the view that shows that. Per row: the
// row tables of the optimised run, and for every row of cells its vector and the heap's
// bookkeeping. The weights take a square of the radius.
constexpr std::int64_t KDeblurArrays = 6;
constexpr std::int64_t KDeblurArrayCellBytes = 3 * 8;
constexpr std::int64_t KDeblurPreviewBytes = 2 * 4;
constexpr std::int64_t KDeblurShownBytes = KSumCellBytes + 2 * 4;
constexpr std::int64_t KDeblurRowTablesBytes = 4 * 8;
constexpr std::int64_t KCellRowBytes = 24 + 32;  // the vector, the heap's header and rounding

std::string SizeText(std::int64_t bytes) {
  const double gb = static_cast<double>(bytes) / double(std::int64_t(1) << 30);
  if (gb >= 1) return FormatReal(std::nearbyint(gb * 10) / 10) + " GB";
  return FormatReal(std::ceil(static_cast<double>(bytes) / double(KMiB))) + " MB";
}

}  // namespace

bool RunCanvasSize(const TRunMemoryPlan &plan, std::int64_t &width, std::int64_t &height) {
  const double k = plan.SizeFactor;
  const double add = plan.SizeAddition;
  if (plan.SizeFactor < 1 || !std::isfinite(add)) return false;
  double w, h;
  if (plan.UseWindow) {
    const double ww = double(std::int64_t(plan.Window.Right) - plan.Window.Left + 1);
    const double wh = double(std::int64_t(plan.Window.Bottom) - plan.Window.Top + 1);
    if (ww < 1 || wh < 1 || !(add >= 1)) return false;
    w = std::nearbyint(ww * add) * k;
    h = std::nearbyint(wh * add) * k;
  } else {
    w = std::nearbyint(double(plan.FrameWidth) * k * add);
    h = std::nearbyint(double(plan.FrameHeight) * k * add);
  }
  // Sizes the preparation refuses as too large are left to it.
  if (!(w >= 0 && h >= 0 && w <= 1e9 && h <= 1e9)) return false;
  width = static_cast<std::int64_t>(w);
  height = static_cast<std::int64_t>(h);
  return true;
}

std::int64_t EstimateRunMemoryBytes(const TRunMemoryPlan &plan) {
  std::int64_t cw = 0, ch = 0;
  if (!RunCanvasSize(plan, cw, ch)) return 0;
  const double canvas = double(cw) * double(ch);
  double perpixel = KSumsBytes;
  if (plan.Differences) {
    // The placed frame, the difference shown and its screen copy, and the maps: the
    // previous frame's and this frame's, one per level from the frame itself up.
    std::int64_t top = std::max(plan.DerivatNum, 0);
    if (plan.Frames > 0) top = std::min(top, plan.Frames - 1);
    const double levels = double(top) + 1;
    perpixel += 3 * 4 + 2 * levels * KImageMapCellBytes;
  } else {
    perpixel += KCanvasesBytes;
    if (plan.RmsDeviations) perpixel += KRmsSweepBytes;
  }
  double bytes = canvas * perpixel;
  if (!plan.Differences && plan.Search && plan.ContrastCoef) {
    const double lane = canvas * KSumSearchLaneBytes;
    bytes += canvas * KSumSearchBaseBytes +
             std::max(lane, std::min(KSumSearchLanesBudget, lane * KSumSearchGroups));
  }
  const double frame = double(plan.FrameWidth) * double(plan.FrameHeight);
  bytes += frame * KFrameBytes + double(KBaseBytes);
  return bytes >= 9e18 ? std::int64_t(9e18) : static_cast<std::int64_t>(bytes);
}

namespace {

// Raises "Not enough memory: <what> needs about N for <forwhat>; about M is available"
// when the bytes needed exceed the available memory.
void CheckNeeded(std::int64_t needed, const std::string &what, const std::string &forwhat) {
  const std::int64_t available = AvailableMemoryBytes();
  if (needed <= 0 || available < 0 || needed <= available) return;
  throw EKorviError("Not enough memory: " + what + " needs about " + SizeText(needed) + " for " +
                    forwhat + "; about " + SizeText(available) + " is available");
}

}  // namespace

void CheckRunMemory(const TRunMemoryPlan &plan) {
  CheckNeeded(EstimateRunMemoryBytes(plan), "this input", "its pictures and sums");
}

std::int64_t EstimateDeblurMemoryBytes(std::int64_t width, std::int64_t height, double contstep,
                                       std::int32_t records) {
  if (width <= 0 || height <= 0) return 0;
  const double pixels = double(width) * double(height);
  // The radius the width rounds to, within the distances the grid has.
  const double longest = double(std::max(width, height));
  const double radius =
      std::isnan(contstep) ? 0.0 : std::clamp(std::nearbyint(contstep), 0.0, longest);
  const double side = radius + 1;
  const double copies = std::max<std::int32_t>(records, 0);
  const double perpixel = KDeblurArrays * KDeblurArrayCellBytes + KDeblurPreviewBytes +
                          KDeblurShownBytes + copies * KSumCellBytes;
  // The rows of the arrays, of the window's copy and of the caller's copies.
  const double perrow = KDeblurRowTablesBytes + (KDeblurArrays + 1 + copies) * KCellRowBytes;
  const double bytes = pixels * perpixel + double(height) * perrow + side * side * 8;
  return bytes >= 9e18 ? std::int64_t(9e18) : static_cast<std::int64_t>(bytes);
}

void CheckDeblurMemory(std::int64_t width, std::int64_t height, double contstep,
                       std::int32_t records) {
  CheckNeeded(EstimateDeblurMemoryBytes(width, height, contstep, records),
              "the deblurring of this picture", "its working arrays");
}
