// Processing through the window: the report equals the headless run's, the result view
// shows the result's mapped average, Stop keeps the last whole pass, and commands that
// would pull the source from under a run are refused.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app_test_support.h"
#include "images_source.h"
#include "labeled_edit.h"
#include "mmp_processor.h"
#include "number_text.h"
#include "origin_grid.h"
#include "picture_view.h"
#include "recording_host.h"
#include "report_grid_text.h"
#include "run_settings.h"
#include "sum_images_data.h"
#include "test_support.h"

namespace {

std::string GridAsText(const TOriginGrid &grid) { return ReportGridText(grid.FilledRows()); }

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MainFormRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Clip = Dir.File("clip.mjpg");
    WriteTestMjpeg(Clip, 80, 60, 8);
    W.OpenMjpeg(Clip);
    ASSERT_TRUE(W.Dialogs->Errors.isEmpty());
  }
  TTempDir Dir;
  std::string Clip;
  TWindowFixture W;
};

TEST_F(MainFormRun, ProcessMatchesTheHeadlessRun) {
  W.Find<QCheckBox>("UseRotationCheck")->click();  // rotation off keeps the run short
  W.Click("Button8");
  ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  EXPECT_TRUE(W.Host().FStopped);
  EXPECT_FALSE(W.Form->RunInProgress());

#ifdef KORVI_PROCESS_BENCH
  const std::string grid = Dir.File("grid.tsv");
  const std::string command = std::string(KORVI_PROCESS_BENCH) + " --source mjpeg --file " + Clip +
                              " --ksize 1 --ksizeadd 1.2 --xy 1 --rotation 0 --mode 0 --grid " +
                              grid + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(GridAsText(*W.Find<TOriginGrid>("OriginGrid1")), ReadText(grid));
#endif

  // The same run on the headless host gives the same progress edits.
  TRecordingHost host;
  {
    const TMainFormScope headless(host);
    TMMPProcessor proc(ismJpegFile);
    proc.OpenImageSource(ismJpegFile, Clip);
    proc.FOutShowData.FStopVar = &host.FStopped;
    TRunSettings settings;
    settings.UseRotation = false;
    ApplyRunSettings(proc, settings, true);
    host.FStopped = false;
    proc.Process1();
  }
  EXPECT_EQ(GridAsText(*W.Find<TOriginGrid>("OriginGrid1")), host.GridText());
  TLabeledEdit *edits[] = {
      W.Find<TLabeledEdit>("StepNumEdit"),     W.Find<TLabeledEdit>("AddXEdit"),
      W.Find<TLabeledEdit>("AddYEdit"),        W.Find<TLabeledEdit>("RotAngEdit"),
      W.Find<TLabeledEdit>("CurStepMultEdit"), W.Find<TLabeledEdit>("CurStepQEdit")};
  for (int i = 0; i < KEngineEditCount; ++i)
    EXPECT_EQ(edits[i]->text().toStdString(), host.EditTexts[i]) << i;
  EXPECT_EQ(W.Find<TLabeledEdit>("StepNumEdit")->text(), "8");

  // The result view is the result's mapped average, here with a result bar moved.
  W.Find<QScrollBar>("ResWindBegScroll")->setValue(40);
  TWindowedBitmap32 expected =
      W.Host().FResSumImagesData.GetAverageBitmapWithColRecount(W.ResultMapping());
  const TBitmap32 &shown = W.Find<TPictureView>("ResultImage")->Picture();
  ASSERT_EQ(shown.Width(), expected.bitmap->Width());
  ASSERT_EQ(shown.Height(), expected.bitmap->Height());
  const TRect &r = expected.comparerect;
  for (int y = 0; y < shown.Height(); ++y)
    for (int x = 0; x < shown.Width(); ++x) {
      const bool outline = x == r.Left || x == r.Right - 1 || y == r.Top || y == r.Bottom - 1;
      if (!outline) {
        ASSERT_EQ(shown.fRows[y][x], expected.bitmap->fRows[y][x] & 0xFFFFFF) << x << "," << y;
      }
    }
  EXPECT_EQ(
      W.Find<TLabeledEdit>("ResqfEdit")->text().toStdString(),
      FormatReal(W.Host().FResSumImagesData.FSumQF / W.Host().FResSumImagesData.FImagesCount));

  // Pictures of the whole window after the run, one for each picture tab, for people
  // to look at.
  W.Form->show();
  for (int page = 0; page < W.Find<QTabWidget>("ImagePageControl")->count(); ++page) {
    W.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(page);
    QApplication::processEvents();
    W.Form->grab().save(QDir::current().filePath(QString("window_after_run_%1.png").arg(page)));
  }
}

TEST_F(MainFormRun, StopDuringTheSecondPassKeepsTheFirstPassResult) {
  W.Find<QCheckBox>("UseRotationCheck")->click();
  TRiSumImagesData firstpass;
  int pauses = 0;
  TMainForm::PauseFunction = [&](std::int32_t) {
    if (++pauses != 1) return;
    firstpass.Assign(W.Host().FResSumImagesData);
    // The user presses Stop while the second pass is under way.
    QTimer::singleShot(0, W.Form.get(), [this] { W.Click("Button27"); });
  };
  W.Click("Button8");
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(W.Host().FStopped);
  ASSERT_EQ(W.Host().FResSumImagesData.FWidth, firstpass.FWidth);
  EXPECT_EQ(W.Host().FResSumImagesData.FImagesCount, firstpass.FImagesCount);
  EXPECT_EQ(W.Host().FResSumImagesData.FSumQF, firstpass.FSumQF);
  for (int y = 0; y < firstpass.FHeight; ++y)
    for (int x = 0; x < firstpass.FWidth; ++x)
      ASSERT_EQ(W.Host().FResSumImagesData.FPixels[y][x].r, firstpass.FPixels[y][x].r);
}

// Counts the paint events a widget receives.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget *widget) { widget->installEventFilter(this); }
  int Paints = 0;

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

TEST_F(MainFormRun, EachPauseShowsWhatTheRunHasDone) {
  W.Find<QCheckBox>("UseRotationCheck")->click();
  W.Form->show();
  QApplication::processEvents();
  // The result view is hidden while a pass runs, so a paint counted at a pause came
  // after the pass's result was put there.
  TPaintCounter result(W.Find<TPictureView>("ResultImage"));
  int pauses = 0;
  TMainForm::PauseFunction = [&](std::int32_t) {
    ++pauses;
    EXPECT_EQ(W.Find<QTabWidget>("ImagePageControl")->currentIndex(), KResultPicturePage) << pauses;
    EXPECT_GT(result.Paints, 0) << "pause " << pauses << ": the result was not painted";
    EXPECT_EQ(W.Find<TLabeledEdit>("StepNumEdit")->text().toStdString(), "8") << pauses;
    result.Paints = 0;
  };
  W.Click("Button8");
  ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  EXPECT_EQ(pauses, 2);  // one after each of the two passes
}

// Clicks at a point of the screen as the window system delivers it: to the top-most
// visible window there (tool tips and pop-ups stack above ordinary windows), at the
// widget under the point that takes the mouse.
QWidget *WidgetAt(QPoint global) {
  QWidget *top = nullptr;
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || !w->geometry().contains(global)) continue;
    if (!top || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup) top = w;
  }
  if (!top) return nullptr;
  QWidget *under = top->childAt(top->mapFromGlobal(global));
  return under ? under : top;
}

void ClickAt(QPoint global) {
  QWidget *under = WidgetAt(global);
  ASSERT_NE(under, nullptr);
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(global));
}

QPoint CentreOf(const QWidget *w) { return w->mapToGlobal(w->rect().center()); }

TEST_F(MainFormRun, StopEndsTheRunAfterARefusedProcess) {
  W.Dialogs->ShowNotices = true;
  W.Find<QTabWidget>("DownPageControl")->setCurrentIndex(2);
  W.Find<QCheckBox>("UseRotationCheck")->click();
  W.Form->show();
  // The processing buttons well inside the screen, so that the notice has room below
  // Process, as on a screen that holds the whole window.
  W.Form->move(W.Form->pos() + QPoint(200, 200) -
               W.Find<QPushButton>("Button8")->mapToGlobal(QPoint(0, 0)));
  QApplication::processEvents();
  int pauses = 0;
  TMainForm::PauseFunction = [&](std::int32_t) {
    if (++pauses != 1) return;
    // Between the passes the user presses Process again, then Stop once.
    QTimer::singleShot(0, W.Form.get(), [this] {
      ClickAt(CentreOf(W.Find<QPushButton>("Button8")));
      ClickAt(CentreOf(W.Find<QPushButton>("Button27")));
    });
  };
  ClickAt(CentreOf(W.Find<QPushButton>("Button8")));
  ASSERT_EQ(W.Dialogs->Notices.size(), 1);
  EXPECT_EQ(pauses, 1) << "the run went on after Stop";
  EXPECT_TRUE(W.Host().FStopped);
  EXPECT_FALSE(W.Form->RunInProgress());

  // Wherever the notice stands, a click there goes to what lies beneath it.
  QWidget *notice = nullptr;
  for (QWidget *w : QApplication::allWidgets()) {
    const auto *label = qobject_cast<QLabel *>(w);
    if (label && label->isVisible() && label->text() == W.Dialogs->Notices[0]) notice = w;
  }
  ASSERT_NE(notice, nullptr) << "the notice is not shown";
  const QRect area = notice->rect();
  for (const QPoint p : {area.center(), area.topLeft(), area.bottomRight()})
    EXPECT_NE(WidgetAt(notice->mapToGlobal(p)), notice);
}

// Frames of one colour; from the third on, the memory for a frame runs out.
class TShortOfMemorySource final : public TMMPImagesSource {
 public:
  void SetStartFramePosition() override { FCurFramePos = 0; }
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  void Clear() override {}
  std::unique_ptr<TBitmap32> GetNextBitmap() override {
    if (FCurFramePos >= 2) throw std::bad_alloc();
    ++FCurFramePos;
    return SolidBitmap(80, 60, 0x00406080u);
  }
};

TEST_F(MainFormRun, RunningOutOfMemoryIsToldInEnglish) {
  W.Find<QCheckBox>("UseRotationCheck")->click();
  W.Processor().FImagesSource = std::make_unique<TShortOfMemorySource>();
  const struct {
    const char *Button;
    std::string Error;
  } cases[] = {
      // The run's canvas: Round(80 x 1.2) x Round(60 x 1.2).
      {"Button8", "\"Process\" failed: not enough memory for a 96 x 72 canvas"},
      // The source stands at the frame that cannot be had.
      {"Button10",
       "\"Next frame\" failed: not enough memory to process these frames with these "
       "settings"},
  };
  for (const auto &c : cases) {
    W.Dialogs->Errors.clear();
    W.Click(c.Button);
    ASSERT_EQ(W.Dialogs->Errors.size(), 1) << c.Button;
    EXPECT_EQ(W.Dialogs->Errors[0].toStdString(), c.Error);
    EXPECT_TRUE(W.Host().FStopped);
    EXPECT_FALSE(W.Form->RunInProgress());
  }
  // The window goes on: the first frame shows.
  W.Dialogs->Errors.clear();
  W.Click("Button11");
  W.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(KSourcePicturePage);
  EXPECT_TRUE(W.Dialogs->Errors.isEmpty());
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameNumEdit")->text(), "1");
  EXPECT_EQ(W.Find<TPictureView>("SourceImage")->Picture().fRows[10][10], 0x00406080u);
}

TEST_F(MainFormRun, CommandsThatWouldMoveTheSourceAreRefusedDuringARun) {
  W.Find<QCheckBox>("UseRotationCheck")->click();
  // An undisturbed run first.
  W.Click("Button8");
  const std::string undisturbed = GridAsText(*W.Find<TOriginGrid>("OriginGrid1"));

  bool tried = false;
  TMainForm::PauseFunction = [&](std::int32_t) {
    if (tried) return;
    tried = true;
    QTimer::singleShot(0, W.Form.get(), [this] {
      W.Dialogs->OpenAnswers.push_back(QString::fromStdString(Clip));
      W.Find<QAction>("Animatedjpgfilemjpg1")->trigger();  // open
      W.Click("Button25");                                 // Set
      W.Click("Button10");                                 // Next frame
      W.Click("Button11");                                 // First frame
      W.Click("Button14");                                 // Go
      W.Click("Button4");                                  // Play video
      W.Click("Button8");                                  // Process again
      W.Find<QCheckBox>("SpecifyFrameCheck")->click();     // a toggle that copies the settings
      W.Click("Button16");  // a pick: its release would take the window
      QTest::mousePress(W.Find<TPictureView>("SourceImage"), Qt::LeftButton, {}, QPoint(2, 3));
      QTest::mouseMove(W.Find<TPictureView>("SourceImage"), QPoint(20, 30));
      QTest::mouseRelease(W.Find<TPictureView>("SourceImage"), Qt::LeftButton, {}, QPoint(20, 30));
      // Free during a run: tab changes, the brightness bars, Reset.
      W.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(KSourcePicturePage);
      W.Find<QScrollBar>("PreProcWindBegScroll")->setValue(100);
      W.Click("ResetPreProcScrollsButon");
    });
  };
  W.Click("Button8");
  EXPECT_EQ(W.Dialogs->Notices.size(), 9) << W.Dialogs->Notices.join("\n").toStdString();
  EXPECT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  EXPECT_FALSE(W.Find<QCheckBox>("SpecifyFrameCheck")->isChecked());  // the refused tick went back
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameXBegEdit")->text(), "600");  // the refused pick took nothing
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameYLastEdit")->text(), "500");
  EXPECT_FALSE(W.Dialogs->OpenAnswers.empty());  // no dialog was shown
  EXPECT_EQ(GridAsText(*W.Find<TOriginGrid>("OriginGrid1")), undisturbed);
  EXPECT_TRUE(W.Host().FStopped);
  // Idle again: the same commands run, and the refused pick ended at its release.
  W.Click("Button25");
  QTest::mouseRelease(W.Find<TPictureView>("SourceImage"), Qt::LeftButton, {}, QPoint(40, 50));
  EXPECT_EQ(W.Dialogs->Notices.size(), 9);
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameXBegEdit")->text(), "600");
}

TEST_F(MainFormRun, ClosingDuringARunStopsItThenCloses) {
  W.Form->show();
  bool closedinrun = false;
  TMainForm::PauseFunction = [&](std::int32_t) {
    QTimer::singleShot(0, W.Form.get(), [&] { closedinrun = !W.Form->close(); });
  };
  W.Click("Button8");
  EXPECT_TRUE(closedinrun);  // refused while the run was on the stack
  EXPECT_TRUE(W.Host().FStopped);
  EXPECT_TRUE(W.Form->isVisible());
  QApplication::processEvents();  // the close follows once the run has returned
  EXPECT_FALSE(W.Form->isVisible());
}

TEST_F(MainFormRun, AnErrorLeavesTheWindowIdle) {
  // A range that holds no frame ends the run with an error.
  W.Find<QCheckBox>("SpecifyFramesIntervalCheck")->click();
  W.Find<TLabeledEdit>("BegFrameProcEdit")->setText("5");
  W.Find<TLabeledEdit>("LastFrameProcEdit")->setText("5");
  W.Click("Button8");
  ASSERT_EQ(W.Dialogs->Errors.size(), 1);
  EXPECT_TRUE(W.Host().FStopped);
  EXPECT_FALSE(W.Form->RunInProgress());
  // The window still answers: a tab change redraws.
  W.Click("Button10");
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameNumEdit")->text(), "1");
}

TEST_F(MainFormRun, ARunBeyondTheMemoryIsRefusedBeforeTheSourceReadsAFrame) {
  for (int i = 0; i < 3; ++i) W.Click("Button10");  // the next frame, three times
  ASSERT_EQ(W.Processor().FImagesSource->FCurFramePos, 3);
  const char *old = std::getenv("KORVI_MAX_MEMORY_MB");
  const std::string kept = old ? old : "";
  setenv("KORVI_MAX_MEMORY_MB", "1", 1);
  W.Click("Button8");
  if (old)
    setenv("KORVI_MAX_MEMORY_MB", kept.c_str(), 1);
  else
    unsetenv("KORVI_MAX_MEMORY_MB");
  ASSERT_EQ(W.Dialogs->Errors.size(), 1);
  EXPECT_TRUE(W.Dialogs->Errors[0].startsWith("Not enough memory: this input needs about "))
      << W.Dialogs->Errors[0].toStdString();
  // The settings copy did not rewind the source and read its first frame.
  EXPECT_EQ(W.Processor().FImagesSource->FCurFramePos, 3);
  EXPECT_TRUE(W.Host().FStopped);
}

TEST_F(MainFormRun, AnEmptyRangeInTheDifferenceModeShowsAResultWithoutData) {
  // Before any run the result has no size; the difference mode over an empty range
  // publishes exactly that and shows it without an error.
  W.Find<TListBox>("ComputeModeList")->setCurrentRow(3);  // as a user's selection
  W.Find<QCheckBox>("SpecifyFramesIntervalCheck")->click();
  W.Find<TLabeledEdit>("BegFrameProcEdit")->setText("5");
  W.Find<TLabeledEdit>("LastFrameProcEdit")->setText("5");
  W.Click("Button8");
  EXPECT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  EXPECT_TRUE(W.Host().FStopped);
  EXPECT_FALSE(W.Form->RunInProgress());
  EXPECT_EQ(W.Host().FResSumImagesData.FWidth, 0);
  EXPECT_EQ(W.Host().FResSumImagesData.FHeight, 0);
  EXPECT_EQ(W.Find<QTabWidget>("ImagePageControl")->currentIndex(), KResultPicturePage);
  EXPECT_EQ(W.Find<TLabeledEdit>("StepNumEdit")->text(), "");
}

}  // namespace
