// The two deblurring commands of the hidden panel.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTabWidget>
#include <QTimer>

#include "app_test_support.h"
#include "labeled_edit.h"
#include "mmp_processor.h"
#include "origin_grid.h"
#include "picture_view.h"
#include "random.h"
#include "sum_images_data.h"
#include "test_support.h"

namespace {

class UnblurFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestMjpeg(Dir.File("clip.mjpg"), 24, 16, 3);
    W.OpenMjpeg(Dir.File("clip.mjpg"));
  }
  // Presses Stop as soon as the deblurring first lets the window handle its events.
  void StopAtOnce() {
    QTimer::singleShot(0, W.Form.get(), [this] { W.Click("Button27"); });
  }
  TTempDir Dir;
  TWindowFixture W;
};

TEST_F(UnblurFixture, StopDuringTheFirstIterationLeavesTheEmptyEstimate) {
  for (int round = 1; round <= 2; ++round) {
    StopAtOnce();
    W.Click("Button17");
    ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
    EXPECT_TRUE(W.Host().FStopped);
    EXPECT_FALSE(W.Form->RunInProgress());
    // Each Unblur reads the next frame.
    EXPECT_EQ(W.Processor().FImagesSource->FCurFramePos, round);
    const TRiSumImagesData &r = W.Host().FResSumImagesData;
    EXPECT_EQ(r.FWidth, 24);
    EXPECT_EQ(r.FHeight, 16);
    EXPECT_EQ(r.FImagesCount, 0);
    EXPECT_EQ(W.Find<TLabeledEdit>("ResqfEdit")->text(), "0");
    EXPECT_EQ(W.Find<TLabeledEdit>("ResSmCoefEdit")->text(), "0");
    // No data anywhere: white inside the dotted outline of the whole picture.
    const TBitmap32 &shown = W.Find<TPictureView>("ResultImage")->Picture();
    EXPECT_EQ(shown.fRows[5][5], 0x00FFFFFFu);
    EXPECT_EQ(shown.fRows[0][0], 0x00326432u);
  }
}

TEST_F(UnblurFixture, UnblurRunsToItsEndAndReports) {
  RandomizeSeed(1);
  W.Find<TLabeledEdit>("ContStepEdit")->setText("1");
  W.Click("Button17");
  ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  EXPECT_TRUE(W.Host().FStopped);
  EXPECT_GT(W.Find<TOriginGrid>("OriginGrid1")->GetMaxFilledRowNum(), 0);  // one row per iteration
  EXPECT_EQ(W.Host().FResSumImagesData.FWidth, 24);
  EXPECT_EQ(W.Find<TPictureView>("ResultImage")->size(), QSize(24, 16));
}

TEST_F(UnblurFixture, UnblurOfTheResultWorksOnItsWindow) {
  const struct {
    TRect Window;
    TRect Worked;
  } cases[] = {{Rect(3, 2, 15, 10), Rect(3, 2, 15, 10)}, {Rect(7, 1, 7, 9), Rect(0, 0, 23, 15)}};
  for (const auto &c : cases) {
    W.Host().FResSumImagesData.SetSize(24, 16, Rect(0, 0, 23, 15));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x)
        W.Host().FResSumImagesData.FPixels[y][x] = TRiSumPixel{x * 4, y * 4, 50, 1};
    W.Host().FResSumImagesData.FComparingWindow = c.Window;
    StopAtOnce();
    W.Click("Button21");
    ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
    EXPECT_EQ(W.Host().FResSumImagesData.FComparingWindow, c.Worked);
  }
}

TEST_F(UnblurFixture, RefusalsAndErrors) {
  // A "Diff step" that is no number: nothing is read.
  W.Find<TLabeledEdit>("ContStepEdit")->setText("abc");
  W.Click("Button17");
  ASSERT_EQ(W.Dialogs->Errors.size(), 1);
  EXPECT_EQ(W.Dialogs->Errors[0], "'abc' is not a valid floating point value");
  EXPECT_EQ(W.Processor().FImagesSource->FCurFramePos, 0);
  // A negative kernel radius is refused, and the window is idle afterwards.
  W.Find<TLabeledEdit>("ContStepEdit")->setText("-1");
  W.Click("Button21");
  EXPECT_EQ(W.Dialogs->Errors.size(), 2);
  EXPECT_TRUE(W.Host().FStopped);
  // No next frame: the error names the frame.
  W.Find<TLabeledEdit>("ContStepEdit")->setText("6");
  W.Processor().FImagesSource->GoToFrameNum(3);
  W.Click("Button17");
  ASSERT_EQ(W.Dialogs->Errors.size(), 3);
  EXPECT_EQ(W.Dialogs->Errors[2], "Frame 4 cannot be deblurred: the input has no such frame");
  EXPECT_TRUE(W.Host().FStopped);
  // During a run the deblurring commands and the panel's source commands are refused.
  TMainForm::PauseFunction = [&](std::int32_t) {
    QTimer::singleShot(0, W.Form.get(), [this] {
      for (const char *b :
           {"Button17", "Button21", "Button5", "SpeedButton5", "Button20", "Button24", "Button22"})
        W.Click(b);
    });
    TMainForm::PauseFunction = [](std::int32_t) {};
  };
  W.Find<QCheckBox>("UseRotationCheck")->click();
  W.Click("Button8");
  EXPECT_EQ(W.Dialogs->Notices.size(), 7);
  EXPECT_EQ(W.Dialogs->Errors.size(), 3);
}

TEST(UnblurMemory, BothCommandsCountTheirCopiesOfTheSums) {
  // Each command makes the observed sums and the estimate before the deblurring starts:
  // with no more memory than "Unblur sum res data" takes, it and "Unblur" on a frame of
  // the same size are refused, and the result stays as it was.
  if (const TPeakMemoryGrowth probe; !probe.Unmeasurable().empty())
    GTEST_SKIP() << probe.Unmeasurable();
  const int w = 800, h = 600;
  TTempDir dir;
  WriteTestMjpeg(dir.File("large.mjpg"), w, h, 3);
  TWindowFixture win;
  win.OpenMjpeg(dir.File("large.mjpg"));
  win.Find<TLabeledEdit>("ContStepEdit")->setText("1");
  TRiSumImagesData &result = win.Host().FResSumImagesData;
  auto setresult = [&] {
    result.SetSize(w, h, TRect{});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) result.FPixels[y][x] = TRiSumPixel{x % 256, y % 256, 70, 1};
    win.Host().ShowResData();
  };
  setresult();
  // Stop once two iterations have been reported (a run that is not refused below stops at
  // once).
  TOriginGrid *grid = win.Find<TOriginGrid>("OriginGrid1");
  QTimer stopper;
  QObject::connect(&stopper, &QTimer::timeout, [&] {
    if (win.Form->RunInProgress() && grid->GetMaxFilledRowNum() >= 2) win.Click("Button27");
  });
  stopper.start(0);
  std::int64_t took = 0;
  {
    const TPeakMemoryGrowth growth;
    win.Click("Button21");
    took = growth.Bytes();
  }
  ASSERT_TRUE(win.Dialogs->Errors.isEmpty()) << win.Dialogs->Errors.join("\n").toStdString();
  ASSERT_GE(grid->GetMaxFilledRowNum(), 2);
  // The two copies and the deblurring's six arrays of three doubles at least.
  EXPECT_GT(took, (2 * 32 + 144) * w * h);

  setresult();
  const TMemoryLimitScope limit(std::to_string(took >> 20).c_str());
  for (const char *button : {"Button21", "Button17"}) {
    SCOPED_TRACE(button);
    win.Dialogs->Errors.clear();
    win.Click(button);
    ASSERT_EQ(win.Dialogs->Errors.size(), 1);
    EXPECT_TRUE(
        win.Dialogs->Errors[0].startsWith("Not enough memory: the deblurring of this picture"))
        << win.Dialogs->Errors[0].toStdString();
    EXPECT_EQ(result.FPixels[h - 1][w - 1], (TRiSumPixel{(w - 1) % 256, (h - 1) % 256, 70, 1}));
    EXPECT_TRUE(win.Host().FStopped);
  }
}

}  // namespace
