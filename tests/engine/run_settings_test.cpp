// The settings record and its copy into the driver.

#include "run_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "bitmap_store_source.h"
#include "korvi_error.h"

namespace {

// A fixture whose processor reads from a simple bitmap store filled with three identical 12 x 8
// frames. The cast assumes isSimpleBitmapArray gives the processor a
// TMMPSimpleBitmapStoreImagesSource.
class RunSettingsTest : public ::testing::Test {
 protected:
  RunSettingsTest() : Proc(isSimpleBitmapArray) {
    TBitmap32 frame;
    frame.SetSize(12, 8);
    frame.FillAll(0x00405060);
    auto &store = static_cast<TMMPSimpleBitmapStoreImagesSource &>(*Proc.FImagesSource);
    for (int i = 0; i < 3; ++i) store.AddBitmap(frame);
  }
  TMMPProcessor Proc;
};

TEST_F(RunSettingsTest, TheCopyEndsByPreparingTheWholeSource) {
  // (The window's tests check that its start-up settings reach the driver.)
  Proc.FImagesSource->GetNextBitmap();
  Proc.FImagesSource->FUseWorkRect = true;
  TRunSettings s;
  s.ShowComparingWindow = false;
  Proc.FShowComparingWindow = true;
  ApplyRunSettings(Proc, s);
  EXPECT_FALSE(Proc.FImagesSource->FUseWorkRect);
  EXPECT_EQ(Proc.FImagesSource->FCurFramePos, 0);  // rewound
  EXPECT_FALSE(Proc.FShowComparingWindow);
}

TEST_F(RunSettingsTest, RangeAndModes) {
  TRunSettings s;
  s.UseFramesInterval = true;
  s.FramesIntervalBeg = "-2147483648";
  s.FramesIntervalLast = "3";
  ApplyRunSettings(Proc, s);
  EXPECT_TRUE(Proc.FUseFramesInterval);
  EXPECT_EQ(Proc.FFramesIntervalBeg, INT_MIN);  // no wrap-round
  // The last frame is expected one lower than typed, 3 becoming 2, while the beginning is stored
  // as read.
  EXPECT_EQ(Proc.FFramesIntervalLast, 2);

  // Each compute mode with the four flags it should set. -1, an unknown mode, expects all four
  // off. The same settings are applied again for each mode, so every run must overwrite the
  // previous mode's flags.
  const struct {
    std::int32_t Mode;
    bool Diff, Rms, Divide, Nth;
  } modes[] = {{cmAveraged, false, false, false, false},
               {cmDifference, true, true, false, false},
               {cmDifferenceByAverage, true, true, true, false},
               {cmNthDerivatives, false, false, false, true},
               {-1, false, false, false, false}};
  for (const auto &m : modes) {
    s.ComputeMode = m.Mode;
    ApplyRunSettings(Proc, s);
    EXPECT_EQ(Proc.FShowDifferencePictures, m.Diff) << m.Mode;
    EXPECT_EQ(Proc.FComputeRMSDeviations, m.Rms) << m.Mode;
    EXPECT_EQ(Proc.FDivideRMSDeviationsByAveVals, m.Divide) << m.Mode;
    EXPECT_EQ(Proc.FComputeFrameByFrameDistortions, m.Nth) << m.Mode;
  }
}

TEST_F(RunSettingsTest, CornersAreReadLenientlyOneByOne) {
  TRunSettings s;
  s.UseCompareWindow = true;
  // Spaces around the number are accepted. The other three expected corners are the values left
  // untouched in s.
  s.CompareLeft = " 3 ";
  ApplyRunSettings(Proc, s);
  EXPECT_TRUE(Proc.FUseCompareWindow);
  EXPECT_EQ(Proc.FCompareWindow, Rect(3, 200, 700, 500));
  // A bad right corner turns the window off; the left is stored, the rest stay.
  Proc.FCompareWindow = Rect(1, 2, 3, 4);
  s.CompareLeft = "600";
  // Corners are read one at a time: the left is stored before the right fails.
  s.CompareRight = "x";
  ApplyRunSettings(Proc, s);
  EXPECT_FALSE(Proc.FUseCompareWindow);
  EXPECT_EQ(Proc.FCompareWindow, Rect(600, 2, 3, 4));
}

// Each case spoils one field with "abc". The copy throws at that field, so the flags show which
// earlier steps were already stored.
TEST_F(RunSettingsTest, ABadNumberEndsTheCopyWhereItStands) {
  struct TCase {
    const char *Name;
    // A pointer to member lets one loop write "abc" into whichever string field a case names.
    std::string TRunSettings::*Field;
    const char *Message;
    bool KSizeStored, ContrastStored;
  };
  const TCase cases[] = {
      {"KSize", &TRunSettings::KSize, "'abc' is not a valid integer value", false, false},
      {"KSizeAdd", &TRunSettings::KSizeAdd, "'abc' is not a valid floating point value", false,
       false},
      {"DerivatNum", &TRunSettings::DerivatNum, "'abc' is not a valid integer value", true, false},
      {"ContrastCoef", &TRunSettings::ContrastCoef, "'abc' is not a valid floating point value",
       true, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh processor per case keeps values stored by an earlier case from leaking into the
    // next.
    TMMPProcessor proc(isSimpleBitmapArray);
    proc.FShowComparingWindow = false;
    TRunSettings s;
    s.KSize = "2";
    s.UseContrastCoef = true;
    s.ShowComparingWindow = true;
    s.*(c.Field) = "abc";
    try {
      ApplyRunSettings(proc, s);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError &e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_EQ(proc.FKSize == 2, c.KSizeStored);
    // UseContrastCoef is stored only in the ContrastCoef case, so it is copied before ContrastCoef
    // is parsed and after DerivatNum.
    EXPECT_EQ(proc.FUseContrastCoef, c.ContrastStored);
    EXPECT_FALSE(proc.FShowComparingWindow);  // the last step never came
  }
}

}  // namespace
