// The settings copy into the driver, the current frame, the enable rules and the Set,
// Process and Stop commands.

#include <QCheckBox>
#include <QListWidget>
#include <QTabWidget>
#include <algorithm>
#include <limits>

#include "labeled_edit.h"
#include "main_form.h"
#include "mmp_processor.h"
#include "number_text.h"
#include "picture_view.h"
#include "simple_funcs.h"

namespace {

std::string TextOf(const QLineEdit *edit) { return edit->text().toStdString(); }

// A 1-based number from an edit as the driver's 0-based one; the lowest integer stays
// the lowest instead of wrapping round.
std::int32_t ZeroBased(std::int32_t number) {
  return number == std::numeric_limits<std::int32_t>::min() ? number : number - 1;
}

constexpr int KNthDerivativesMode = 3;

}  // namespace

void TMainForm::UpdateProcessor(bool forrun) {
  TMMPProcessor &proc = *FMMProc;
  const std::int32_t k = StrToInt(TextOf(KSizeEdit));
  const double a = StrToFloat(TextOf(KSizeAdd));
  proc.SetKsize(k, a);
  proc.FUseXYOptimization = UseOptimizationCheck->isChecked();
  proc.FUseRotation = UseRotationCheck->isChecked();
  proc.FUseFramesInterval = SpecifyFramesIntervalCheck->isChecked();
  if (proc.FUseFramesInterval) {
    proc.FFramesIntervalBeg = ZeroBased(StrToInt(TextOf(BegFrameProcEdit)));
    proc.FFramesIntervalLast = ZeroBased(StrToInt(TextOf(LastFrameProcEdit)));
  }
  const int mode = ComputeModeList->currentRow();
  proc.FShowDifferencePictures = mode == 1 || mode == 2;
  proc.FComputeRMSDeviations = mode == 1 || mode == 2;
  proc.FDivideRMSDeviationsByAveVals = mode == 2;
  proc.FComputeFrameByFrameDistortions = mode == KNthDerivativesMode;
  proc.FDerivatNum = StrToInt(TextOf(DerivLevelEdit));
  if (SpecifyFrameCheck->isChecked()) {
    proc.FUseCompareWindow = TryStrToInt(TextOf(FrameXBegEdit), proc.FCompareWindow.Left) &&
                             TryStrToInt(TextOf(FrameXLastEdit), proc.FCompareWindow.Right) &&
                             TryStrToInt(TextOf(FrameYBegEdit), proc.FCompareWindow.Top) &&
                             TryStrToInt(TextOf(FrameYLastEdit), proc.FCompareWindow.Bottom);
  } else {
    proc.FUseCompareWindow = false;
  }
  proc.FImagesSource->FUseWorkRect = false;
  proc.FUseContrastCoef = UseContrastCoefCheck->isChecked();
  proc.FContrastCoef = StrToFloat(TextOf(ContrastCoefEdit));
  // Reading the first frame below may by itself take more memory than a run may have.
  if (forrun) proc.CheckDeclaredRunMemory();
  proc.FImagesSource->Prepare();
  proc.FShowComparingWindow = ShowFrameCheck->isChecked();
}

void TMainForm::WatchCompsEnabled() {
  const bool on = SpecifyFrameCheck->isChecked();
  for (TLabeledEdit *e : {FrameXBegEdit, FrameXLastEdit, FrameYBegEdit, FrameYLastEdit})
    e->setEnabled(on);
}

bool TMainForm::ShowCurFrame(bool gotonextframe) {
  TMMPImagesSource &source = *FMMProc->FImagesSource;
  FrameNumEdit->setText(QString::number(std::int64_t(source.FCurFramePos) + 1));
  const int page = ImagePageControl->currentIndex();
  if (page != KSourcePicturePage && page != KPreProcPicturePage) return true;
  std::unique_ptr<TBitmap32> frame =
      gotonextframe ? source.GetNextBitmap() : source.GetNextBitmap_nostep();
  if (!frame) {
    // Browsing has reached the end: frames the input left out on the way are told once.
    const std::string notice = source.TakeSkippedFramesNotice();
    if (!notice.empty()) ShowNotice(notice);
    return false;
  }
  const TMMPProcessor &proc = *FMMProc;
  if (page == KSourcePicturePage) {
    if (proc.FUseCompareWindow && proc.FShowComparingWindow)
      DrawCanvasRectangle(*frame, proc.FCompareWindow, WindowOutlinePen(), ClearBrush());
    ShowBitmap(frame.get());
    return true;
  }
  TImageDataForRms prepared =
      TImageDataForRms::CreateFromBitmap(std::move(frame), proc.FUseCompareWindow,
                                         proc.FCompareWindow, proc.FKSize, proc.FKSizeAdd, false);
  prepared.RedrawBitmap();
  TWindowedBitmap32 placed = prepared.StealRecountedBitmap();
  prepared.Finalize();
  ShowPreProcBitmap(*placed.bitmap);
  return true;
}

void TMainForm::RedrawCurFrameWhenIdle() {
  // During a run the source belongs to the run: reading it here would move it.
  if (Allowed(TCommandKind::TouchesDriver)) ShowCurFrame();
}

// --- Handlers ----------------------------------------------------------------------

void TMainForm::Button25Click() { UpdateProcessor(); }

void TMainForm::Button8Click() {
  UpdateProcessor(true);
  TRunScope run(*this);
  FMMProc->Process1();
}

void TMainForm::Button1Click() { FStopped = true; }
void TMainForm::Button26Click() { FStopped = true; }
void TMainForm::Button27Click() { FStopped = true; }

void TMainForm::SpecifyFrameCheckClick() {
  UpdateProcessor();
  WatchCompsEnabled();
  SetActiveImageMode(KSourcePicturePage);
  ShowCurFrame();
}

void TMainForm::ShowFrameCheckClick() {
  UpdateProcessor();
  ShowCurFrame();
}

void TMainForm::SpecifyFramesIntervalCheckClick() {
  const bool on = SpecifyFramesIntervalCheck->isChecked();
  BegFrameProcEdit->setEnabled(on);
  LastFrameProcEdit->setEnabled(on);
}

void TMainForm::UseOptimizationCheckClick() {
  UseRotationCheck->setEnabled(UseOptimizationCheck->isChecked());
}

void TMainForm::ComputeModeListClick() {
  DerivLevelEdit->setEnabled(ComputeModeList->currentRow() == KNthDerivativesMode);
}

void TMainForm::ImagePageControlChange() {
  if (FStopped) RedrawCurFrameWhenIdle();
}
