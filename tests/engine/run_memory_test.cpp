// The memory budget of a run: the estimate from the first frame and the refusal when it
// does not fit.

#include "run_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "engine_test_support.h"
#include "korvi_error.h"

namespace {

constexpr std::int64_t KGiB = std::int64_t(1) << 30;

TRunMemoryPlan Plan4K(int mode) {
  TRunMemoryPlan plan;
  plan.FrameWidth = 3840;
  plan.FrameHeight = 2160;
  plan.SizeFactor = 2;
  plan.SizeAddition = 1.2;  // the window's default
  plan.Search = true;
  plan.RmsDeviations = mode == 1 || mode == 2;
  plan.Differences = mode == 3;
  plan.DerivatNum = 1;
  return plan;
}

}  // namespace

TEST(RunMemory, CanvasFollowsThePreparation) {
  std::int64_t w = 0, h = 0;
  ASSERT_TRUE(RunCanvasSize(Plan4K(0), w, h));
  EXPECT_EQ(w, 9216);
  EXPECT_EQ(h, 5184);
  TRunMemoryPlan windowed = Plan4K(0);
  windowed.UseWindow = true;
  windowed.Window.Left = 100;  // 200 x 100
  windowed.Window.Right = 299;
  windowed.Window.Top = 50;
  windowed.Window.Bottom = 149;
  ASSERT_TRUE(RunCanvasSize(windowed, w, h));
  EXPECT_EQ(w, 480);  // Round(200 x 1.2) x 2
  EXPECT_EQ(h, 240);
  // Settings the preparation refuses are left to it: no estimate, no refusal here.
  TRunMemoryPlan bad = Plan4K(0);
  bad.SizeFactor = 0;
  EXPECT_FALSE(RunCanvasSize(bad, w, h));
  EXPECT_EQ(EstimateRunMemoryBytes(bad), 0);
  bad = windowed;
  bad.SizeAddition = 0.5;
  EXPECT_FALSE(RunCanvasSize(bad, w, h));
}

TEST(RunMemory, A4KVideoAtSizeFactor2FitsAnEightGigabyteMachine) {
  // An 8 GB machine has about 6.5 GB available with a desktop running. (The frame
  // differences of mode 3 keep four signed maps of 16 bytes a pixel besides the sums, and
  // need a larger machine at this size.)
  for (int mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::int64_t bytes = EstimateRunMemoryBytes(Plan4K(mode));
    EXPECT_LT(bytes, 6 * KGiB + KGiB / 2);
    // The sums alone (two records of 32-byte cells) are a floor no estimate may miss.
    EXPECT_GT(bytes, 2 * 32 * std::int64_t(9216) * 5184);
  }
  // Larger settings need more.
  TRunMemoryPlan larger = Plan4K(0);
  larger.SizeFactor = 3;
  EXPECT_GT(EstimateRunMemoryBytes(larger), EstimateRunMemoryBytes(Plan4K(0)));
  TRunMemoryPlan bysums = Plan4K(0);
  bysums.ContrastCoef = true;
  EXPECT_GT(EstimateRunMemoryBytes(bysums), EstimateRunMemoryBytes(Plan4K(0)));
}

TEST(RunMemory, ARunThatDoesNotFitIsRefusedWithBothFigures) {
  {
    TMemoryLimitScope limit("2048");
    try {
      CheckRunMemory(Plan4K(0));
      ADD_FAILURE() << "no error";
    } catch (const EKorviError &e) {
      EXPECT_TRUE(std::regex_match(
          e.what(), std::regex("Not enough memory: this input needs about [0-9]+\\.[0-9] GB for "
                               "its pictures and sums; about 2 GB is available")))
          << e.what();
    }
  }
  {
    TMemoryLimitScope limit("1");
    TRunMemoryPlan small;
    small.FrameWidth = 40;
    small.FrameHeight = 32;
    try {
      CheckRunMemory(small);
      ADD_FAILURE() << "no error";
    } catch (const EKorviError &e) {
      EXPECT_TRUE(std::regex_match(e.what(), std::regex("Not enough memory: this input needs about "
                                                        "[0-9]+ MB for its pictures and sums; "
                                                        "about 1 MB is available")))
          << e.what();
    }
  }
  TMemoryLimitScope limit("1024");
  TRunMemoryPlan small;
  small.FrameWidth = 640;
  small.FrameHeight = 480;
  EXPECT_NO_THROW(CheckRunMemory(small));
}

TEST(RunMemory, EveryLevelOfTheFrameDifferencesIsCounted) {
  // S1 of the benchmarks: 640 x 480 at size factor 1 gives a 768 x 576 canvas. Each
  // level keeps two maps (the previous frame's and this frame's) of 16 bytes a pixel.
  TRunMemoryPlan plan;
  plan.FrameWidth = 640;
  plan.FrameHeight = 480;
  plan.SizeAddition = 1.2;
  plan.Differences = true;
  auto at = [&plan](std::int32_t level, std::int64_t frames = 0) {
    plan.DerivatNum = level;
    plan.Frames = frames;
    return EstimateRunMemoryBytes(plan);
  };
  const double maps = 2.0 * 16 * 768 * 576;
  for (std::int32_t level : {8, 20, 60, 99}) {
    SCOPED_TRACE("level " + std::to_string(level));
    EXPECT_NEAR(static_cast<double>(at(level + 1) - at(level)), maps, 1);
  }
  // Levels beyond the frames the run can read never hold maps.
  EXPECT_EQ(at(100, 60), at(59));
  EXPECT_EQ(at(100, 200), at(100));

  TMemoryLimitScope limit("320");
  plan.Frames = 0;
  plan.DerivatNum = 1;
  EXPECT_NO_THROW(CheckRunMemory(plan));
  plan.DerivatNum = 100;
  EXPECT_THROW(CheckRunMemory(plan), EKorviError);
}

TEST(RunMemory, TheDeblurringCountsItsWorkingArrays) {
  // Six arrays of three doubles a pixel besides the preview, and the copy of the sums
  // that the window is given: 4000 x 3000 needs some 2.1 GB, the weights of a wide blur
  // no more than the grid's square.
  const std::int64_t bytes = EstimateDeblurMemoryBytes(4000, 3000, 6);
  EXPECT_GT(bytes, (144 + 32) * std::int64_t(4000) * 3000);
  EXPECT_LT(bytes, 2 * KGiB + KGiB / 4);
  EXPECT_LT(EstimateDeblurMemoryBytes(40, 30, 2147483647) - EstimateDeblurMemoryBytes(40, 30, 6),
            41 * 41 * 8);
  EXPECT_EQ(EstimateDeblurMemoryBytes(0, 30, 6), 0);
  // A command's own copies of the sums (the observed sums, the estimate) count in full.
  EXPECT_GE(EstimateDeblurMemoryBytes(640, 480, 6, 2) - EstimateDeblurMemoryBytes(640, 480, 6),
            2 * 32 * 640 * 480);

  TMemoryLimitScope limit("300");
  try {
    CheckDeblurMemory(4000, 3000, 6);
    ADD_FAILURE() << "no error";
  } catch (const EKorviError &e) {
    EXPECT_TRUE(std::regex_match(
        e.what(), std::regex("Not enough memory: the deblurring of this picture needs about "
                             "2\\.[0-9] GB for its working arrays; about 300 MB is available")))
        << e.what();
  }
  EXPECT_NO_THROW(CheckDeblurMemory(640, 480, 6));
}
