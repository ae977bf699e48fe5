#include "run_settings.h"

#include <limits>

#include "number_text.h"
#include "simple_funcs.h"

namespace {

// A 1-based frame number as the driver's 0-based one; the lowest integer stays the
// lowest instead of wrapping round.
std::int32_t ZeroBased(std::int32_t number) {
  return number == std::numeric_limits<std::int32_t>::min() ? number : number - 1;
}

}  // namespace

void ApplyRunSettings(TMMPProcessor &proc, const TRunSettings &settings, bool forrun) {
  const std::int32_t k = StrToInt(settings.KSize);
  proc.SetKsize(k, StrToFloat(settings.KSizeAdd));
  proc.FUseXYOptimization = settings.UseXYOptimization;
  proc.FUseRotation = settings.UseRotation;
  proc.FUseFramesInterval = settings.UseFramesInterval;
  if (proc.FUseFramesInterval) {
    proc.FFramesIntervalBeg = ZeroBased(StrToInt(settings.FramesIntervalBeg));
    proc.FFramesIntervalLast = ZeroBased(StrToInt(settings.FramesIntervalLast));
  }
  proc.SetComputeMode(settings.ComputeMode);
  proc.FDerivatNum = StrToInt(settings.DerivatNum);
  if (settings.UseCompareWindow) {
    TRect &w = proc.FCompareWindow;
    proc.FUseCompareWindow =
        TryStrToInt(settings.CompareLeft, w.Left) && TryStrToInt(settings.CompareRight, w.Right) &&
        TryStrToInt(settings.CompareTop, w.Top) && TryStrToInt(settings.CompareBottom, w.Bottom);
  } else {
    proc.FUseCompareWindow = false;
  }
  proc.FImagesSource->FUseWorkRect = false;
  proc.FUseContrastCoef = settings.UseContrastCoef;
  proc.FContrastCoef = StrToFloat(settings.ContrastCoef);
  // Reading the first frame below may by itself take more memory than a run may have.
  if (forrun) proc.CheckDeclaredRunMemory();
  proc.FImagesSource->Prepare();
  proc.FShowComparingWindow = settings.ShowComparingWindow;
}
