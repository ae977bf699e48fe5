// The settings copy into the driver, the current frame, the enable rules and the Set,
// Process and Stop commands.

#include <QCheckBox>
#include <QListWidget>
#include <QTabWidget>

#include "labeled_edit.h"
#include "main_form.h"
#include "mmp_processor.h"
#include "picture_view.h"
#include "run_settings.h"

namespace {

std::string TextOf(const QLineEdit *edit) { return edit->text().toStdString(); }

}  // namespace

// Each setting is passed as the raw edit text or check state, and ApplyRunSettings converts it.
// forrun is handed on; Button8Click passes true just before a run. ComputeMode is the list's row
// index, which is -1 when no row is current.
void TMainForm::UpdateProcessor(bool forrun) {
  TRunSettings s;
  s.KSize = TextOf(KSizeEdit);
  s.KSizeAdd = TextOf(KSizeAdd);
  s.UseXYOptimization = UseOptimizationCheck->isChecked();
  s.UseRotation = UseRotationCheck->isChecked();
  s.UseFramesInterval = SpecifyFramesIntervalCheck->isChecked();
  s.FramesIntervalBeg = TextOf(BegFrameProcEdit);
  s.FramesIntervalLast = TextOf(LastFrameProcEdit);
  s.ComputeMode = ComputeModeList->currentRow();
  s.DerivatNum = TextOf(DerivLevelEdit);
  s.UseCompareWindow = SpecifyFrameCheck->isChecked();
  s.CompareLeft = TextOf(FrameXBegEdit);
  s.CompareRight = TextOf(FrameXLastEdit);
  s.CompareTop = TextOf(FrameYBegEdit);
  s.CompareBottom = TextOf(FrameYLastEdit);
  s.UseContrastCoef = UseContrastCoefCheck->isChecked();
  s.ContrastCoef = TextOf(ContrastCoefEdit);
  s.ShowComparingWindow = ShowFrameCheck->isChecked();
  ApplyRunSettings(*FMMProc, s, forrun);
}

void TMainForm::WatchCompsEnabled() {
  const bool on = SpecifyFrameCheck->isChecked();
  for (TLabeledEdit *e : {FrameXBegEdit, FrameXLastEdit, FrameYBegEdit, FrameYLastEdit})
    e->setEnabled(on);
}

// The frame number is shown 1-based, counted in 64 bits. On a tab that shows no frame, nothing is
// read, the position stays, and the result is true. False comes only when the input gives no
// frame. gotonextframe chooses between GetNextBitmap and GetNextBitmap_nostep.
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
    // The window outline is painted into the frame's own pixels, so it appears only when both the
    // window and its display are switched on.
    if (proc.FUseCompareWindow && proc.FShowComparingWindow)
      DrawCanvasRectangle(*frame, proc.FCompareWindow, WindowOutlinePen(), ClearBrush());
    ShowBitmap(frame.get());
    return true;
  }
  // The pre-processing tab shows the frame as the comparison would see it: prepared with the
  // driver's settings and redrawn, then shown through the pre-processing brightness mapping.
  TImageDataForRms prepared = TImageDataForRms::CreateFromBitmap(
      std::move(frame), proc.FUseCompareWindow, proc.FCompareWindow, proc.FKSize, proc.FKSizeAdd,
      false, TRunMode::Current());
  prepared.RedrawBitmap();
  ShowPreProcBitmap(*prepared.StealRecountedBitmap().bitmap);
  return true;
}

void TMainForm::RedrawCurFrameWhenIdle() {
  // During a run the source belongs to the run: reading it here would move it.
  if (Allowed(TCommandKind::TouchesDriver)) ShowCurFrame();
}

// --- Handlers ----------------------------------------------------------------------

void TMainForm::Button25Click() { UpdateProcessor(); }

// The settings are applied for a run before the run scope opens; Process1 then runs inside it.
void TMainForm::Button8Click() {
  UpdateProcessor(true);
  TRunScope run(*this);
  FMMProc->Process1();
}

// The three Stop buttons only raise FStopped; the running loops check it between steps.
void TMainForm::Button1Click() { FStopped = true; }
void TMainForm::Button26Click() { FStopped = true; }
void TMainForm::Button27Click() { FStopped = true; }

// The order matters: apply the settings, set the edits' enabled state, switch to the source tab,
// then redraw, so that the window is drawn on the tab that shows it.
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
  // Rotation can be chosen only together with the XY optimization.
  UseRotationCheck->setEnabled(UseOptimizationCheck->isChecked());
}

void TMainForm::ComputeModeListClick() {
  // The derivative level applies only in cmNthDerivatives mode.
  DerivLevelEdit->setEnabled(ComputeModeList->currentRow() == cmNthDerivatives);
}

void TMainForm::ImagePageControlChange() {
  // While a run is going on, a tab change redraws nothing; the run's own steps draw the pictures.
  if (FStopped) RedrawCurFrameWhenIdle();
}
