// Whole processing runs with the optimised kernels against the same runs on the plain
// routines: every call the window receives (grid rows, edit texts, pages, previews),
// every result shown and the final result data must be the same, bit for bit, in every
// compute mode, with and without rotation and the contrast option.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "alignment_search.h"
#include "bitmap_store_source.h"
#include "engine_test_support.h"
#include "jpeg_fixture.h"
#include "kernel_mode.h"
#include "mmp_processor.h"
#include "recording_host.h"
#include "test_support.h"

namespace {

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A textured scene seen through a w x h frame moved by (dx, dy), with noise; noisy
// frames make every cost distinct, so that the searches wander through many placements.
std::unique_ptr<TBitmap32> Frame(int w, int h, int dx, int dy, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  auto b = MakeBitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double X = x + dx, Y = y + dy;
      const int r = 120 + static_cast<int>(50 * std::sin(X * 0.19) + 30 * std::cos(Y * 0.23));
      const int g = 110 + static_cast<int>(60 * std::sin((X + Y) * 0.11));
      const int bl = 90 + static_cast<int>(40 * std::cos(X * 0.07 - Y * 0.13));
      b->fRows[y][x] = Pix(std::clamp(bl + noise(rng), 0, 255), std::clamp(g + noise(rng), 0, 255),
                           std::clamp(r + noise(rng), 0, 255));
    }
  return b;
}

// One way of running the driver.
struct TRunCase {
  const char *name;
  int w, h, frames;
  int mode;  // the window's compute-mode list: 0 average, 1 and 2 deviations, 3 differences
  bool xy, rotation, contrast;
  std::int32_t ksize;
  double ksizeadd;
  bool window;
  bool mjpeg;  // frames from an MJPEG file (decoded ahead) instead of the memory store
  bool range;
};

void PrintTo(const TRunCase &c, std::ostream *os) { *os << c.name; }

// Everything the window saw of one run.
struct TRunRecord {
  std::vector<std::tuple<THostCall, std::int32_t, std::string, std::int32_t, std::int32_t>> calls;
  std::vector<std::vector<std::uint64_t>> gridvalues;
  std::vector<TShownResult> shown;
  std::vector<TRiSumImagesData> results;
  TRiSumImagesData final;
  std::string error;
};

TRunRecord RunOnce(const TRunCase &c, TKernelMode mode, const std::string &mjpegfile) {
  TKernelModeScope kernels(mode);
  TRecordingHost host;
  host.KeepResultCopies = true;
  TMainFormScope scope(host);
  TMMPProcessor proc(isSimpleBitmapArray);
  proc.FOutShowData.FStopVar = &host.FStopped;
  if (c.mjpeg) {
    proc.OpenImageSource(ismJpegFile, mjpegfile);
  } else {
    auto &store = static_cast<TMMPSimpleBitmapStoreImagesSource &>(*proc.FImagesSource);
    for (int i = 0; i < c.frames; ++i)
      store.AddBitmap(*Frame(c.w, c.h, (i * 5) % 7 - 3, (i * 3) % 5 - 2, 100 + i));
    store.SetStartFramePosition();
  }
  proc.SetKsize(c.ksize, c.ksizeadd);
  proc.FUseXYOptimization = c.xy;
  proc.FUseRotation = c.rotation;
  proc.SetComputeMode(c.mode);
  proc.FDerivatNum = 2;
  proc.FUseContrastCoef = c.contrast;
  proc.FContrastCoef = 10;
  proc.FUseCompareWindow = c.window;
  proc.FCompareWindow = Rect(c.w / 5, c.h / 6, c.w * 3 / 4, c.h - 3);
  proc.FUseFramesInterval = c.range;
  proc.FFramesIntervalBeg = 1;
  proc.FFramesIntervalLast = c.frames - 1;

  TRunRecord r;
  host.FStopped = false;
  try {
    proc.Process1();
  } catch (const EKorviError &e) {
    r.error = e.what();
  }
  for (const THostEvent &e : host.Events)
    r.calls.emplace_back(e.Call, e.Index, e.Text, e.Width, e.Height);
  for (const TRecordedGridRow &row : host.GridRows) {
    std::vector<std::uint64_t> v;
    for (double d : row.Values) v.push_back(Bits(d));
    r.gridvalues.push_back(v);
  }
  r.shown = host.ShownResults;
  r.results = std::move(host.ResultCopies);
  r.final.Init();
  r.final.Assign(host.FResSumImagesData);
  return r;
}

class FastRuns : public ::testing::TestWithParam<TRunCase> {
 protected:
  void SetUp() override { PrepareOptShifts(); }
  TTempDir Dir;
};

TEST_P(FastRuns, EqualThePlainRunsBitForBit) {
  const TRunCase &c = GetParam();
  std::string mjpeg;
  if (c.mjpeg) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < c.frames; ++i) {
      const std::vector<std::uint8_t> jpg =
          EncodeBitmapJpeg(*Frame(c.w, c.h, i % 4 - 2, 2 - i % 3, 7 + i), 90);
      bytes.insert(bytes.end(), jpg.begin(), jpg.end());
    }
    mjpeg = Dir.File("run.mjpg");
    WriteFileBytes(mjpeg, bytes);
  }
  const TRunRecord fast = RunOnce(c, TKernelMode::Fast, mjpeg);
  const TRunRecord ref = RunOnce(c, TKernelMode::Plain, mjpeg);
  EXPECT_EQ(fast.error, ref.error);
  EXPECT_TRUE(ref.error.empty()) << ref.error;
  EXPECT_FALSE(ref.calls.empty());
  ASSERT_EQ(fast.calls.size(), ref.calls.size());
  for (std::size_t i = 0; i < ref.calls.size(); ++i)
    ASSERT_EQ(fast.calls[i], ref.calls[i]) << "call " << i << ": " << std::get<2>(ref.calls[i]);
  EXPECT_EQ(fast.gridvalues, ref.gridvalues);
  ASSERT_EQ(fast.shown.size(), ref.shown.size());
  for (std::size_t i = 0; i < ref.shown.size(); ++i) {
    EXPECT_EQ(fast.shown[i].FImagesCount, ref.shown[i].FImagesCount) << i;
    EXPECT_EQ(Bits(fast.shown[i].FSumQF), Bits(ref.shown[i].FSumQF)) << i;
    EXPECT_EQ(Bits(fast.shown[i].FSumSmoothCoef), Bits(ref.shown[i].FSumSmoothCoef)) << i;
  }
  ASSERT_EQ(fast.results.size(), ref.results.size());
  for (std::size_t i = 0; i < ref.results.size(); ++i)
    EXPECT_TRUE(SameRecord(fast.results[i], ref.results[i])) << "result " << i;
  EXPECT_TRUE(SameRecord(fast.final, ref.final));
}

// name, w, h, frames, mode, xy, rotation, contrast, ksize, ksizeadd, window, mjpeg, range
const TRunCase KCases[] = {
    {"AverageLarge", 210, 150, 4, 0, true, false, false, 1, 1.2, false, false, false},
    {"AverageTurned", 56, 44, 5, 0, true, true, false, 1, 1.2, false, false, false},
    {"AverageScaledWindow", 48, 40, 4, 0, true, false, false, 2, 1.3, true, false, false},
    {"Contrast", 40, 32, 4, 0, true, false, true, 1, 1.2, false, false, false},
    {"ContrastTurned", 32, 26, 3, 0, true, true, true, 1, 1.25, false, false, false},
    {"DeviationsTurnedScaled", 40, 30, 4, 1, true, true, false, 2, 1.2, false, false, false},
    {"DividedDeviationsWindow", 64, 48, 4, 2, true, false, false, 1, 1.2, true, false, false},
    {"DifferencesOfOrderTwo", 60, 44, 5, 3, true, false, false, 1, 1.2, false, false, false},
    {"NoSearchScaledByThree", 30, 24, 3, 0, false, true, false, 3, 1.1, false, false, false},
    {"MjpegRange", 96, 72, 6, 0, true, false, false, 1, 1.2, false, true, true},
    {"MjpegContrastDeviations", 64, 48, 4, 1, true, false, true, 1, 1.2, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(EveryMode, FastRuns, ::testing::ValuesIn(KCases),
                         [](const ::testing::TestParamInfo<TRunCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
