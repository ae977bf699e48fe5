// The processing driver, run headless through the recording host over frames kept in
// the in-memory bitmap store.

#include "mmp_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "alignment_search.h"
#include "bitmap_files_source.h"
#include "bitmap_store_source.h"
#include "engine_host.h"
#include "engine_test_support.h"
#include "jpeg_fixture.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "recording_host.h"
#include "run_settings.h"
#include "test_support.h"
#include "video_fixture.h"

namespace {

// A scene whose channels are a horizontal and a vertical ramp and a wide blob: a frame
// placed off by (ex, ey) costs about 4 ex^2 + 9 ey^2, so the search has one clear
// minimum and reaches it exactly.
IntColor ScenePixel(int x, int y) {
  const double bx = x - 30.0, by = y - 26.0;
  const int blob = static_cast<int>(std::lrint(60.0 * std::exp(-(bx * bx + by * by) / 400.0)));
  return Pix(static_cast<std::uint32_t>(40 + 2 * x), static_cast<std::uint32_t>(20 + 3 * y),
             static_cast<std::uint32_t>(100 + blob));
}

// A 40 x 32 frame showing the scene moved by (dx, dy): frame pixel (x, y) is scene
// pixel (x + 8 + dx, y + 8 + dy).
std::unique_ptr<TBitmap32> ShiftedFrame(int dx, int dy) {
  auto b = MakeBitmap(40, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 40; ++x) b->fRows[y][x] = ScenePixel(x + 8 + dx, y + 8 + dy);
  return b;
}

std::unique_ptr<TBitmap32> SolidFrame(std::int32_t w, std::int32_t h, std::uint32_t v) {
  auto b = MakeBitmap(w, h);
  b->FillAll(Pix(v, v, v));
  return b;
}

struct TShift {
  int dx, dy;
};

class ProcessorTest : public ::testing::Test {
 protected:
  ProcessorTest() : FScope(Host), Proc(isSimpleBitmapArray) {
    PrepareOptShifts();
    Proc.FOutShowData.FStopVar = &Host.FStopped;
    ApplyRunSettings(Proc, TRunSettings());  // the window's start-up settings
  }

  TMMPSimpleBitmapStoreImagesSource &Store() {
    return static_cast<TMMPSimpleBitmapStoreImagesSource &>(*Proc.FImagesSource);
  }
  void Add(std::unique_ptr<TBitmap32> b) { Store().AddBitmap(*b); }
  void AddShifted(const std::vector<TShift> &shifts) {
    for (const TShift &s : shifts) Add(ShiftedFrame(s.dx, s.dy));
  }
  // As the window's "Process": the stop flag is cleared for the run and set after it.
  void Run() {
    Host.FStopped = false;
    EXPECT_FALSE(Proc.Process1());
    Host.FStopped = true;
  }
  std::vector<std::string> Column(std::size_t c) const {
    std::vector<std::string> res;
    for (const TRecordedGridRow &r : Host.GridRows) res.push_back(r.Cells.at(c));
    return res;
  }

  TRecordingHost Host;
  TMainFormScope FScope;
  TMMPProcessor Proc;
};

TEST_F(ProcessorTest, RangeOneToFiftyProcessesFortyNineFramesInOnePassWithoutSearch) {
  for (int i = 0; i < 60; ++i) Add(SolidFrame(10, 5, 50 + i));
  Proc.FUseXYOptimization = false;
  Proc.FUseRotation = false;
  Proc.FUseFramesInterval = true;
  Proc.FFramesIntervalBeg = 0;    // the window's "Beg" 1
  Proc.FFramesIntervalLast = 49;  // the window's "Last" 50
  Run();

  ASSERT_EQ(Host.GridRows.size(), 49u);
  // Canvas 12 x 6: the frame is centred at (1, 0.5); no search moves it.
  for (const TRecordedGridRow &r : Host.GridRows) {
    EXPECT_EQ(r.Cells[0], "1");
    EXPECT_EQ(r.Cells[1], "0.5");
    EXPECT_EQ(r.Cells[2], "0");
  }
  const std::vector<std::string> steps = Host.EditWrites(TEngineEdit::StepNumEdit);
  ASSERT_EQ(steps.size(), 49u);
  EXPECT_EQ(steps.front(), "1");
  EXPECT_EQ(steps.back(), "49");
  EXPECT_EQ(Host.EditText(TEngineEdit::AddXEdit), "0");
  EXPECT_EQ(Host.EditText(TEngineEdit::AddYEdit), "0");
  EXPECT_EQ(Host.EditText(TEngineEdit::RotAngEdit), "");
  EXPECT_EQ(Host.FResSumImagesData.FImagesCount, 49);
  // One pass: one pause, and the result shown after the pass and at the end.
  EXPECT_EQ(Host.SleepMilliseconds, 2000);
  EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 2);
  EXPECT_EQ(Host.ActivePage, KResultPicturePage);
  EXPECT_EQ(Proc.FImagesCoords.FCount, 0);
  // The frame at position 49 (the window's 50) never reached the sums: frames 0..48
  // hold 50..98, so the sum at a covered pixel is 49 x 74.
  EXPECT_EQ(Host.FResSumImagesData.FPixels[2][5].r, 49 * 74);
}

TEST_F(ProcessorTest, SearchRecoversKnownShiftsExactlyInBothPasses) {
  const std::vector<TShift> shifts = {{0, 0}, {2, -1}, {-3, 2}, {1, 3}, {-2, -2}};
  AddShifted(shifts);
  Proc.FUseRotation = false;
  Run();

  // Canvas 48 x 38, the 40 x 32 frame centred at (4, 3).
  ASSERT_EQ(Host.GridRows.size(), 2 * shifts.size());
  for (std::size_t pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < shifts.size(); ++i) {
      const TRecordedGridRow &r = Host.GridRows[pass * shifts.size() + i];
      SCOPED_TRACE("pass " + std::to_string(pass) + " frame " + std::to_string(i));
      EXPECT_EQ(r.Cells[0], std::to_string(4 + shifts[i].dx));
      EXPECT_EQ(r.Cells[1], std::to_string(3 + shifts[i].dy));
      EXPECT_EQ(r.Cells[2], "0");
      EXPECT_EQ(r.Cells[3], "0");  // placed exactly on the template
    }
  EXPECT_EQ(Host.EditText(TEngineEdit::AddXEdit), "-2");
  EXPECT_EQ(Host.EditText(TEngineEdit::AddYEdit), "-2");
  EXPECT_EQ(Host.EditText(TEngineEdit::RotAngEdit), "");
  EXPECT_EQ(Host.SleepMilliseconds, 2 * 2000);

  // The result is the scene itself wherever a frame lies.
  TWindowedBitmap32 avg = Host.FResSumImagesData.GetAverageBitmap();
  for (int y = 3; y < 35; ++y)
    for (int x = 4; x < 44; ++x)
      ASSERT_EQ(avg.bitmap->fRows[y][x], ScenePixel(x - 4 + 8, y - 3 + 8));
  EXPECT_EQ(Host.FResSumImagesData.FImagesCount, 5);
  EXPECT_EQ(Host.FResSumImagesData.FSumQF, 0.0);
}

TEST_F(ProcessorTest, RotationIsShownInDegreesWhenOn) {
  AddShifted({{0, 0}, {1, 0}});
  Run();
  ASSERT_EQ(Host.GridRows.size(), 4u);
  // Whatever the search settles on, the edit shows the grid's radians in degrees.
  const TRecordedGridRow &last = Host.GridRows.back();
  const std::string rot = Host.EditText(TEngineEdit::RotAngEdit);
  ASSERT_FALSE(rot.empty());
  EXPECT_NEAR(std::stod(rot), last.Values[2] * 180 / 3.141592653589793, 1e-9);
}

TEST_F(ProcessorTest, FifteenPassesWithContrastKeepTheSecondPassAgreement) {
  AddShifted({{0, 0}, {1, -1}, {-1, 2}});
  Proc.SetKsize(1, 1.2);
  Proc.FUseRotation = false;
  Proc.FUseContrastCoef = true;
  Proc.FContrastCoef = 10;
  Host.KeepResultCopies = true;
  Run();

  EXPECT_EQ(Host.GridRows.size(), 15u * 3);
  EXPECT_EQ(Host.SleepMilliseconds, 15 * 2000);
  ASSERT_EQ(Host.ShownResults.size(), 16u);
  const TShownResult &second = Host.ShownResults[1];
  const TShownResult &final = Host.ShownResults.back();
  EXPECT_EQ(final.FImagesCount, 3);
  EXPECT_EQ(final.FImagesCount, second.FImagesCount);
  EXPECT_EQ(final.FSumQF, second.FSumQF);
  // That agreement is the sum of the second pass's grid values.
  double sum = 0;
  for (int i = 3; i < 6; ++i) sum += Host.GridRows[i].Values[3];
  EXPECT_EQ(final.FSumQF, sum);
}

TEST_F(ProcessorTest, StopInThirdPassKeepsSecondPassResult) {
  AddShifted({{0, 0}, {1, -1}, {-1, 2}});
  Proc.FUseRotation = false;
  Proc.FUseContrastCoef = true;
  Host.KeepResultCopies = true;
  Host.OnCall = [](TRecordingHost &h, const THostEvent &e) {
    // Stop pressed while the first frame of the third pass is shown.
    if (e.Call == THostCall::AddFourValuesToBottom && h.GridRows.size() == 7) h.FStopped = true;
  };
  Run();

  EXPECT_EQ(Host.GridRows.size(), 7u);
  ASSERT_EQ(Host.ResultCopies.size(), 2u);
  EXPECT_TRUE(SameRecord(Host.FResSumImagesData, Host.ResultCopies[1]));
  EXPECT_EQ(Host.FResSumImagesData.FImagesCount, 3);
  EXPECT_EQ(Proc.FImagesCoords.FCount, 0);
  EXPECT_EQ(Host.SleepMilliseconds, 2 * 2000);
}

TEST_F(ProcessorTest, StopInFirstPassLeavesTheResultAlone) {
  AddShifted({{0, 0}, {1, 0}, {0, 1}});
  Host.FResSumImagesData = MakeSums(2, 1, {{1, 2, 3, 1}, {4, 5, 6, 1}});
  Host.OnCall = [](TRecordingHost &h, const THostEvent &e) {
    if (e.Call == THostCall::AddFourValuesToBottom) h.FStopped = true;
  };
  Run();
  EXPECT_EQ(Host.GridRows.size(), 1u);
  EXPECT_TRUE(SameRecord(Host.FResSumImagesData, MakeSums(2, 1, {{1, 2, 3, 1}, {4, 5, 6, 1}})));
  EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 0);
}

// Three solid frames 10, 13, 17: D1 is 3 and 4, D2 is 1.
struct TNthCase {
  std::int32_t N;
  std::int64_t sum;  // per channel at a covered pixel, after the square roots
  std::int32_t count;
  std::int64_t previews;
};

TEST_F(ProcessorTest, NthDifferenceMode) {
  const TNthCase cases[] = {
      {0, 0, 0, 0},                      // nothing accumulated: no defined pixel
      {1, 5, 1, 2},                      // Round(sqrt(9 + 16)) over Round(sqrt(2))
      {2, 1, 1, 1},       {3, 0, 0, 0},  // needs four frames
      {1000000, 0, 0, 0},
  };
  for (const TNthCase &c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.N));
    Store().Clear_KeepMem();
    Host.ClearRecord();
    for (std::uint32_t v : {10u, 13u, 17u}) Add(SolidFrame(4, 3, v));
    Proc.SetComputeMode(3);
    Proc.FDerivatNum = c.N;
    Run();

    const TRiSumImagesData &res = Host.FResSumImagesData;
    ASSERT_EQ(res.FWidth, 5);
    ASSERT_EQ(res.FHeight, 4);
    EXPECT_EQ(res.FPixels[1][1].r, c.sum);
    EXPECT_EQ(res.FPixels[1][1].b, c.sum);
    EXPECT_EQ(res.FPixels[1][1].sumcount, c.count);
    std::int64_t defined = 0;
    for (const auto &row : res.FPixels)
      for (const TRiSumPixel &p : row) defined += p.sumcount != 0;
    EXPECT_EQ(defined == 0, c.count == 0);
    EXPECT_EQ(Host.CountOf(THostCall::ShowPreProcBitmap), c.previews);
    EXPECT_EQ(Host.EditWrites(TEngineEdit::StepNumEdit), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Host.ActivePage, KResultPicturePage);
    EXPECT_EQ(Host.CountOf(THostCall::SetActiveImageMode), 1);
    EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 1);
    EXPECT_TRUE(Host.GridRows.empty());
  }
}

TEST_F(ProcessorTest, NthDifferenceStopStillMakesTheResult) {
  for (std::uint32_t v : {10u, 13u, 17u, 30u}) Add(SolidFrame(4, 3, v));
  Proc.SetComputeMode(3);
  Host.OnCall = [](TRecordingHost &h, const THostEvent &e) {
    if (e.Call == THostCall::SetEditText && e.Text == "2") h.FStopped = true;
  };
  Run();
  EXPECT_EQ(Host.FResSumImagesData.FPixels[1][1].r, 3);
  EXPECT_EQ(Host.FResSumImagesData.FPixels[1][1].sumcount, 1);
  EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 1);
}

// Frames alternating between black and white give differences of the greatest size a
// level can reach, 255 x 2^(N - 1): level 24 still fits its 32-bit cells but three of its
// squares outgrow a 64-bit sum; level 25 outgrows the cells at its first difference;
// level 28 on 60 frames does both. Still frames give zeros at any level.
struct TOutgrowCase {
  std::int32_t N;
  int frames;
  bool alternating;
  bool outgrows;
};

TEST_F(ProcessorTest, NthDifferencesThatOutgrowTheirSumsEndTheRunNamingTheLevel) {
  const TOutgrowCase cases[] = {
      {24, 26, true, false},  // two squares still fit
      {24, 27, true, true},   // the third wraps the sum
      {25, 26, true, true},   // one difference wraps its cell, its square fits the sum
      {28, 60, true, true},  {40, 45, false, false},
  };
  for (const TOutgrowCase &c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.N) + ", " + std::to_string(c.frames) + " frames");
    Store().Clear_KeepMem();
    Host.ClearRecord();
    Host.FResSumImagesData = MakeSums(1, 1, {{8, 8, 8, 1}});
    for (int f = 0; f < c.frames; ++f)
      Add(SolidFrame(4, 3, c.alternating && f % 2 == 1 ? 255u : 0u));
    Proc.SetComputeMode(3);
    Proc.FDerivatNum = c.N;
    if (!c.outgrows) {
      Run();
      const TRiSumPixel &p = Host.FResSumImagesData.FPixels[1][1];
      // Round(sqrt(2 x (255 x 2^23)^2)) over Round(sqrt(2)).
      EXPECT_EQ(p.r, c.alternating ? 3025137217 : 0);
      EXPECT_EQ(p.sumcount, std::llrint(std::sqrt(double(c.frames - c.N))));
      continue;
    }
    try {
      Run();
      ADD_FAILURE() << "no error";
    } catch (const EKorviError &e) {
      EXPECT_EQ(std::string(e.what()), "The differences of derivative level " +
                                           std::to_string(c.N) +
                                           " outgrew the sums that hold them; choose a lower "
                                           "derivative level");
    }
    // The window keeps the result it had.
    EXPECT_TRUE(SameRecord(Host.FResSumImagesData, MakeSums(1, 1, {{8, 8, 8, 1}})));
    EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 0);
  }
}

TEST_F(ProcessorTest, NegativeDerivativeLevelIsRefusedBeforeAnythingChanges) {
  for (std::uint32_t v : {10u, 13u}) Add(SolidFrame(4, 3, v));
  Proc.FSumImagesData = MakeSums(1, 1, {{7, 7, 7, 1}});
  Proc.SetComputeMode(3);
  Proc.FDerivatNum = -1;
  EXPECT_THROW(Run(), EKorviError);
  EXPECT_TRUE(SameRecord(Proc.FSumImagesData, MakeSums(1, 1, {{7, 7, 7, 1}})));
  EXPECT_TRUE(Host.Events.empty());
  // The level is only read by the N-th difference mode.
  Proc.SetComputeMode(0);
  Proc.FUseXYOptimization = false;
  EXPECT_NO_THROW(Run());
}

struct TDeviationCase {
  int mode;
  std::int64_t r;
};

TEST_F(ProcessorTest, DeviationSweepGivesRootOfSquaresOverRootOfCount) {
  for (const TDeviationCase c : {TDeviationCase{1, 20}, TDeviationCase{2, 51}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Store().Clear_KeepMem();
    Host.ClearRecord();
    // Average 100; every frame lies 10 from it in every channel.
    for (std::uint32_t v : {90u, 110u, 90u, 110u}) Add(SolidFrame(6, 4, v));
    Proc.FUseXYOptimization = false;
    Proc.SetComputeMode(c.mode);
    Run();

    const TRiSumPixel &p = Host.FResSumImagesData.FPixels[1][1];
    EXPECT_EQ(p.r, c.r);
    EXPECT_EQ(p.g, c.r);
    EXPECT_EQ(p.b, c.r);
    EXPECT_EQ(p.sumcount, 2);
    // The pass and the sweep each show every frame; the sweep writes no grid row.
    EXPECT_EQ(Host.GridRows.size(), 4u);
    EXPECT_EQ(Host.CountOf(THostCall::ShowPreProcBitmap), 8);
    EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 3);
    EXPECT_EQ(Host.SleepMilliseconds, 2000);
  }
}

struct TNoFrameCase {
  const char *name;
  int frames;
  bool range;
  std::int32_t beg, last;
};

// A source without frames, a range beyond its end, and ranges that hold no position.
constexpr TNoFrameCase KNoFrameCases[] = {
    {"empty source", 0, false, 0, 0},      {"range beyond end", 3, true, 10, 20},
    {"empty range", 3, true, 2, 2},        {"range ending before it begins", 3, true, 2, 1},
    {"range ending at 0", 3, true, -4, 0},
};

TEST_F(ProcessorTest, PassModesWithoutAFirstFrameAreAClearErrorThatTouchesNoSums) {
  for (int mode : {0, 1}) {
    for (const TNoFrameCase &c : KNoFrameCases) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      Store().Clear_KeepMem();
      Host.ClearRecord();
      for (int i = 0; i < c.frames; ++i) Add(SolidFrame(4, 3, 9));
      Proc.FUseFramesInterval = c.range;
      Proc.FFramesIntervalBeg = c.beg;
      Proc.FFramesIntervalLast = c.last;
      Proc.SetComputeMode(mode);
      Proc.FSumImagesData = MakeSums(1, 1, {{7, 7, 7, 1}});
      Host.FResSumImagesData = MakeSums(1, 1, {{8, 8, 8, 1}});
      try {
        Run();
        ADD_FAILURE() << "no error";
      } catch (const EKorviError &e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.find("no frame") != std::string::npos) << text;
      }
      EXPECT_TRUE(SameRecord(Proc.FSumImagesData, MakeSums(1, 1, {{7, 7, 7, 1}})));
      EXPECT_TRUE(SameRecord(Host.FResSumImagesData, MakeSums(1, 1, {{8, 8, 8, 1}})));
      EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 0);
    }
  }
}

TEST_F(ProcessorTest, NthDifferenceWithoutFramesPublishesAResultWithoutData) {
  for (const TNoFrameCase &c : KNoFrameCases) {
    SCOPED_TRACE(c.name);
    Store().Clear_KeepMem();
    Host.ClearRecord();
    for (int i = 0; i < c.frames; ++i) Add(SolidFrame(4, 3, 9));
    Proc.FUseFramesInterval = c.range;
    Proc.FFramesIntervalBeg = c.beg;
    Proc.FFramesIntervalLast = c.last;
    Proc.SetComputeMode(3);
    // The sums keep the size of the last run; the run zeroes them.
    Proc.FSumImagesData = MakeSums(2, 1, {{7, 7, 7, 1}, {5, 5, 5, 1}});
    Proc.FSumImagesData.FImagesCount = 3;
    Host.FResSumImagesData = MakeSums(1, 1, {{8, 8, 8, 1}});
    EXPECT_NO_THROW(Run());
    EXPECT_TRUE(SameRecord(Proc.FSumImagesData, MakeSums(2, 1)));
    EXPECT_TRUE(SameRecord(Host.FResSumImagesData, MakeSums(2, 1)));
    EXPECT_EQ(Host.CountOf(THostCall::ShowPreProcBitmap), 0);
    EXPECT_TRUE(Host.EditWrites(TEngineEdit::StepNumEdit).empty());
    EXPECT_EQ(Host.CountOf(THostCall::SetActiveImageMode), 1);
    EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 1);
  }
  // A driver that has never run has no size to keep: the result is empty.
  TMMPProcessor fresh(isSimpleBitmapArray);
  fresh.FComputeFrameByFrameDistortions = true;
  fresh.FDerivatNum = 1;
  Host.ClearRecord();
  Host.FStopped = false;
  EXPECT_NO_THROW(fresh.Process1());
  EXPECT_EQ(Host.FResSumImagesData.FWidth, 0);
  EXPECT_EQ(Host.FResSumImagesData.FHeight, 0);
  EXPECT_EQ(Host.CountOf(THostCall::ShowResData), 1);
}

TEST_F(ProcessorTest, EmptyRangeIsRefusedInThePassModes) {
  for (int i = 0; i < 5; ++i) Add(SolidFrame(4, 3, 9));
  Proc.FUseFramesInterval = true;
  Proc.FFramesIntervalBeg = 2;
  Proc.FFramesIntervalLast = 2;
  EXPECT_THROW(Run(), EKorviError);
  EXPECT_TRUE(Host.Events.empty());
}

TEST_F(ProcessorTest, FrameOfAnotherSizeIsNamedInTheError) {
  for (int mode : {0, 1, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Store().Clear_KeepMem();
    Add(SolidFrame(8, 6, 9));
    Add(SolidFrame(8, 6, 9));
    Add(SolidFrame(10, 6, 9));
    Proc.SetComputeMode(mode);
    try {
      Run();
      ADD_FAILURE() << "no error";
    } catch (const EKorviError &e) {
      EXPECT_NE(std::string(e.what()).find("Frame 3 measures 10 x 6"), std::string::npos)
          << e.what();
    }
  }
}

TEST_F(ProcessorTest, WithAWindowFramesOfOtherSizesGiveTheSameCanvas) {
  Add(SolidFrame(20, 16, 9));
  Add(SolidFrame(24, 18, 9));
  Proc.FUseCompareWindow = true;
  Proc.FCompareWindow = Rect(2, 2, 11, 9);
  Proc.FUseXYOptimization = false;
  Run();
  EXPECT_EQ(Host.GridRows.size(), 2u);
  EXPECT_EQ(Host.FResSumImagesData.FImagesCount, 2);
}

TEST_F(ProcessorTest, FramesOfOtherSizesAreJudgedByTheCanvasTheyGive) {
  // The sizes the frames declare are judged by the canvas they give, as the preparation
  // judges the frames: at a size addition of 0.5, 8 and 9 pixels both give 4 (Round(4.5)
  // is 4).
  Add(SolidFrame(8, 6, 9));
  Add(SolidFrame(9, 6, 9));
  Add(SolidFrame(8, 7, 9));
  Proc.SetKsize(1, 0.5);
  Proc.FUseXYOptimization = false;
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const EKorviError &e) {
    EXPECT_EQ(std::string(e.what()),
              "Frame 3 measures 8 x 7 pixels, but the first frame of this run measures 8 x 6; "
              "all frames of one run must have the same size");
  }
  EXPECT_EQ(Host.GridRows.size(), 2u);
}

TEST_F(ProcessorTest, FrameThatPassZeroNeverPlacedStartsAsInPassZero) {
  AddShifted({{0, 0}, {1, 1}});
  Proc.FUseRotation = false;
  // The source grows by one frame once the first pass has been shown.
  Host.OnCall = [this](TRecordingHost &h, const THostEvent &e) {
    if (e.Call == THostCall::ShowResData && h.ShownResults.size() == 1) Add(ShiftedFrame(1, 1));
  };
  Run();
  ASSERT_EQ(Host.GridRows.size(), 5u);
  EXPECT_EQ(Host.GridRows[4].Cells, Host.GridRows[3].Cells);
  EXPECT_EQ(Host.GridRows[4].Cells[0], "5");
  EXPECT_EQ(Host.FResSumImagesData.FImagesCount, 3);
}

TEST_F(ProcessorTest, RangeEndsASinglePictureRun) {
  TTempDir dir;
  SolidFrame(6, 4, 40)->SaveToBmpFile(dir.File("one.bmp"));
  Proc.OpenImageSource(isSingleBmp, dir.File("one.bmp"));
  Proc.FUseXYOptimization = false;
  Proc.FUseFramesInterval = true;
  Proc.FFramesIntervalBeg = 0;
  Proc.FFramesIntervalLast = 3;
  Run();
  EXPECT_EQ(Host.GridRows.size(), 3u);
  EXPECT_EQ(Host.FResSumImagesData.FImagesCount, 3);
}

TEST_F(ProcessorTest, ChangeImageSourceKeepsSettingsAndSums) {
  Proc.FSumImagesData = MakeSums(1, 1, {{7, 7, 7, 1}});
  Proc.FKSize = 3;
  Proc.ChangeImageSource(isMultBitmapFiles);
  EXPECT_EQ(Proc.FKSize, 3);
  EXPECT_TRUE(SameRecord(Proc.FSumImagesData, MakeSums(1, 1, {{7, 7, 7, 1}})));
  EXPECT_NE(Proc.FImagesSource, nullptr);
  EXPECT_THROW(Proc.ChangeImageSource(static_cast<TImSourceType>(17)), EKorviError);
  EXPECT_NE(Proc.FImagesSource, nullptr);
}

// The window calls of a run, in order, each as a short tag.
std::vector<std::string> CallTags(const TRecordingHost &host) {
  std::vector<std::string> res;
  for (const THostEvent &e : host.Events) {
    switch (e.Call) {
      case THostCall::ProcessMessages: res.push_back("pump"); break;
      case THostCall::Sleep: res.push_back("sleep " + std::to_string(e.Index)); break;
      case THostCall::SetImagePage: res.push_back("page " + std::to_string(e.Index)); break;
      case THostCall::SetActiveImageMode: res.push_back("mode " + std::to_string(e.Index)); break;
      case THostCall::SetEditText:
        res.push_back("edit " + std::to_string(e.Index) + " " + e.Text);
        break;
      case THostCall::ClearCells: res.push_back("clear"); break;
      case THostCall::AddFourValuesToBottom: res.push_back("row " + e.Text); break;
      case THostCall::ShowPreProcBitmap: res.push_back("pre"); break;
      case THostCall::ShowPreProcWindBitmap: res.push_back("prewind"); break;
      case THostCall::ShowResData: res.push_back("result"); break;
      default: res.push_back("other"); break;
    }
  }
  return res;
}

TEST_F(ProcessorTest, WindowCallsComeInTheirOrder) {
  // One pass without search: per frame the row, the three shift edits, a pump, the
  // preview, a pump and the progress; after the pass the result, a pump, the pause, the
  // pre-processing tab and a pump; at the end the result once more.
  for (std::uint32_t v : {10u, 13u}) Add(SolidFrame(8, 5, v));
  Proc.FUseXYOptimization = false;
  Proc.FUseRotation = false;
  Run();
  const std::vector<std::string> frame1 = {
      "row 1\t0.5\t0\t0", "edit 1 0", "edit 2 0", "edit 3 ", "pump", "prewind", "pump", "edit 0 1"};
  const std::vector<std::string> frame2 = {
      "row 1\t0.5\t0\t27", "edit 1 0", "edit 2 0", "edit 3 ", "pump",
      "prewind",           "pump",     "edit 0 2"};
  std::vector<std::string> want = {"page 1", "clear"};
  want.insert(want.end(), frame1.begin(), frame1.end());
  want.insert(want.end(), frame2.begin(), frame2.end());
  for (const char *t :
       {"page 2", "result", "pump", "sleep 2000", "page 1", "pump", "page 2", "result"})
    want.push_back(t);
  EXPECT_EQ(CallTags(Host), want);

  // N-th differences (N = 1): no preview and no pump for the first frame, the result
  // tab chosen as a view mode at the end.
  Store().Clear_KeepMem();
  Host.ClearRecord();
  for (std::uint32_t v : {10u, 13u}) Add(SolidFrame(8, 5, v));
  Proc.SetComputeMode(3);
  Run();
  EXPECT_EQ(CallTags(Host), (std::vector<std::string>{"page 1", "clear", "edit 0 1", "pre", "pump",
                                                      "edit 0 2", "mode 2", "result"}));
}

TEST_F(ProcessorTest, PreviewShowsThePlacedFrameWithTheTemplateWindow) {
  Add(SolidFrame(10, 5, 50));
  Proc.FUseXYOptimization = false;
  Run();
  const std::vector<THostEvent> shown = Host.EventsOf(THostCall::ShowPreProcWindBitmap);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Width, 12);
  EXPECT_EQ(shown[0].Height, 6);
}

}  // namespace

TEST_F(ProcessorTest, FramesTheVideoLeftOutAreToldOnceWhenTheRunIsOver) {
  // A damaged packet used to end the video there, and the run reported success over the
  // 29 frames before it.
  TTempDir dir;
  const std::string path = dir.File("clip.avi");
  WriteNumberedVideo(path, "avi", TTestCodec::Mjpeg);
  DamageVideoPackets(path, 29, 2);
  const std::string notice = "2 frames of \"" + path + "\" could not be decoded and were skipped";
  struct TCase {
    const char *name;
    bool search;
    int mode;
  };
  const TCase cases[] = {
      {"one pass", false, 0},
      {"two passes and the deviation sweep", true, 1},
      {"first differences", false, 3},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    Proc.OpenImageSource(isVideoFile, path);
    Proc.FUseXYOptimization = c.search;
    Proc.FUseRotation = false;
    Proc.FDerivatNum = 1;
    Proc.SetComputeMode(c.mode);
    Host.ClearRecord();
    Run();
    const std::vector<THostEvent> told = Host.EventsOf(THostCall::ShowNotice);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Text, notice);
    // After everything the run showed.
    EXPECT_EQ(Host.Events.back().Call, THostCall::ShowNotice);
    // Every frame that decodes was read, the last one included.
    EXPECT_EQ(Host.EditText(TEngineEdit::StepNumEdit), std::to_string(KNumberedFrames - 2));
    if (c.mode != 3) {
      EXPECT_EQ(Host.ShownResults.at(0).FImagesCount, KNumberedFrames - 2);
    }
  }
  // A whole video tells nothing.
  const std::string whole = dir.File("whole.avi");
  WriteNumberedVideo(whole, "avi", TTestCodec::Mjpeg);
  Proc.OpenImageSource(isVideoFile, whole);
  Proc.SetComputeMode(0);
  Host.ClearRecord();
  Run();
  EXPECT_EQ(Host.CountOf(THostCall::ShowNotice), 0);
  EXPECT_EQ(Host.FResSumImagesData.FImagesCount, KNumberedFrames);
}

TEST_F(ProcessorTest, ARunOverAVideoWhoseEveryFrameFailsToDecodeSaysSo) {
  // It used to end "There is no frame to process: the source gives no frame at the start
  // of the range" (with no range chosen), and the skipped frames were never told.
  TTempDir dir;
  const std::string all = dir.File("all-damaged.mkv");
  WriteNumberedVideo(all, "matroska", TTestCodec::H264);
  DamageVideoPackets(all, 0, KNumberedFrames);
  const std::string latter = dir.File("latter-damaged.mkv");
  WriteNumberedVideo(latter, "matroska", TTestCodec::H264);
  DamageVideoPackets(latter, 30, KNumberedFrames - 30);
  const std::string nonedecoded = "None of the 60 frames of \"" + all + "\" could be decoded";
  const std::string noframe =
      "There is no frame to process: the source gives no frame at the start of the range";
  struct TCase {
    const char *name;
    std::string path;
    bool search;
    int mode;
    int rangebeg;  // -1: no range
    std::string error;
  };
  const TCase cases[] = {
      {"one pass", all, false, 0, -1, nonedecoded},
      {"two passes and the deviation sweep", all, true, 1, -1, nonedecoded},
      {"a range inside the video", all, false, 0, 40, nonedecoded},
      // Frames before the range did decode: the range is what holds none.
      {"a range inside the damaged half", latter, false, 0, 40, noframe},
  };
  for (const TCase &c : cases) {
    for (TInputReadMode reading : {TInputReadMode::Plain, TInputReadMode::Threaded}) {
      SCOPED_TRACE(std::string(c.name) + (reading == TInputReadMode::Plain ? ", plain" : ""));
      const TInputReadModeScope scope(reading);
      Proc.OpenImageSource(isVideoFile, c.path);
      Proc.FUseXYOptimization = c.search;
      Proc.FUseRotation = false;
      Proc.SetComputeMode(c.mode);
      Proc.FUseFramesInterval = c.rangebeg >= 0;
      Proc.FFramesIntervalBeg = c.rangebeg;
      Proc.FFramesIntervalLast = KNumberedFrames;
      Host.ClearRecord();
      try {
        Proc.Process1();
        ADD_FAILURE() << "the run did not fail";
      } catch (const EKorviError &e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      // The message is the run's error, not a notice beside it.
      EXPECT_EQ(Host.CountOf(THostCall::ShowNotice), 0);
    }
  }
}

TEST_F(ProcessorTest, ARunBeyondTheMemoryBudgetIsRefusedBeforeItsSumsAreMade) {
  for (int i = 0; i < 3; ++i) Add(SolidFrame(40, 32, 9));
  Proc.SetKsize(8, 1.2);
  Proc.FSumImagesData = MakeSums(1, 1, {{7, 7, 7, 1}});
  Host.FResSumImagesData = MakeSums(1, 1, {{8, 8, 8, 1}});
  {
    const TMemoryLimitScope limit("1");
    for (int mode : {0, 1, 3}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      Proc.SetComputeMode(mode);
      try {
        Run();
        ADD_FAILURE() << "no error";
      } catch (const EKorviError &e) {
        EXPECT_NE(std::string(e.what()).find("for its pictures and sums; about 1 MB is available"),
                  std::string::npos)
            << e.what();
      }
      // (The frame differences clear the sums before their first frame, without
      // resizing them.)
      if (mode != 3) {
        EXPECT_TRUE(SameRecord(Proc.FSumImagesData, MakeSums(1, 1, {{7, 7, 7, 1}})));
      }
      EXPECT_EQ(Proc.FSumImagesData.FWidth, 1);
      EXPECT_TRUE(SameRecord(Host.FResSumImagesData, MakeSums(1, 1, {{8, 8, 8, 1}})));
    }
  }
  // Within the budget the same run goes ahead.
  Proc.SetComputeMode(0);
  EXPECT_NO_THROW(Run());
  EXPECT_EQ(Proc.FSumImagesData.FWidth, 384);
}

TEST_F(ProcessorTest, AFolderReadAheadStopsGoesAwayAndRunsAgainAsReadPlainly) {
  // Stop pressed while the next files are being read ahead, the source dropped while
  // they are, and whole runs: each gives what the plain reading gives.
  TTempDir dir;
  const std::vector<TShift> shifts = {{0, 0}, {1, -1}, {-1, 2},  {2, 1}, {0, -2}, {-2, 0},
                                      {1, 1}, {3, -1}, {-1, -1}, {2, 2}, {0, 1},  {-3, 1}};
  for (std::size_t i = 0; i < shifts.size(); ++i)
    ShiftedFrame(shifts[i].dx, shifts[i].dy)
        ->SaveToBmpFile(dir.File("frame" + std::to_string(i + 10) + ".bmp"));
  Proc.FUseRotation = false;
  const auto open = [&] {
    Proc.ChangeImageSource(isMultBitmapFiles);
    Proc.FImagesSource->FFileName = dir.File("frame10.bmp");
    Proc.FImagesSource->Init();
  };
  const auto whole = [&] {
    Host.ClearRecord();
    Host.OnCall = nullptr;
    Run();
    EXPECT_EQ(Host.GridRows.size(), 2 * shifts.size());
    return Host.GridRows;
  };
  open();
  std::vector<TRecordedGridRow> plainrows;
  {
    const TInputReadModeScope scope(TInputReadMode::Plain);
    plainrows = whole();
  }
  TRiSumImagesData plainsums;
  plainsums.Assign(Proc.FSumImagesData);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    open();
    Host.ClearRecord();
    const std::size_t stopat = 1 + std::size_t(round) * 4;
    Host.OnCall = [stopat](TRecordingHost &h, const THostEvent &e) {
      if (e.Call == THostCall::AddFourValuesToBottom && h.GridRows.size() == stopat)
        h.FStopped = true;
    };
    Run();
    EXPECT_EQ(Host.GridRows.size(), stopat);
    if (round % 2 == 0) continue;  // the source goes with the next open()
    const std::vector<TRecordedGridRow> rows = whole();
    ASSERT_EQ(rows.size(), plainrows.size());
    for (std::size_t i = 0; i < plainrows.size(); ++i)
      EXPECT_EQ(rows[i].Cells, plainrows[i].Cells) << i;
    EXPECT_TRUE(SameRecord(Proc.FSumImagesData, plainsums));
  }
}

TEST_F(ProcessorTest, TheBudgetIsCheckedAgainstTheDeclaredSizeBeforeAFrameIsRead) {
  // The first file's headers declare 8000 x 6000 pixels it does not hold: reading it
  // would fail, so a refusal for memory shows that nothing was read before it.
  TTempDir dir;
  std::vector<unsigned char> headers(54, 0);
  auto put = [&headers](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) headers[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  headers[0] = 'B';
  headers[1] = 'M';
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, 8000, 4);
  put(22, 6000, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  WriteFileBytes(dir.File("frame1.bmp"), headers);
  Proc.OpenImageSource(isMultBitmapFiles, dir.File("frame1.bmp"));
  Proc.FSumImagesData = MakeSums(1, 1, {{7, 7, 7, 1}});
  TMemoryLimitScope limit("300");
  for (int mode : {0, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Proc.SetComputeMode(mode);
    Host.ClearRecord();
    try {
      Run();
      ADD_FAILURE() << "no error";
    } catch (const EKorviError &e) {
      EXPECT_NE(std::string(e.what()).find("Not enough memory: this input needs about "),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(Host.Events.empty());
    EXPECT_TRUE(SameRecord(Proc.FSumImagesData, MakeSums(1, 1, {{7, 7, 7, 1}})));
  }
  // Without the budget's refusal the same run fails at reading the file.
  TMemoryLimitScope unlimited(nullptr);
  EXPECT_THROW(Run(), EKorviError);
}

TEST_F(ProcessorTest, ALaterFrameOfAnotherSizeIsRefusedBeforeItIsDecoded) {
  // Frame 11 of a folder declares a huge picture in a file of a few KB. It used to be
  // decoded (1 GB for 16384 x 16384 at 1 bit, twice that read plainly) before the run
  // found it too large; now its headers are held against the first frame's before it is
  // read. A window takes frames of any size on the same canvas; the run's memory is then
  // checked at the frame's size, before it is read.
  TTempDir dir;
  for (int i = 1; i <= 10; ++i)
    ShiftedFrame(i % 3, -(i % 2))
        ->SaveToBmpFile(
            dir.File("frame" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bmp"));
  const std::string last = dir.File("frame11.bmp");
  const std::string named =
      "; all frames of one run must have the same size (file \"" + last + "\")";
  struct TCase {
    const char *name;
    std::int32_t w, h;
    int bpp;
    bool window;
    std::string expected;  // the error, or its start; empty: the run goes through
  };
  const TCase cases[] = {
      {"1 bit, 16384 x 16384", 16384, 16384, 1, false,
       "Frame 11 measures 16384 x 16384 pixels, but the first frame of this run measures 40 x 32" +
           named},
      {"24 bits, 12000 x 12000", 12000, 12000, 24, false,
       "Frame 11 measures 12000 x 12000 pixels, but the first frame of this run measures 40 x 32" +
           named},
      {"1 bit, 16384 x 16384, with a window", 16384, 16384, 1, true,
       "Not enough memory: this input needs about "},
      {"48 x 36 with a window", 48, 36, 24, true, ""},
  };
  const TMemoryLimitScope limit("300");
  Proc.FUseRotation = false;
  for (const TCase &c : cases) {
    WriteSparseBmp(last, c.w, c.h, c.bpp);
    for (TInputReadMode reading : {TInputReadMode::Plain, TInputReadMode::Threaded}) {
      for (int mode : {0, 3}) {
        SCOPED_TRACE(std::string(c.name) + (reading == TInputReadMode::Plain ? ", plain" : "") +
                     ", mode " + std::to_string(mode));
        const TInputReadModeScope scope(reading);
        Proc.OpenImageSource(isMultBitmapFiles, dir.File("frame01.bmp"));
        Proc.FUseCompareWindow = c.window;
        Proc.FCompareWindow = Rect(4, 4, 27, 21);
        Proc.SetComputeMode(mode);
        Host.ClearRecord();
        std::string error;
        const TPeakMemoryGrowth growth;
        try {
          Run();
        } catch (const EKorviError &e) {
          error = e.what();
        }
        const std::int64_t took = growth.Bytes();
        if (c.expected.rfind("Not enough memory", 0) == 0)
          EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
        else
          EXPECT_EQ(error, c.expected);
        if (c.expected.empty() && mode == 0) {
          EXPECT_EQ(Host.GridRows.size(), 2u * 11);  // two passes
        }
        if (growth.Unmeasurable().empty()) {
          EXPECT_LT(took, std::int64_t(64) << 20);
        }
      }
    }
  }
}

TEST_F(ProcessorTest, AFramePassedOverBeforeTheRangeIsNotDecodedBeyondTheMemory) {
  // The frames before a range are read and let go; a huge one among them (frame 11, a
  // 16384 x 16384 picture in a file of a few KB) took 1 GB under a 300 MB budget.
  TTempDir dir;
  for (int i : {1, 2, 3, 12})
    ShiftedFrame(i % 3, 0)->SaveToBmpFile(
        dir.File("frame" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bmp"));
  for (int i = 4; i <= 10; ++i)
    ShiftedFrame(0, 0)->SaveToBmpFile(
        dir.File("frame" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bmp"));
  WriteSparseBmp(dir.File("frame11.bmp"), 16384, 16384, 1);
  const TMemoryLimitScope limit("300");
  Proc.FUseRotation = false;
  Proc.FUseFramesInterval = true;
  Proc.FFramesIntervalBeg = 11;  // from frame 12
  Proc.FFramesIntervalLast = 12;
  for (TInputReadMode reading : {TInputReadMode::Plain, TInputReadMode::Threaded}) {
    SCOPED_TRACE(reading == TInputReadMode::Plain ? "plain" : "threaded");
    const TInputReadModeScope scope(reading);
    Proc.OpenImageSource(isMultBitmapFiles, dir.File("frame01.bmp"));
    std::string error;
    const TPeakMemoryGrowth growth;
    try {
      Run();
    } catch (const EKorviError &e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Frame 11 measures 16384 x 16384 pixels (file \"" + dir.File("frame11.bmp") +
                         "\"): its picture alone would take about 1024 MB; about 300 MB is "
                         "available");
    if (growth.Unmeasurable().empty()) {
      EXPECT_LT(growth.Bytes(), std::int64_t(64) << 20);
    }
  }
}

TEST_F(ProcessorTest, EverySourceNamesAFrameOfAnotherSizeBeforeReadingIt) {
  // Frame 3 of each input has another size (frame 4 of the video). A folder's error named
  // no file; an MJPEG file decoded the frame, reported it through the assertion hook and
  // ended the run after two frames as if that were all; a video, which learns a picture's
  // size only by decoding it, named a frame its decoding threads had not reached yet.
  TTempDir dir;
  std::vector<std::uint8_t> mjpeg;
  for (int i = 1; i <= 5; ++i) {
    const int w = i == 3 ? 20 : 12, h = i == 3 ? 10 : 8;
    AppendBytes(mjpeg, EncodeSolidRgbJpeg(w, h, 90, 90, 90));
    SolidFrame(w, h, 90)->SaveToBmpFile(dir.File("frame" + std::to_string(i) + ".bmp"));
  }
  WriteFileBytes(dir.File("clip.mjpg"), std::vector<unsigned char>(mjpeg.begin(), mjpeg.end()));
  const std::string sizes =
      "Frame 3 measures 20 x 10 pixels, but the first frame of this run measures 12 x 8; all "
      "frames of one run must have the same size";
  const std::string videosizes =
      "Frame 4 measures 48 x 32 pixels, but the first frame of this run measures 32 x 24; all "
      "frames of one run must have the same size";
  struct TCase {
    const char *name;
    TImSourceType kind;
    std::string opened, named, message;
  };
  const TCase cases[] = {
      {"BMP folder", isMultBitmapFiles, dir.File("frame1.bmp"), dir.File("frame3.bmp"), sizes},
      {"MJPEG file", ismJpegFile, dir.File("clip.mjpg"), dir.File("clip.mjpg"), sizes},
      {"video", isVideoFile, TestVideos().resized, TestVideos().resized, videosizes},
  };
  Proc.FUseRotation = false;
  for (const TCase &c : cases) {
    for (TInputReadMode reading : {TInputReadMode::Plain, TInputReadMode::Threaded}) {
      for (int mode : {0, 3}) {
        SCOPED_TRACE(std::string(c.name) + (reading == TInputReadMode::Plain ? ", plain" : "") +
                     ", mode " + std::to_string(mode));
        const TInputReadModeScope scope(reading);
        Proc.OpenImageSource(c.kind, c.opened);
        Proc.SetComputeMode(mode);
        Host.ClearRecord();
        TAssertCapture reports;
        std::string error;
        try {
          Run();
        } catch (const EKorviError &e) {
          error = e.what();
        }
        EXPECT_EQ(error, c.message + " (file \"" + c.named + "\")");
        // Had the frame been read, the MJPEG source's own check would have reported it.
        EXPECT_TRUE(reports.Texts.empty());
      }
    }
  }
}
