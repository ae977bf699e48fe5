// What the engine does to the window (TEngineHost): servicing events and pausing, the
// progress edits, the report grid, and the pictures shown on the three views.

#include <QApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "dialogs.h"
#include "labeled_edit.h"
#include "main_form.h"
#include "number_text.h"
#include "origin_grid.h"
#include "picture_view.h"
#include "simple_funcs.h"
#include "sum_images_data.h"
#include "windowed_bitmap32.h"

namespace {

// How often, at most, the progress edits take new texts during a run.
constexpr int KEditFlushIntervalMs = 16;
// How often, at most, a run services the window's events (the engine asks at every
// step of its searches, thousands of times a second).
constexpr qint64 KRunMessageIntervalNs = 4'000'000;

TRect WholePicture(const TBitmap32 &bitmap) {
  return Rect(0, 0, bitmap.Width() - 1, bitmap.Height() - 1);
}

void OutlineWindow(TPictureView &view, const TRect &window) {
  view.Pen = WindowOutlinePen();
  view.Brush = ClearBrush();
  view.Rectangle(window);
}

// The mapping as it acts on one channel of a picture shown once: a value c accumulated
// once averages to exactly c, so one table of 256 entries gives every pixel.
std::array<IntColor, 256> ChannelTable(const TStandardValuesRecountRecExt &mapping) {
  std::array<IntColor, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = mapping.RecountToByte(static_cast<double>(c) / 1.0);
  return table;
}

}  // namespace

void TMainForm::SetImageSize(TPictureView &image, std::int32_t newwidth, std::int32_t newheight) {
  image.SetImageSize(newwidth, newheight);
}

bool TMainForm::ShowBitmap(const TBitmap32 *bitmap) {
  if (!bitmap) return false;
  return ShowWindowedBitmap(*bitmap, WholePicture(*bitmap));
}

bool TMainForm::ShowWindowedBitmap(const TBitmap32 &bitmap, const TRect &comparerect) {
  if (SourceImage->width() != bitmap.Width() || SourceImage->height() != bitmap.Height())
    SetImageSize(*SourceImage, bitmap.Width(), bitmap.Height());
  SourceImage->DrawPicture(bitmap);
  OutlineWindow(*SourceImage, comparerect);
  return true;
}

void TMainForm::ShowPreProcBitmap(const TBitmap32 &bitmap) {
  if (PreProcImage->width() != bitmap.Width() || PreProcImage->height() != bitmap.Height())
    SetImageSize(*PreProcImage, bitmap.Width(), bitmap.Height());
  const TStandardValuesRecountRecExt &mapping = FPreProcWindColRecount.ValsRecount;
  if (mapping.IsClear()) {
    PreProcImage->DrawPicture(bitmap);
    return;
  }
  const std::array<IntColor, 256> table = ChannelTable(mapping);
  TBitmap32 mapped;
  mapped.SetSize(bitmap.Width(), bitmap.Height());
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    const IntColor *src = bitmap.fRows[y];
    IntColor *dst = mapped.fRows[y];
    for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
      const IntColor p = src[x];
      dst[x] = p == CTranspIntCol
                   ? p
                   : table[p & 0xFF] | table[(p >> 8) & 0xFF] << 8 | table[(p >> 16) & 0xFF] << 16;
    }
  }
  PreProcImage->DrawPicture(mapped);
}

void TMainForm::ShowPreProcWindBitmap(const TWindowedBitmap32 &bitmap) {
  ShowPreProcBitmap(*bitmap.bitmap);
  OutlineWindow(*PreProcImage, bitmap.comparerect);
}

void TMainForm::ShowResultingBitmap(const TWindowedBitmap32 &bitmap) {
  if (ResultImage->width() != bitmap.bitmap->Width() ||
      ResultImage->height() != bitmap.bitmap->Height())
    SetImageSize(*ResultImage, bitmap.bitmap->Width(), bitmap.bitmap->Height());
  ResultImage->DrawPicture(*bitmap.bitmap);
  OutlineWindow(*ResultImage, bitmap.comparerect);
}

void TMainForm::ShowNotice(const std::string &text) {
  Dialogs().ShowMessage(this, QString::fromStdString(text));
}

void TMainForm::ShowResData() {
  ShowResultingBitmap(
      FResSumImagesData.GetAverageBitmapWithColRecount(FResWindColRecount.ValsRecount));
  ResqfEdit->setText(QString::fromStdString(FormatReal(
      FResSumImagesData.FSumQF / Safe(static_cast<double>(FResSumImagesData.FImagesCount)))));
  ResSmCoefEdit->setText(QString::fromStdString(FormatReal(FResSumImagesData.FSumSmoothCoef)));
}

std::function<void(std::int32_t)> TMainForm::PauseFunction = [](std::int32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
};

void TMainForm::ProcessMessages() {
  // Each servicing costs about a tenth of a millisecond even with nothing pending, so a
  // run skips the requests that come within a few milliseconds of the last one; a
  // click still gets its answer long before anyone could notice the wait. The first
  // request of a run and the first after a pause are always serviced: what was queued
  // before is handled then.
  if (RunInProgress() && !FMessagesDue && FSinceMessages.isValid() &&
      FSinceMessages.nsecsElapsed() < KRunMessageIntervalNs)
    return;
  FMessagesDue = false;
  if (!FSinceEditFlush.isValid() || FSinceEditFlush.elapsed() >= KEditFlushIntervalMs)
    FlushEditTexts();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  FSinceMessages.start();
}

void TMainForm::FlushEditTexts() {
  TLabeledEdit *edits[] = {StepNumEdit, AddXEdit,        AddYEdit,
                           RotAngEdit,  CurStepMultEdit, CurStepQEdit};
  for (int i = 0; i < KEngineEditCount; ++i) {
    if (FPendingEditTexts[i]) edits[i]->setText(*FPendingEditTexts[i]);
    FPendingEditTexts[i].reset();
  }
  FSinceEditFlush.start();
}

void TMainForm::Sleep(std::int32_t milliseconds) {
  // The pause shows what the run has done so far: the last texts and a servicing that
  // paints them, whenever the last one was.
  FlushEditTexts();
  FMessagesDue = true;
  ProcessMessages();
  if (PauseFunction) PauseFunction(milliseconds);
  FMessagesDue = true;
}

void TMainForm::STBeep() { QApplication::beep(); }

void TMainForm::SetImagePage(std::int32_t pageindex) { SetActiveImageMode(pageindex); }

void TMainForm::SetActiveImageMode(std::int32_t imageindex) {
  const QSignalBlocker blocker(ImagePageControl);
  ImagePageControl->setCurrentIndex(imageindex);
}

void TMainForm::SetEditText(TEngineEdit edit, const std::string &text) {
  const auto index = static_cast<std::int32_t>(edit);
  if (index >= 0 && index < KEngineEditCount)
    FPendingEditTexts[index] = QString::fromStdString(text);
  if (!RunInProgress()) FlushEditTexts();
}

void TMainForm::ClearCells() { OriginGrid1->ClearCells(); }

void TMainForm::AddFourValuesToBottom(double value1, double value2, double value3, double value4,
                                      bool autoincreaserowcount) {
  OriginGrid1->AddFourValuesToBottom(value1, value2, value3, value4, autoincreaserowcount);
}

void TMainForm::AddThreeValuesToBottom(double value1, double value2, double value3,
                                       bool autoincreaserowcount) {
  OriginGrid1->AddThreeValuesToBottom(value1, value2, value3, autoincreaserowcount);
}
