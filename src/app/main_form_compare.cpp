// The hidden comparison, deblurring and sum-data panels.

#include <QListWidget>
#include <QLineEdit>

#include "korvi_error.h"
#include "labeled_edit.h"
#include "main_form.h"
#include "mmp_processor.h"
#include "number_text.h"
#include "picture_view.h"
#include "run_memory.h"
#include "sum_images_data.h"
#include "text_helpers.h"
#include "windowed_bitmap32.h"

namespace {

std::int32_t IntOf(const QLineEdit *edit) { return StrToInt(edit->text().toStdString()); }

}  // namespace

// Moves the shared input to the frame number typed in the edit and reads it, so the input is left
// at a new position. The frame becomes comparison data built with the driver's window and kernel
// sizes. A frame the input cannot give raises an error that quotes the number as typed.
void TMainForm::PrepareComparisonFrame(const QLineEdit *edit, TImageDataForRms &into,
                                       const TRunMode &mode) {
  const std::int32_t number = IntOf(edit);
  TMMPImagesSource &source = *FMMProc->FImagesSource;
  source.GoToUserFrameNumber(number);
  std::unique_ptr<TBitmap32> frame = source.GetNextBitmap();
  if (!frame)
    throw EKorviError("Frame " + std::to_string(number) +
                      " cannot be compared: the input has no such frame");
  const TMMPProcessor &proc = *FMMProc;
  into = TImageDataForRms::CreateFromBitmap(*frame, proc.FUseCompareWindow, proc.FCompareWindow,
                                            proc.FKSize, proc.FKSizeAdd, false, mode);
}

void TMainForm::UpdateComparer() {
  // Only the second frame is shifted, by the dx and dy edits. The first keeps its place, so the
  // edits hold the offset of frame 2 against frame 1.
  TCoordRecountRec &c = FComparer.ImageDatas[1].CoordRecountData;
  c.AddXInt = IntOf(ComparFrame2dx);
  c.AddYInt = IntOf(ComparFrame2dy);
  FComparer.ImageDatas[1].ParamsHaveChanged();
}

// The driver's settings are copied in first so that both frames are prepared with the current
// window and kernel sizes. One run mode serves both frames and the agreement, so they are measured
// alike. UpdateComparer must follow the second PrepareComparisonFrame, because assigning freshly
// prepared data replaces ImageDatas[1] along with its shift.
void TMainForm::UpdateComparerAndShowResult() {
  UpdateProcessor();
  FComparer.ImageDatas[0].SafeFree();
  FComparer.ImageDatas[1].SafeFree();
  const TRunMode mode = TRunMode::Current();
  PrepareComparisonFrame(ComparFrame1Num, FComparer.ImageDatas[0], mode);
  PrepareComparisonFrame(ComparFrame2Num, FComparer.ImageDatas[1], mode);
  UpdateComparer();
  TBitmap32 &frame1 = FComparer.ImageDatas[0].RecountedBitmap();
  TBitmap32 &frame2 = FComparer.ImageDatas[1].RecountedBitmap();
  // The quality factor is the RMS agreement of the shifted second frame with the first, both taken
  // as recounted bitmaps.
  ComparQFactorEdit->setText(
      QString::fromStdString(FormatReal(frame2.GetRMSAgreementWithOtherBitmap(frame1, mode))));
  std::unique_ptr<TBitmap32> difference = frame2.GetAbsDifferencePicture(frame1);
  // Rows 0 and 1 show one frame each, row 2 shows the absolute difference, and row 3 shows it
  // after _RecountAsSqr. Any other row, including -1 when no row is current, leaves the view as it
  // was.
  switch (ComparShowModeList->currentRow()) {
    case 0: ShowBitmap(&frame1); break;
    case 1: ShowBitmap(&frame2); break;
    case 2: ShowBitmap(difference.get()); break;
    case 3:
      // The difference may be null; ShowBitmap then draws nothing and returns false.
      if (difference) difference->_RecountAsSqr();
      ShowBitmap(difference.get());
      break;
    default: break;
  }
}

void TMainForm::StepComparisonShift(QLineEdit *edit, std::int32_t step) {
  // The sum is formed in 64 bits so an overflow is caught instead of wrapping: 2147483647 + 1
  // gives 2147483648, which the range check rejects.
  const std::int64_t value = std::int64_t(IntOf(edit)) + step;
  // The edit must stay a 32-bit integer that the next conversion accepts.
  if (value < INT32_MIN || value > INT32_MAX)
    throw EKorviError("The shift " + std::to_string(value) + " is out of range");
  // Writing the edit is followed by a full rebuild, so each step re-reads both frames.
  edit->setText(QString::number(value));
  UpdateComparerAndShowResult();
}

void TMainForm::Button5Click() { UpdateComparerAndShowResult(); }
void TMainForm::ComparShowModeListClick() { UpdateComparerAndShowResult(); }
void TMainForm::SpeedButton4Click() { StepComparisonShift(ComparFrame2dx, -1); }
void TMainForm::SpeedButton5Click() { StepComparisonShift(ComparFrame2dx, 1); }
void TMainForm::SpeedButton6Click() { StepComparisonShift(ComparFrame2dy, -1); }
void TMainForm::SpeedButton7Click() { StepComparisonShift(ComparFrame2dy, 1); }
void TMainForm::Button15Click() {}

// The block ends the run scope before the result is copied and drawn. The initial guess is passed
// as loaded, or as a null pointer when none was loaded.
void TMainForm::RunDeblurring(const TRiSumImagesData &observed, TRiSumImagesData &estimate,
                              double contstep) {
  {
    TRunScope run(*this);
    estimate.RMSUnderContrastCalc(observed, contstep, FInitGuessBitmap.get());
  }
  // The estimate is copied into the result sums so that Button21Click can deblur the result again.
  FResSumImagesData.Assign(estimate);
  ShowResData();
}

void TMainForm::Button17Click() {
  const double contstep = StrToFloat(ContStepEdit->text().toStdString());
  TMMPImagesSource &source = *FMMProc->FImagesSource;
  // The number is taken before the read moves the input, and it is 1-based as in the frame edit:
  // position 0 reports frame 1.
  const std::int64_t number = std::int64_t(source.FCurFramePos) + 1;
  std::unique_ptr<TBitmap32> frame = source.GetNextBitmap();
  if (!frame)
    throw EKorviError("Frame " + std::to_string(number) +
                      " cannot be deblurred: the input has no such frame");
  // The observed sums and the estimate come on top of what the deblurring takes.
  CheckDeblurMemory(frame->Width(), frame->Height(), contstep, 2);
  TRiSumImagesData observed;
  {
    // The frame is moved into the wrapper, and the wrapper goes away when the block ends, once its
    // pixels are assigned to the observed sums.
    TWindowedBitmap32 wrapped;
    wrapped.AttachToBitmap(std::move(frame));
    observed.AssignBitmap(wrapped);
  }
  TRiSumImagesData estimate;
  estimate.SetSize(observed.FWidth, observed.FHeight, Rect(0, 0, 0, 0));
  RunDeblurring(observed, estimate, contstep);
}

// Deblurs the current result again. The observed data is a copy because RunDeblurring overwrites
// FResSumImagesData with the estimate, and the estimate keeps the result's comparing window.
void TMainForm::Button21Click() {
  const double contstep = StrToFloat(ContStepEdit->text().toStdString());
  CheckDeblurMemory(FResSumImagesData.FWidth, FResSumImagesData.FHeight, contstep, 2);
  TRiSumImagesData observed;
  observed.Assign(FResSumImagesData);
  TRiSumImagesData estimate;
  estimate.SetSize(observed.FWidth, observed.FHeight, observed.FComparingWindow);
  RunDeblurring(observed, estimate, contstep);
}

void TMainForm::Button22Click() {
  if (!Dialogs().ExecuteOpen(this, OpenDialog1)) return;
  // A file without the bitmap extension is ignored and the old guess stays.
  if (!HasBmpExtension(OpenDialog1.FileName.toStdString())) return;
  // Loaded aside first: a file that fails to load keeps the guess held before.
  auto guess = std::make_unique<TBitmap32>();
  guess->LoadImageFromFile(OpenDialog1.FileName.toStdString());
  guess->UpdateRows();
  FInitGuessBitmap = std::move(guess);
  Image1->DrawPicture(*FInitGuessBitmap);
}

void TMainForm::Button19Click() {
  SaveDialog1.Filter = "\"sd\"|.sd";
  // When no name comes back, nothing is saved.
  const std::optional<std::string> name = ChooseSaveName(this, SaveDialog1, "sd");
  if (!name) return;
  FResSumImagesData.SaveToFile(*name);
}

void TMainForm::Button20Click() {
  if (!Dialogs().ExecuteOpen(this, OpenDialog1)) return;
  FResSumImagesData.LoadFromFile(OpenDialog1.FileName.toStdString());
  // The window edits take the loaded window before the sums are drawn.
  UpdateWindowBordersCompsBySumData();
  ShowResData();
}

void TMainForm::Button30Click() { Button20Click(); }

// Edits to sums, the reverse of UpdateWindowBordersCompsBySumData.
void TMainForm::UpdateSumDataBordersByComps() {
  TRect &window = FResSumImagesData.FComparingWindow;
  window.Left = IntOf(SumDataLeftEdit);
  window.Right = IntOf(SumDataRightEdit);
  window.Top = IntOf(SumDataTopEdit);
  window.Bottom = IntOf(SumDataBottomEdit);
}

void TMainForm::UpdateWindowBordersCompsBySumData() {
  const TRect &window = FResSumImagesData.FComparingWindow;
  SumDataLeftEdit->setText(QString::number(window.Left));
  SumDataRightEdit->setText(QString::number(window.Right));
  SumDataTopEdit->setText(QString::number(window.Top));
  SumDataBottomEdit->setText(QString::number(window.Bottom));
}

// Applies the typed window to the result sums and redraws them.
void TMainForm::Button24Click() {
  UpdateSumDataBordersByComps();
  ShowResData();
}
