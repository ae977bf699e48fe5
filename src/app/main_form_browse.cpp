// Opening inputs, stepping through and playing their frames, and picking the window
// of interest with the mouse on the source picture.

#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <limits>

#include "labeled_edit.h"
#include "main_form.h"
#include "mmp_processor.h"
#include "number_text.h"
#include "picture_view.h"
#include "text_helpers.h"

namespace {

// While playback waits on a tab that shows no frame, it sleeps until the next event or
// this long, instead of spinning a core.
constexpr int KPlaybackIdleWaitMs = 50;

// The fixed locations of the hidden "Standard file locations" box.
QString StandardBitmapsMask() { return QDir::homePath() + "/Korvi/frames/*.bmp"; }
QString StandardMjpegFile() { return QDir::homePath() + "/Korvi/frames.mjpg"; }

}  // namespace

void TMainForm::OpenInput(const QString *filter, TImSourceType kind, TOpenShow show,
                          const QString &standardlocation) {
  QString filename;
  if (!standardlocation.isEmpty() && StandFileNamesCheck->isChecked()) {
    filename = standardlocation;
  } else {
    if (filter) OpenDialog1.Filter = *filter;
    if (!Dialogs().ExecuteOpen(this, OpenDialog1)) return;
    filename = OpenDialog1.FileName;
  }
  if (kind == isSingleBmp || kind == isSingleJpg) {
    kind = HasBmpExtension(filename.toStdString()) ? isSingleBmp : isSingleJpg;
  }
  FMMProc->OpenImageSource(kind, filename.toStdString());
  switch (show) {
    case TOpenShow::StepThenRewind:
      ShowNextFrame();
      FMMProc->FImagesSource->SetStartFramePosition();
      break;
    case TOpenShow::CurrentFrame: ShowCurFrame(); break;
    case TOpenShow::StepOnly: ShowNextFrame(); break;
  }
}

void TMainForm::OpenFileButtonClick() {
  const QPoint p(OpenFileButton->x() + OpenFileButton->width() + 10, OpenFileButton->y());
  OpenFileMenu->popup(OpenFileButton->parentWidget()->mapToGlobal(p));
}

void TMainForm::Multiplebmpfiles1Click() {
  const QString filter = "Bitmap (*.bmp)|*.bmp";
  OpenInput(&filter, isMultBitmapFiles, TOpenShow::StepThenRewind, QString());
}

void TMainForm::Animatedjpgfilemjpg1Click() {
  const QString filter = "Mjpeg files (*.mjpg,*.mjpeg)|*.mjpg;*.mjpeg";
  OpenInput(&filter, ismJpegFile, TOpenShow::StepThenRewind, QString());
}

void TMainForm::Videofile1Click() {
  const QString filter = "*.*";
  OpenInput(&filter, isVideoFile, TOpenShow::CurrentFrame, QString());
}

void TMainForm::Button7Click() {
  OpenInput(nullptr, isMultBitmapFiles, TOpenShow::StepThenRewind, StandardBitmapsMask());
}

void TMainForm::Button3Click() {
  OpenInput(nullptr, ismJpegFile, TOpenShow::StepThenRewind, StandardMjpegFile());
}

void TMainForm::Button18Click() { OpenInput(nullptr, isSingleJpg, TOpenShow::StepOnly, QString()); }

void TMainForm::Button23Click() {
  const QString filter = "Media files|*.avi; *.mp4; *.mpg; *.flv; *.mkv|Any files|*.*";
  OpenInput(&filter, isVideoFile, TOpenShow::StepThenRewind, QString());
}

void TMainForm::Button14Click() {
  const std::int32_t n = StrToInt(GoToFrameNumEdit->text().toStdString());
  FMMProc->FImagesSource->GoToUserFrameNumber(n);
  ShowCurFrame();
}

void TMainForm::Button11Click() {
  FMMProc->FImagesSource->SetStartFramePosition();
  ShowCurFrame();
}

void TMainForm::Button10Click() { ShowNextFrame(); }

void TMainForm::Button4Click() {
  TRunScope run(*this);
  for (;;) {
    const int page = ImagePageControl->currentIndex();
    if (!ShowNextFrame()) break;
    if (page == KSourcePicturePage || page == KPreProcPicturePage) {
      ProcessMessages();
    } else {
      // Nothing to show on this tab: wait for the user (a tab change or Stop).
      QTimer wake;
      wake.setSingleShot(true);
      wake.start(KPlaybackIdleWaitMs);
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (FStopped) break;
  }
}

// --- Picking the window with the mouse ---------------------------------------------

void TMainForm::Button16Click() {
  SetActiveImageMode(KSourcePicturePage);
  FPickState = TPickState::Armed;
}

void TMainForm::StartSelectingFrame(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  FWorkImageFirstX = x;
  FWorkImageFirstY = y;
  FPickState = TPickState::Dragging;
}

void TMainForm::SelectFrame(Qt::KeyboardModifiers, int x, int y) {
  // During a run the frame is not read again (that would move the run's source); the
  // band is drawn over what is shown.
  try {
    RedrawCurFrameWhenIdle();
    SourceImage->Rectangle(Rect(FWorkImageFirstX, FWorkImageFirstY, x, y));
  } catch (...) {
    // An error ends the pick: its error box takes the release, and a pick left dragging
    // would end at some later plain click, from this old corner.
    FPickState = TPickState::Idle;
    throw;
  }
}

void TMainForm::FinishSelectingFrame(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  FrameXBegEdit->setText(QString::number(FWorkImageFirstX));
  FrameXLastEdit->setText(QString::number(x));
  FrameYBegEdit->setText(QString::number(FWorkImageFirstY));
  FrameYLastEdit->setText(QString::number(y));
  UpdateProcessor();
  ShowCurFrame();
}
