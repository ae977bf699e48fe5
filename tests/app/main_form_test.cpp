// The window as a user meets it: start-up state, the settings copy, the enable rules,
// the current frame on each tab, and the refusals that keep a run's state intact.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>

#include "app_test_support.h"
#include "labeled_edit.h"
#include "mmp_processor.h"
#include "origin_grid.h"
#include "start_up.h"
#include "assert_hook.h"
#include "picture_view.h"
#include "test_support.h"

namespace {

// Hidden for good: the control or a panel around it is hidden, not merely on a page
// that is not selected.
bool HiddenForGood(const QWidget *w) {
  // Walks from the control up through its parents. A hidden widget counts only when its parent is
  // not a QStackedWidget, and the walk stops at the first page of a stacked widget. For example, a
  // button in a panel on an unselected tab passes the button and the panel, reaches the hidden
  // page whose parent is the tab's stack, and returns false, so the button counts as visible.
  for (; w; w = w->parentWidget()) {
    if (w->isHidden() && !qobject_cast<const QStackedWidget *>(w->parentWidget())) return true;
    if (qobject_cast<const QStackedWidget *>(w->parentWidget())) return false;
  }
  // Reached the top without meeting a hidden widget or a stacked page.
  return false;
}

// One row of the start-up table. Visible is compared with !HiddenForGood, so a control on an
// unselected tab still counts as visible. Enabled is checked only for the edits.
struct TControlCase {
  const char *Name;
  const char *Text;  // caption, label or edit text; null: not checked
  bool Visible;      // visible when the window is shown
  bool Enabled;
};

// The form is shown before any check because a top-level window that was never shown counts as
// hidden, and then HiddenForGood would call every control hidden.
TEST(MainFormStartUp, ControlsHaveTheirNamesCaptionsAndDefaults) {
  TWindowFixture w;
  w.Form->show();
  const TControlCase cases[] = {
      {"OpenFileButton", "Open file", true, true},
      {"Button7", "Load multiple bitmaps", false, true},
      {"Button3", "Load ,mjpeg file", false, true},
      {"Button18", "Load single img", false, true},
      {"Button23", "Load video file", false, true},
      {"Button19", "Save sum res data", false, true},
      {"Button20", "Load sum res data", false, true},
      {"Button24", "Update", false, true},
      {"Button5", "Compare", false, true},
      {"Button15", "Rotate", false, true},
      {"Button17", "Unblur", false, true},
      {"Button21", "Unblur sum res data", false, true},
      {"Button22", "Load init guess bitmap", false, true},
      {"Button6", "Copy image to clipboard", true, true},
      {"Button29", "Save image", true, true},
      {"Button12", "Show current image as out", false, true},
      {"Button1", "Stop", true, true},
      {"Button2", "Copy image to Clipboard", true, true},
      {"Button9", "Save image", true, true},
  };
  // Buttons are matched on their caption and visibility only; their Enabled field is not read.
  for (const TControlCase &c : cases) {
    auto *b = w.Find<QAbstractButton>(c.Name);
    ASSERT_NE(b, nullptr) << c.Name;
    EXPECT_EQ(b->text(), c.Text) << c.Name;
    EXPECT_EQ(!HiddenForGood(b), c.Visible) << c.Name;
  }
  // Each edit's label must carry the caption, have the edit as its buddy, and share the edit's
  // enabled state and visibility.
  const TControlCase edits[] = {
      {"FrameNumEdit", "Frame N", true, true},
      {"GoToFrameNumEdit", "Go to frame N", true, true},
      {"FrameXBegEdit", "XBeg", true, false},
      {"FrameXLastEdit", "XLast", true, false},
      {"FrameYBegEdit", "YBeg", true, false},
      {"FrameYLastEdit", "YLast", true, false},
      {"KSizeEdit", "Window size multiplication", true, true},
      {"KSizeAdd", "Window size addition", true, true},
      {"BegFrameProcEdit", "Beg", true, false},
      {"LastFrameProcEdit", "Last", true, false},
      {"DerivLevelEdit", "Derivative level", true, false},
      {"ContrastCoefEdit", "Contr. coef: ", true, true},
      {"StepNumEdit", "Current step:", true, true},
      {"CurStepQEdit", "Step Q factor:", true, true},
      {"ResqfEdit", "Final Q factor:", true, true},
      {"ResSmCoefEdit", "Final smoothing coefficient:", true, true},
      {"ContStepEdit", "Diff step", false, true},
      {"ComparQFactorEdit", "Q factor", false, true},
  };
  for (const TControlCase &c : edits) {
    auto *e = w.Find<TLabeledEdit>(c.Name);
    ASSERT_NE(e, nullptr) << c.Name;
    EXPECT_EQ(e->EditLabel->text(), c.Text) << c.Name;
    EXPECT_EQ(e->EditLabel->buddy(), e) << c.Name;
    EXPECT_EQ(e->isEnabled(), c.Enabled) << c.Name;
    EXPECT_EQ(!HiddenForGood(e), c.Visible) << c.Name;
    EXPECT_EQ(!HiddenForGood(e->EditLabel), c.Visible) << c.Name;
    EXPECT_EQ(e->EditLabel->isEnabled(), c.Enabled) << c.Name;
  }
  // Starting texts. SumDataLeftEdit and SumDataBottomEdit start out holding their own object
  // names.
  const std::pair<const char *, const char *> texts[] = {
      {"FrameNumEdit", "1"},
      {"GoToFrameNumEdit", "3000"},
      {"FrameXBegEdit", "600"},
      {"FrameXLastEdit", "700"},
      {"FrameYBegEdit", "200"},
      {"FrameYLastEdit", "500"},
      {"KSizeEdit", "1"},
      {"KSizeAdd", "1.2"},
      {"BegFrameProcEdit", "1"},
      {"LastFrameProcEdit", "50"},
      {"DerivLevelEdit", "1"},
      {"ContrastCoefEdit", "10"},
      {"ComparFrame1Num", "1"},
      {"ComparFrame2Num", "2"},
      {"ComparFrame2dx", "0"},
      {"ContStepEdit", "6"},
      {"SumDataLeftEdit", "SumDataLeftEdit"},
      {"SumDataBottomEdit", "SumDataBottomEdit"}};
  for (const auto &[name, text] : texts) {
    auto *e = w.Find<QLineEdit>(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->text(), text) << name;
  }
  // Each row gives the name, caption, starting tick and visibility.
  const std::tuple<const char *, const char *, bool, bool> checks[] = {
      {"UseOptimizationCheck", "Use XY optiomization", true, true},
      {"UseRotationCheck", "Use rotation", true, true},
      {"UseContrastCoefCheck", "Use contrast coefficient", false, true},
      {"ShowFrameCheck", "Show window", true, true},
      {"SpecifyFrameCheck", "Specify window", false, true},
      {"SpecifyFramesIntervalCheck", "Specify frames interval", false, true},
      {"StandFileNamesCheck", "Standard file locations", false, false},
      {"ShowImagesAsOutsCheck", "Show all images as outputs", false, false},
  };
  for (const auto &[name, text, checked, visible] : checks) {
    auto *c = w.Find<QCheckBox>(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->text(), text) << name;
    EXPECT_EQ(c->isChecked(), checked) << name;
    EXPECT_EQ(!HiddenForGood(c), visible) << name;
  }
  EXPECT_EQ(w.Form->windowTitle(), "Korvi ver 1.0 build 42");
  // FStopped is true at start-up, before any run.
  EXPECT_TRUE(w.Host().FStopped);
  EXPECT_EQ(w.Find<QTabWidget>("ImagePageControl")->currentIndex(), 0);
  EXPECT_EQ(w.Find<QTabWidget>("DownPageControl")->currentIndex(), 0);
  const QStringList pictabs = {"Source picture", "Pre-precessing picture", "Resulting picture",
                               "Report section"};
  const QStringList settabs = {"Source file", "Source video parameters", "Processing parameters",
                               "Image"};
  // Both tab controls are checked index by index against the four captions listed for each.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w.Find<QTabWidget>("ImagePageControl")->tabText(i), pictabs[i]);
    EXPECT_EQ(w.Find<QTabWidget>("DownPageControl")->tabText(i), settabs[i]);
  }
  EXPECT_EQ(w.Find<TListBox>("ComputeModeList")->currentRow(), 0);
  EXPECT_EQ(w.Find<TListBox>("ComputeModeList")->count(), 4);
  EXPECT_EQ(w.Find<TListBox>("ComputeModeList")->item(2)->text(),
            "Obtain difference divided by averaged picture");
  EXPECT_EQ(w.Find<TListBox>("ComparShowModeList")->currentRow(), 2);
  EXPECT_EQ(w.Find<QLabel>("Label1")->text(),
            "The contrast coefficient can slightly increase the quality of the ");
  // Panel6 and Panel7 are hidden outright, not just on an unselected page.
  EXPECT_TRUE(w.Find<QWidget>("Panel6")->isHidden());
  EXPECT_TRUE(w.Find<QWidget>("Panel7")->isHidden());
  const std::tuple<const char *, int, const char *> bars[] = {
      {"PreProcWindBegScroll", 500, "Brightness offset"},
      {"PreProcWindBegFineScroll", 80, "Fine brightness offset"},
      {"PreProcWindZoomScroll", 500, "Contrast gain"},
      {"ResWindBegScroll", 500, "Brightness offset"},
      {"ResWindBegFineScroll", 80, "Fine brightness offset"},
      {"ResWindZoomScroll", 500, "Contrast gain"}};
  // Every bar starts at 0, has the listed maximum, and carries a readable accessible name.
  for (const auto &[name, maximum, readable] : bars) {
    auto *bar = w.Find<QScrollBar>(name);
    ASSERT_NE(bar, nullptr) << name;
    EXPECT_EQ(bar->maximum(), maximum);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->accessibleName(), readable);
  }
  // Before any picture is shown, each view keeps its starting size of 105 x 105.
  for (const char *name : {"SourceImage", "PreProcImage", "ResultImage"}) {
    auto *view = w.Find<TPictureView>(name);
    ASSERT_NE(view, nullptr) << name;
    EXPECT_EQ(view->size(), QSize(105, 105));
    EXPECT_FALSE(view->accessibleName().isEmpty());
  }
  EXPECT_EQ(w.Find<TOriginGrid>("OriginGrid1")->ColCount(), 4);
  EXPECT_EQ(w.Find<QMenu>("OpenFileMenu")->actions().size(), 3);
  EXPECT_EQ(w.Find<QAction>("Videofile1")->text(), "Video file");
  EXPECT_EQ(w.Form->width(), 1179);
  EXPECT_EQ(w.Form->height(), 699);
}

// A button can be reached neither by focus nor by a click at its centre.
TEST(MainFormStartUp, CoveredButtonsCannotBeReached) {
  TWindowFixture w;
  w.Form->show();
  for (const char *name : {"Button1", "Button2", "Button9"}) {
    auto *b = w.Find<QPushButton>(name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << name;
    // mapTo needs Panel2 to be an ancestor of each button; the button's centre is then expressed
    // in Panel2's coordinates.
    const QPoint centre = b->mapTo(w.Find<QWidget>("Panel2"), b->rect().center());
    // childAt returns the top-most child at that point. When the tab control lies above the
    // button, the tab control or one of its children comes back instead of the button.
    QWidget *top = w.Find<QWidget>("Panel2")->childAt(centre);
    EXPECT_NE(top, b) << name << " is not covered";
    EXPECT_TRUE(w.Find<QTabWidget>("DownPageControl")->isAncestorOf(top) ||
                top == w.Find<QTabWidget>("DownPageControl"))
        << name;
  }
}

// --- Settings copy --------------------------------------------------------------------

TEST(MainFormSettings, DefaultsReachTheDriver) {
  // No command runs here, so the defaults must already be in the processor once the fixture is
  // built. They match the starting edit texts: KSizeEdit 1, KSizeAdd 1.2, DerivLevelEdit 1,
  // ContrastCoefEdit 10.
  TWindowFixture w;
  const TMMPProcessor &p = w.Processor();
  EXPECT_EQ(p.FKSize, 1);
  EXPECT_DOUBLE_EQ(p.FKSizeAdd, 1.2);
  EXPECT_TRUE(p.FUseXYOptimization);
  EXPECT_TRUE(p.FUseRotation);
  EXPECT_FALSE(p.FUseFramesInterval);
  EXPECT_FALSE(p.FShowDifferencePictures || p.FComputeRMSDeviations ||
               p.FDivideRMSDeviationsByAveVals || p.FComputeFrameByFrameDistortions);
  EXPECT_EQ(p.FDerivatNum, 1);
  EXPECT_FALSE(p.FUseCompareWindow);
  EXPECT_FALSE(p.FUseContrastCoef);
  EXPECT_DOUBLE_EQ(p.FContrastCoef, 10.0);
  EXPECT_TRUE(p.FShowComparingWindow);
  // The processor's stop pointer must be the host's own flag. A copy would leave a Stop pressed in
  // the window unseen by the run.
  EXPECT_EQ(p.FOutShowData.FStopVar, &w.Host().FStopped);
}

// Spaces around the number are accepted here. The other three values come from the starting texts
// 200, 700 and 500.
TEST(MainFormSettings, SpecifyWindowParsesTheFourEditsLeniently) {
  TWindowFixture w;
  TMMPProcessor &p = w.Processor();
  w.Find<TLabeledEdit>("FrameXBegEdit")->setText(" 600 ");
  w.Find<QCheckBox>("SpecifyFrameCheck")->click();
  EXPECT_TRUE(p.FUseCompareWindow);
  EXPECT_EQ(p.FCompareWindow, Rect(600, 200, 700, 500));
  EXPECT_TRUE(w.Find<TLabeledEdit>("FrameXBegEdit")->isEnabled());
  // A bad XLast turns the window off; Left is already stored, the rest keep their values.
  p.FCompareWindow = Rect(1, 2, 3, 4);
  w.Find<TLabeledEdit>("FrameXLastEdit")->setText("abc");
  // Toggling Show window makes the form copy the settings again, and so parse the bad XLast.
  w.Find<QCheckBox>("ShowFrameCheck")->click();
  EXPECT_FALSE(p.FUseCompareWindow);
  EXPECT_EQ(p.FCompareWindow, Rect(600, 2, 3, 4));
  // This failed parse turns the window off without showing an error dialog.
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty());
}

// Each case runs in a fresh window, so an error left by one case cannot reach the next.
TEST(MainFormSettings, ConversionErrorsStopTheCopyWhereTheyStand) {
  struct TCase {
    const char *Edit;
    const char *Text;
    const char *Message;
  };
  const TCase cases[] = {
      {"KSizeEdit", "abc", "'abc' is not a valid integer value"},
      {"KSizeEdit", "2 ", "'2 ' is not a valid integer value"},
      {"KSizeAdd", "1,2", "'1,2' is not a valid floating point value"},
      {"DerivLevelEdit", "x", "'x' is not a valid integer value"},
      {"ContrastCoefEdit", "ten", "'ten' is not a valid floating point value"},
  };
  for (const TCase &c : cases) {
    TWindowFixture w;
    w.Find<QLineEdit>(c.Edit)->setText(c.Text);
    // KSizeAdd is set to 3.5 as a marker. Whether the driver ends up holding it shows if the copy
    // got past KSizeAdd before the failing edit.
    w.Find<TLabeledEdit>("KSizeAdd")->setText(std::string(c.Edit) == "KSizeAdd" ? c.Text : "3.5");
    w.Click("Button25");
    ASSERT_EQ(w.Dialogs->Errors.size(), 1) << c.Edit;
    EXPECT_EQ(w.Dialogs->Errors[0], c.Message);
    EXPECT_TRUE(w.Host().FStopped);
    // Steps before the failing one are in the driver, later ones are not.
    const bool ksizeparsed =
        std::string(c.Edit) != "KSizeEdit" && std::string(c.Edit) != "KSizeAdd";
    // For DerivLevelEdit "x", KSizeEdit and KSizeAdd are parsed first, so FKSizeAdd is 3.5. For
    // KSizeEdit "abc", the copy stops before KSizeAdd, and the driver keeps its 1.2.
    EXPECT_EQ(w.Processor().FKSizeAdd == 3.5, ksizeparsed) << c.Edit;
  }
  TWindowFixture w;
  // A leading space is accepted, while the trailing space in "2 " above is rejected.
  w.Find<TLabeledEdit>("KSizeEdit")->setText(" 2");
  w.Click("Button25");
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty());
  EXPECT_EQ(w.Processor().FKSize, 2);
}

// Over both clicks only one error shows. The Specify window tick stays set and reaches the
// processor, yet the window edits remain disabled.
TEST(MainFormSettings, ContrastErrorDuringSpecifyWindowLeavesEditsDisabled) {
  TWindowFixture w;
  w.Find<TLabeledEdit>("ContrastCoefEdit")->setText("abc");
  w.Find<QCheckBox>("UseContrastCoefCheck")->click();
  w.Find<QCheckBox>("SpecifyFrameCheck")->click();
  ASSERT_EQ(w.Dialogs->Errors.size(), 1);
  EXPECT_TRUE(w.Find<QCheckBox>("SpecifyFrameCheck")->isChecked());
  EXPECT_FALSE(w.Find<TLabeledEdit>("FrameXBegEdit")->isEnabled());
  EXPECT_TRUE(w.Processor().FUseCompareWindow);
  EXPECT_TRUE(w.Processor().FUseContrastCoef);
}

TEST(MainFormSettings, IntervalAndModesReachTheDriver) {
  TWindowFixture w;
  TMMPProcessor &p = w.Processor();
  w.Find<QCheckBox>("SpecifyFramesIntervalCheck")->click();
  EXPECT_TRUE(w.Find<TLabeledEdit>("BegFrameProcEdit")->isEnabled());
  // The smallest int is given as the beginning of the interval.
  w.Find<TLabeledEdit>("BegFrameProcEdit")->setText("-2147483648");
  w.Click("Button25");
  EXPECT_TRUE(p.FUseFramesInterval);
  EXPECT_EQ(p.FFramesIntervalBeg, INT32_MIN);  // no wrap-round
  // LastFrameProcEdit's starting 50 arrives as 49, one less, while Beg arrives unchanged instead
  // of wrapping below the smallest int.
  EXPECT_EQ(p.FFramesIntervalLast, 49);

  // One row per compute mode: the four processor flags after Set, and whether the derivative level
  // edit is enabled. Only row 3 enables that edit.
  const struct {
    int Row;
    bool Diff, Rms, Divide, Nth, DerivEnabled;
  } modes[] = {{0, false, false, false, false, false},
               {1, true, true, false, false, false},
               {2, true, true, true, false, false},
               {3, false, false, false, true, true}};
  for (const auto &m : modes) {
    w.Find<TListBox>("ComputeModeList")->setCurrentRow(m.Row);  // as a user's selection
    // The enabled state follows the selection at once; the flags reach the processor only after
    // Set.
    EXPECT_EQ(w.Find<TLabeledEdit>("DerivLevelEdit")->isEnabled(), m.DerivEnabled) << m.Row;
    w.Click("Button25");
    EXPECT_EQ(p.FShowDifferencePictures, m.Diff) << m.Row;
    EXPECT_EQ(p.FComputeRMSDeviations, m.Rms) << m.Row;
    EXPECT_EQ(p.FDivideRMSDeviationsByAveVals, m.Divide) << m.Row;
    EXPECT_EQ(p.FComputeFrameByFrameDistortions, m.Nth) << m.Row;
  }
  // Unticking the optimisation disables rotation but keeps its tick, which still counts.
  w.Find<QCheckBox>("UseOptimizationCheck")->click();
  EXPECT_FALSE(w.Find<QCheckBox>("UseRotationCheck")->isEnabled());
  EXPECT_TRUE(w.Find<QCheckBox>("UseRotationCheck")->isChecked());
  // The copy reads the disabled box's tick, so rotation stays on in the processor.
  w.Click("Button25");
  EXPECT_FALSE(p.FUseXYOptimization);
  EXPECT_TRUE(p.FUseRotation);
}

// --- The current frame ----------------------------------------------------------------

class MainFormFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // A six-frame 64 x 48 clip is opened afresh for every test.
    WriteTestMjpeg(Dir.File("clip.mjpg"), 64, 48, 6);
    W.OpenMjpeg(Dir.File("clip.mjpg"));
    ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  }
  // The frame the source gives at a 0-based position.
  std::unique_ptr<TBitmap32> Frame(int position) {
    // Saves the source position, reads the frame at the 0-based position, then seeks back. Calling
    // Frame therefore never changes which frame the window reads next.
    TMMPImagesSource &s = *W.Processor().FImagesSource;
    const std::int32_t keep = s.FCurFramePos;
    s.GoToFrameNum(position);
    auto frame = s.GetNextBitmap();
    s.GoToFrameNum(keep);
    return frame;
  }
  static bool SamePixels(const TBitmap32 &a, const TBitmap32 &b, IntColor mask = 0x00FFFFFF) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
      for (int x = 0; x < a.Width(); ++x)
        if ((a.fRows[y][x] & mask) != (b.fRows[y][x] & mask)) return false;
    return true;
  }
  // The view's picture with the dotted outline of the whole picture left out.
  static bool ShowsFrame(TPictureView &view, const TBitmap32 &frame) {
    const TBitmap32 &shown = view.Picture();
    if (shown.Width() != frame.Width() || shown.Height() != frame.Height()) return false;
    for (int y = 1; y < frame.Height() - 2; ++y)
      for (int x = 1; x < frame.Width() - 2; ++x)
        if ((shown.fRows[y][x] & 0xFFFFFF) != (frame.fRows[y][x] & 0xFFFFFF)) return false;
    return true;
  }
  // Dir is declared before W, so the window fixture is destroyed before the temporary directory
  // that holds the clip.
  TTempDir Dir;
  TWindowFixture W;
};

TEST_F(MainFormFrames, SetRewindsButLeavesTheShownFrame) {
  for (int i = 0; i < 4; ++i) W.Click("Button10");
  // The edit is 1-based: after four reads it shows 4, and the frame shown is the one at position
  // 3.
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameNumEdit")->text(), "4");
  EXPECT_TRUE(ShowsFrame(*W.Find<TPictureView>("SourceImage"), *Frame(3)));
  // Set rewinds the source but leaves both the shown frame and the edit as they were. The next
  // read then gives position 0 and the edit shows 1.
  W.Click("Button25");
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameNumEdit")->text(), "4");
  EXPECT_TRUE(ShowsFrame(*W.Find<TPictureView>("SourceImage"), *Frame(3)));
  W.Click("Button10");
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameNumEdit")->text(), "1");
  EXPECT_TRUE(ShowsFrame(*W.Find<TPictureView>("SourceImage"), *Frame(0)));
}

TEST_F(MainFormFrames, TabChangesRedrawOnlyWhereAFrameIsShown) {
  W.Click("Button10");
  W.Click("Button10");
  W.Click("Button10");  // frame 3 shown; frame 4 is current
  QTabWidget *tabs = W.Find<QTabWidget>("ImagePageControl");
  tabs->setCurrentIndex(3);  // as the user's selection
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameNumEdit")->text(), "4");
  tabs->setCurrentIndex(0);
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameNumEdit")->text(), "4");
  EXPECT_TRUE(ShowsFrame(*W.Find<TPictureView>("SourceImage"), *Frame(3)));
  // On the result and report tabs nothing is read.
  tabs->setCurrentIndex(2);
  W.Click("Button10");
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameNumEdit")->text(), "4");
  // Next frame on the result tab reads nothing, so the source stays at position 3.
  EXPECT_EQ(W.Processor().FImagesSource->FCurFramePos, 3);
  // The pre-processing tab shows the prepared frame: no window, size factor 1, canvas
  // 1.2 times the frame.
  tabs->setCurrentIndex(1);
  const TBitmap32 &pre = W.Find<TPictureView>("PreProcImage")->Picture();
  // The canvas is the frame times 1.2, rounded: 64 x 1.2 = 76.8 gives 77, and 48 x 1.2 = 57.6
  // gives 58.
  EXPECT_EQ(pre.Width(), 77);
  EXPECT_EQ(pre.Height(), 58);
}

TEST_F(MainFormFrames, WindowOutlineOnTheSourceFrame) {
  // The window edits give 10..30 across and 5..20 down. The outline lands on the last column and
  // row inside, 29 and 19, not on 30 and 20.
  W.Find<TLabeledEdit>("FrameXBegEdit")->setText("10");
  W.Find<TLabeledEdit>("FrameXLastEdit")->setText("30");
  W.Find<TLabeledEdit>("FrameYBegEdit")->setText("5");
  W.Find<TLabeledEdit>("FrameYLastEdit")->setText("20");
  W.Find<QCheckBox>("SpecifyFrameCheck")->click();
  const TBitmap32 &shown = W.Find<TPictureView>("SourceImage")->Picture();
  auto frame = Frame(0);
  // The window outline pen is the same colour as the whole-picture outline. It sets a pixel only
  // where x + y is even: (10,6) takes the pen, while (10,7) keeps the frame pixel with its top
  // byte cleared.
  const IntColor pen = 0x00326432;
  // Dotted along columns 10 and 29, rows 5 and 19; pixels with an even x + y are set.
  for (int y = 6; y < 19; ++y) {
    for (int x : {10, 29}) {
      const IntColor expected = (x + y) % 2 == 0 ? pen : frame->fRows[y][x] & 0xFFFFFF;
      EXPECT_EQ(shown.fRows[y][x], expected) << x << "," << y;
    }
    EXPECT_EQ(shown.fRows[y][30], frame->fRows[y][30] & 0xFFFFFF);  // inclusive right stays
  }
  for (int x = 11; x < 29; ++x)
    for (int y : {5, 19}) {
      const IntColor expected = (x + y) % 2 == 0 ? pen : frame->fRows[y][x] & 0xFFFFFF;
      EXPECT_EQ(shown.fRows[y][x], expected) << x << "," << y;
    }
  // "Show window" off: no outline inside the picture.
  W.Find<QCheckBox>("ShowFrameCheck")->click();
  EXPECT_TRUE(ShowsFrame(*W.Find<TPictureView>("SourceImage"), *Frame(0)));
}

// --- Views ----------------------------------------------------------------------------

TEST(MainFormViews, ViewsTakeTheShownPicturesSize) {
  TWindowFixture w;
  // Includes a repeat of the same size and a 1 x 1 picture. Each call must resize both views to
  // the picture.
  const struct { int W, H; } sizes[] = {{640, 480}, {640, 360}, {320, 480}, {320, 480}, {1, 1}};
  for (const auto &s : sizes) {
    auto b = SolidBitmap(s.W, s.H, 0x00102030);
    EXPECT_TRUE(w.Host().ShowBitmap(b.get()));
    EXPECT_EQ(w.Find<TPictureView>("SourceImage")->size(), QSize(s.W, s.H));
    w.Host().ShowPreProcBitmap(*b);
    EXPECT_EQ(w.Find<TPictureView>("PreProcImage")->size(), QSize(s.W, s.H));
  }
  // A null bitmap is refused, and the source view keeps the last size, 1 x 1.
  EXPECT_FALSE(w.Host().ShowBitmap(nullptr));
  EXPECT_EQ(w.Find<TPictureView>("SourceImage")->size(), QSize(1, 1));
}

TEST(MainFormViews, ShowBitmapOutlinesTheWholePicture) {
  TWindowFixture w;
  // Every pixel has no data, so whatever the outline leaves is white.
  auto b = SolidBitmap(5, 3, CTranspIntCol);  // no data shows white
  w.Host().ShowBitmap(b.get());
  const TBitmap32 &shown = w.Find<TPictureView>("SourceImage")->Picture();
  const IntColor o = 0x00326432, _ = 0x00FFFFFF;
  // Columns 0 and 3, rows 0 and 1, dotted on even x + y.
  const IntColor want[3][5] = {{o, _, o, _, _}, {_, o, _, o, _}, {_, _, _, _, _}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(shown.fRows[y][x], want[y][x]) << x << "," << y;
}

TEST(MainFormViews, WindowedOutlineLeavesTheLastColumnAndRowOut) {
  TBitmap32 picture;
  picture.SetSize(200, 400);
  picture.FillAll(0);
  // Rect(10, 30, 110, 330) is outlined at x 10 and 109 and y 30 and 329.
  DrawCanvasRectangle(picture, Rect(10, 30, 110, 330), WindowOutlinePen(), ClearBrush());
  std::int64_t set = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 200; ++x)
      if (picture.fRows[y][x] != 0) {
        ++set;
        EXPECT_TRUE((x == 10 || x == 109) || (y == 30 || y == 329)) << x << "," << y;
        EXPECT_TRUE(x >= 10 && x <= 109 && y >= 30 && y <= 329) << x << "," << y;
        EXPECT_EQ((x + y) % 2, 0);
      }
  // The top and bottom sides span 100 pixels each, so 50 are set on each. The left and right sides
  // span 300 each, so 150 each. Corners (10,30) and (109,329) have even sums and are counted
  // twice, while (109,30) and (10,329) are odd and not set.
  EXPECT_EQ(set, 50 + 50 + 150 + 150 - 2);  // half of each side; two corners shared
  // Reversed corners draw the same outline; far-away corners are clipped, not written.
  TBitmap32 reversed;
  reversed.SetSize(200, 400);
  reversed.FillAll(0);
  DrawCanvasRectangle(reversed, Rect(110, 330, 10, 30), WindowOutlinePen(), ClearBrush());
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(reversed.fRows[y][x], picture.fRows[y][x]);
  // This rectangle covers the whole picture and its outline lies outside it, so pixel 199,399
  // takes the brush value 7 and no pen.
  DrawCanvasRectangle(reversed, Rect(-2147483647 - 1, -5, 2147483647, 2147483647),
                      WindowOutlinePen(), TCanvasBrush{false, 7});
  EXPECT_EQ(reversed.fRows[399][199], 7u);
}

TEST(MainFormViews, BrightnessBarsMapThePreProcessingView) {
  struct TCase {
    int Coarse, Fine, Gain;
    std::vector<std::pair<int, int>> Bytes;  // shown byte for an input byte
    bool Clear;
  };
  // Each case pairs an input byte with the shown byte. With coarse 250, 200 shows as 72 and 100 is
  // held at 0. Gain 250 lifts 1 to 255 but leaves 0 at 0. Only all-zero bars give a clear mapping.
  const TCase cases[] = {
      {0, 0, 0, {{0, 0}, {1, 1}, {200, 200}, {255, 255}}, true},
      {250, 0, 0, {{200, 72}, {100, 0}}, false},
      {1, 40, 0, {{1, 0}, {2, 1}}, false},
      {0, 0, 250, {{0, 0}, {1, 255}, {128, 255}}, false},
      {500, 80, 0, {{255, 0}, {0, 0}}, false},
  };
  for (const TCase &c : cases) {
    TWindowFixture w;
    // As the user's scrolling: every change runs its handler.
    w.Find<QScrollBar>("PreProcWindBegScroll")->setValue(c.Coarse);
    w.Find<QScrollBar>("PreProcWindBegFineScroll")->setValue(c.Fine);
    w.Find<QScrollBar>("PreProcWindZoomScroll")->setValue(c.Gain);
    EXPECT_EQ(w.PreProcMapping().IsClear(), c.Clear);
    TBitmap32 picture;
    // One extra pixel after the grey samples is set to the no-data colour.
    picture.SetSize(int(c.Bytes.size()) + 1, 1);
    for (std::size_t i = 0; i < c.Bytes.size(); ++i) {
      const IntColor v = IntColor(c.Bytes[i].first);
      // A grey pixel: the same byte in all three channels.
      picture.fRows[0][i] = v | v << 8 | v << 16;
    }
    picture.fRows[0][c.Bytes.size()] = CTranspIntCol;
    w.Host().ShowPreProcBitmap(picture);
    const TBitmap32 &shown = w.Find<TPictureView>("PreProcImage")->Picture();
    for (std::size_t i = 0; i < c.Bytes.size(); ++i) {
      const IntColor v = IntColor(c.Bytes[i].second);
      EXPECT_EQ(shown.fRows[0][i], v | v << 8 | v << 16)
          << c.Coarse << "/" << c.Fine << "/" << c.Gain << " byte " << c.Bytes[i].first;
    }
    // The no-data pixel stays white whatever the bars say.
    EXPECT_EQ(shown.fRows[0][c.Bytes.size()], 0x00FFFFFFu);  // no data stays white
  }
  TWindowFixture w;
  w.Find<QScrollBar>("PreProcWindBegScroll")->setValue(250);
  // Coarse 250 alone gives an offset of -128 with gain 1, which is why 200 shows as 72 above.
  EXPECT_DOUBLE_EQ(w.PreProcMapping().ValAdd, -128.0);
  EXPECT_DOUBLE_EQ(w.PreProcMapping().ValK, 1.0);
  w.Find<QScrollBar>("PreProcWindZoomScroll")->setValue(250);
  EXPECT_NEAR(w.PreProcMapping().ValK, 2980.958, 1e-3);
}

TEST(MainFormViews, ResultEditsAndTheEmptyResult) {
  TWindowFixture w;
  w.Find<QScrollBar>("ResWindZoomScroll")
      ->setValue(10);  // a result bar before anything was processed
  // Moving a result bar before any run leaves the result view at 0 x 0 and both edits at "0".
  EXPECT_EQ(w.Find<TPictureView>("ResultImage")->size(), QSize(0, 0));
  EXPECT_EQ(w.Find<TLabeledEdit>("ResqfEdit")->text(), "0");
  EXPECT_EQ(w.Find<TLabeledEdit>("ResSmCoefEdit")->text(), "0");
  w.Host().FResSumImagesData.FSumQF = 150;
  w.Host().FResSumImagesData.FImagesCount = 3;
  w.Host().FResSumImagesData.FSumSmoothCoef = 0.00001;
  w.Host().ShowResData();
  // The final Q factor is the sum divided by the image count: 150 / 3 = 50. The smoothing
  // coefficient 0.00001 is written as 1E-5.
  EXPECT_EQ(w.Find<TLabeledEdit>("ResqfEdit")->text(), "50");
  EXPECT_EQ(w.Find<TLabeledEdit>("ResSmCoefEdit")->text(), "1E-5");
}

TEST(MainFormViews, GetBitmap32FromImageKeepsTheControlsSize) {
  TPictureView view;
  // A view that was never drawn into copies out at its control size, 105 wide, with every pixel 0.
  auto blank = GetBitmap32FromImage(view);
  EXPECT_EQ(blank->Width(), 105);
  EXPECT_EQ(blank->fRows[104][104], 0u);
  view.SetImageSize(300, 200);
  auto b = SolidBitmap(100, 50, 0x00ABCDEF);
  view.DrawPicture(*b);
  // The copy takes the view's set size, 300 x 200, not the 100 x 50 picture. The picture sits at
  // the top-left, so (99,49) is inside and (99,50) and (100,49) are 0.
  auto copy = GetBitmap32FromImage(view);
  ASSERT_EQ(copy->Width(), 300);
  ASSERT_EQ(copy->Height(), 200);
  EXPECT_EQ(copy->fRows[49][99], 0x00ABCDEFu);
  EXPECT_EQ(copy->fRows[50][99], 0u);
  EXPECT_EQ(copy->fRows[49][100], 0u);
}

}  // namespace

namespace {

TEST(MainFormSinks, AFailedCheckShowsItsMessageInTheWindow) {
  TWindowFixture w;
  {
    // While the sinks object lives, a failed check is routed to the window's messages. The scope
    // closes before the messages are counted.
    const TWindowSinks sinks;
    MyAssertProc("", "mmagn.cpp", 969);
  }
  ASSERT_EQ(w.Dialogs->Messages.size(), 1);
  // The message puts the file and line into a fixed text; the empty first argument adds nothing to
  // it.
  EXPECT_EQ(w.Dialogs->Messages[0],
            "Algorithm assert error: Assertion failure mmagn.cpp, line 969");
}

}  // namespace
