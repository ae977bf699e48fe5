// Drives the deblur_bench harness on small generated BMP pictures.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "number_text.h"
#include "random.h"
#include "sum_images_data.h"
#include "test_support.h"

namespace {

using TBenchRun = TProgramRun;

// Runs the harness with the given arguments (stderr joins stdout).
TBenchRun RunBench(const std::string &args) {
#ifdef KORVI_DEBLUR_BENCH
  // The harness path comes from the build. Without it an empty run is returned, but SetUp skips
  // every test first, so that run is never read.
  return RunProgram(KORVI_DEBLUR_BENCH, args);
#else
  (void)args;
  return {};
#endif
}

std::vector<std::string> Lines(const std::string &path) { return FileLines(path); }

// Empty cells are kept, so "1\t0\t0\t" splits into four cells with an empty last one, which the
// grid checks rely on.
std::vector<std::string> Cells(const std::string &line) {
  std::vector<std::string> cells(1);
  for (char ch : line) {
    if (ch == '\t')
      cells.emplace_back();
    else
      cells.back() += ch;
  }
  return cells;
}

// A fixed pattern (red ramp, green stripes four pixels wide, blue rising by row), so every run of
// the harness sees the same input.
void SavePicture(int w, int h, const std::string &path) {
  auto b = MakeBitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->fRows[y][x] = Pix((x * 9 + y * 3) % 256, (x / 4 % 2) * 200 + 20, 40 + 3 * y);
  b->SaveToBmpFile(path);
}

class DeblurBenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KORVI_DEBLUR_BENCH
    GTEST_SKIP() << "deblur_bench is not built (no Google Benchmark)";
#endif
    // Each test gets its own temporary directory holding a 32 × 24 pic.bmp; Q quotes paths so
    // spaces survive the command line.
    SavePicture(32, 24, Dir.File("pic.bmp"));
  }

  std::string Q(const std::string &name) const { return "\"" + Dir.File(name) + "\""; }

  TTempDir Dir;
};

TEST_F(DeblurBenchTest, ReportsIterationsGridAndResult) {
  const TBenchRun r =
      RunBench("--file " + Q("pic.bmp") + " --diff-step 2 --max-iterations 3 --grid " +
               Q("grid.tsv") + " --result " + Q("res.sd"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("iterations: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("seconds: "), std::string::npos) << r.out;

  const std::vector<std::string> grid = Lines(Dir.File("grid.tsv"));
  ASSERT_EQ(grid.size(), 3u);
  for (const std::string &line : grid) {
    const std::vector<std::string> cells = Cells(line);
    ASSERT_EQ(cells.size(), 4u) << line;
    EXPECT_EQ(cells[2], "0");
    EXPECT_EQ(cells[3], "");
  }
  // The result file is 44 bytes plus 28 for each of the 32 × 24 pixels.
  EXPECT_EQ(std::filesystem::file_size(Dir.File("res.sd")), 44u + 28u * 32 * 24);
  TRiSumImagesData res;
  res.LoadFromFile(Dir.File("res.sd"));
  EXPECT_EQ(res.FWidth, 32);
  EXPECT_EQ(res.FHeight, 24);
  EXPECT_EQ(res.FImagesCount, 1);
  EXPECT_EQ(res.FComparingWindow, Rect(0, 0, 31, 23));
  EXPECT_EQ(FormatReal(res.FSumQF), Cells(grid.back())[1]);
  EXPECT_EQ(res.FPixels[5][7].sumcount, 10000);

  // The plain steps give the same bytes; a window limits the estimate.
  const TBenchRun p =
      RunBench("--file " + Q("pic.bmp") + " --diff-step 2 --max-iterations 3 --plain --grid " +
               Q("grid2.tsv") + " --result " + Q("res2.sd"));
  ASSERT_EQ(p.status, 0) << p.out;
  // The --plain steps must produce byte-identical grid and result files.
  EXPECT_EQ(ReadFileBytes(Dir.File("grid.tsv")), ReadFileBytes(Dir.File("grid2.tsv")));
  EXPECT_EQ(ReadFileBytes(Dir.File("res.sd")), ReadFileBytes(Dir.File("res2.sd")));

  const TBenchRun w = RunBench("--file " + Q("pic.bmp") +
                               " --diff-step 2 --seed 5 --window 2,3,20,15 "
                               "--max-iterations 1 --result " +
                               Q("res3.sd"));
  ASSERT_EQ(w.status, 0) << w.out;
  EXPECT_NE(w.out.find("iterations: 1\n"), std::string::npos) << w.out;
  res.LoadFromFile(Dir.File("res3.sd"));
  EXPECT_EQ(res.FComparingWindow, Rect(2, 3, 20, 15));
  // Pixel [20][25] lies in column 25, right of the window's Right of 20: outside the window the
  // result holds zero sums with count 10000.
  EXPECT_EQ(res.FPixels[20][25], (TRiSumPixel{0, 0, 0, 10000}));
}

TEST_F(DeblurBenchTest, RunsToTheEndAndTakesAnInitialGuess) {
  // A 10 x 8 picture has no interior for n = 6: twenty halvings, then the end.
  SavePicture(10, 8, Dir.File("small.bmp"));
  SavePicture(10, 8, Dir.File("guess.bmp"));
  // Picks the first seed whose 21 draws are all at least 0.005, so the step never doubles. The run
  // then halves from 1 twenty times and stops, giving 20 grid rows.
  std::uint64_t seed = 1;
  for (;; ++seed) {
    RandomizeSeed(seed);
    bool doubled = false;
    for (int i = 0; i < 21; ++i) doubled = doubled || Random() < 0.005;
    if (!doubled) break;
  }
  const TBenchRun r =
      RunBench("--file " + Q("small.bmp") + " --diff-step 6 --seed " + std::to_string(seed) +
               " --init-guess " + Q("guess.bmp") + " --grid " + Q("grid.tsv"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("iterations: 20\n"), std::string::npos) << r.out;
  const std::vector<std::string> grid = Lines(Dir.File("grid.tsv"));
  ASSERT_EQ(grid.size(), 20u);
  EXPECT_EQ(grid[0], "1\t0\t0\t");
  EXPECT_EQ(grid[1], "0.5\t0\t0\t");

  // A guess smaller than the picture is refused.
  SavePicture(9, 8, Dir.File("tiny.bmp"));
  const TBenchRun t =
      RunBench("--file " + Q("small.bmp") + " --diff-step 6 --init-guess " + Q("tiny.bmp"));
  // A refusal exits with status 1, and its message is in the joined output.
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.out.find("The initial-guess picture of 9 x 8 does not cover"), std::string::npos)
      << t.out;
}

TEST_F(DeblurBenchTest, RefusesBadArguments) {
  struct TCase {
    std::string args;
    std::string message;
  };
  const std::string file = "--file " + Q("pic.bmp");
  // Each bad command line must exit 1 with its message; "-2" lies below the lowest accepted step,
  // -0.5.
  for (const TCase &c :
       {TCase{file, "--diff-step is required"}, TCase{"--diff-step 6", "--file is required"},
        TCase{file + " --diff-step abc", "'abc' is not a valid floating point value"},
        TCase{file + " --diff-step -2", "Diff step must be a number from -0.5"},
        TCase{file + " --diff-step 6 --window 1,2,3", "--window takes L,T,R,B"},
        TCase{file + " --diff-step 6 --window 0,0,32,5", "reaches outside the grid of 32 x 24"},
        TCase{file + " --diff-step 6 --seed -1", "--seed takes"},
        TCase{file + " --diff-step 6 --bogus 1", "unknown option --bogus"}}) {
    SCOPED_TRACE(c.args);
    const TBenchRun r = RunBench(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace
