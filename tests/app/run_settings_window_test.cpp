// The settings record's defaults are the window's start-up settings, which the
// benchmarks and tests rely on when they run "as the window does".

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>

#include "app_test_support.h"
#include "run_settings.h"

namespace {

// Builds a fresh window and checks, control by control, that its edit texts, check box states and
// selected mode row equal a default-constructed TRunSettings.
TEST(RunSettingsWindow, TheRecordsDefaultsAreTheWindowsStartUpSettings) {
  TWindowFixture w;
  // Default-constructed, so its field initializers are the expected values.
  const TRunSettings d;
  const struct {
    const char *Edit;
    std::string Text;
  } edits[] = {
      {"KSizeEdit", d.KSize},
      {"KSizeAdd", d.KSizeAdd},
      {"BegFrameProcEdit", d.FramesIntervalBeg},
      {"LastFrameProcEdit", d.FramesIntervalLast},
      {"DerivLevelEdit", d.DerivatNum},
      {"FrameXBegEdit", d.CompareLeft},
      {"FrameXLastEdit", d.CompareRight},
      {"FrameYBegEdit", d.CompareTop},
      {"FrameYLastEdit", d.CompareBottom},
      {"ContrastCoefEdit", d.ContrastCoef},
  };
  for (const auto &e : edits) {
    // A missing control ends the test here instead of being dereferenced below; the streamed name
    // identifies which one.
    ASSERT_NE(w.Find<QLineEdit>(e.Edit), nullptr) << e.Edit;
    EXPECT_EQ(w.Find<QLineEdit>(e.Edit)->text().toStdString(), e.Text) << e.Edit;
  }
  const struct {
    const char *Check;
    bool On;
  } checks[] = {
      {"UseOptimizationCheck", d.UseXYOptimization},
      {"UseRotationCheck", d.UseRotation},
      {"SpecifyFramesIntervalCheck", d.UseFramesInterval},
      {"SpecifyFrameCheck", d.UseCompareWindow},
      {"UseContrastCoefCheck", d.UseContrastCoef},
      {"ShowFrameCheck", d.ShowComparingWindow},
  };
  for (const auto &c : checks) {
    ASSERT_NE(w.Find<QCheckBox>(c.Check), nullptr) << c.Check;
    // Each box's checked state must equal the matching boolean field.
    EXPECT_EQ(w.Find<QCheckBox>(c.Check)->isChecked(), c.On) << c.Check;
  }
  // ComputeMode is compared as the list's zero-based current row.
  EXPECT_EQ(w.Find<QListWidget>("ComputeModeList")->currentRow(), d.ComputeMode);
}

}  // namespace
