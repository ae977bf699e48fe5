// Drives the process_bench harness on small generated inputs: an MJPEG file encoded
// here with libjpeg and a folder of BMP files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "jpeg_fixture.h"
#include "sum_images_data.h"
#include "test_support.h"
#include "video_fixture.h"

namespace {

constexpr int KW = 48;
constexpr int KH = 36;

// A smooth scene moved by (dx, dy), encoded as one JPEG picture.
std::vector<std::uint8_t> SceneJpeg(int dx, int dy) {
  return EncodeJpeg(
      KW, KH, 3,
      [&](int x, int y, std::uint8_t *p) {
        p[0] = static_cast<std::uint8_t>(30 + 3 * (x + dx));
        p[1] = static_cast<std::uint8_t>(20 + 4 * (y + dy));
        p[2] = static_cast<std::uint8_t>(90 + (x + dx) + (y + dy));
      },
      95);
}

using TBenchRun = TProgramRun;

// Runs the harness with the given arguments (stderr joins stdout).
TBenchRun RunBench(const std::string &args) {
#ifdef KORVI_PROCESS_BENCH
  return RunProgram(KORVI_PROCESS_BENCH, args);
#else
  (void)args;
  return {};
#endif
}

std::vector<std::string> Lines(const std::string &path) { return FileLines(path); }

class ProcessBenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KORVI_PROCESS_BENCH
    GTEST_SKIP() << "process_bench is not built (no Google Benchmark)";
#endif
    std::vector<unsigned char> mjpeg;
    for (const auto &s : std::vector<std::pair<int, int>>{{0, 0}, {1, -1}, {-2, 1}, {2, 2}}) {
      const std::vector<std::uint8_t> jpg = SceneJpeg(s.first, s.second);
      mjpeg.insert(mjpeg.end(), jpg.begin(), jpg.end());
    }
    WriteFileBytes(Dir.File("run.mjpg"), mjpeg);
  }

  std::string Q(const std::string &name) const { return "\"" + Dir.File(name) + "\""; }

  TTempDir Dir;
};

TEST_F(ProcessBenchTest, RunsEveryComputeModeOnAnMjpegFile) {
  // Canvas Round(48 x 1.2) x Round(36 x 1.2) = 58 x 43.
  const std::uintmax_t resultsize = 44 + 28u * 58 * 43;
  struct TCase {
    int mode;
    std::size_t gridrows;
  };
  for (const TCase c : {TCase{0, 8}, TCase{1, 8}, TCase{2, 8}, TCase{3, 0}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    const TBenchRun r =
        RunBench("--source mjpeg --file " + Q("run.mjpg") + " --mode " + std::to_string(c.mode) +
                 " --grid " + Q("grid.tsv") + " --result " + Q("res.sd"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("frames: 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("seconds: "), std::string::npos) << r.out;

    const std::vector<std::string> grid = Lines(Dir.File("grid.tsv"));
    ASSERT_EQ(grid.size(), c.gridrows);
    for (const std::string &line : grid)
      EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
    // The first frame is the template of the first pass: centred at (5, 3.5), unmoved.
    if (!grid.empty()) {
      EXPECT_EQ(grid[0].rfind("5\t3.5\t", 0), 0u) << grid[0];
    }

    EXPECT_EQ(std::filesystem::file_size(Dir.File("res.sd")), resultsize);
    TRiSumImagesData res;
    res.LoadFromFile(Dir.File("res.sd"));
    EXPECT_EQ(res.FWidth, 58);
    EXPECT_EQ(res.FImagesCount, c.mode == 0 ? 4 : 0);
  }
}

TEST_F(ProcessBenchTest, RangeWindowAndFolderSource) {
  TBenchRun r =
      RunBench("--source mjpeg --file " + Q("run.mjpg") +
               " --range 2,4 --xy 0 --window 4,4,40,30 --ksize 2 --grid " + Q("grid.tsv"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("frames: 2\n"), std::string::npos) << r.out;
  EXPECT_EQ(Lines(Dir.File("grid.tsv")).size(), 2u);

  std::filesystem::create_directory(Dir.Path() / "bmps");
  for (int i = 0; i < 3; ++i) {
    auto b = MakeBitmap(20, 10);
    b->FillAll(Pix(10 + i, 20, 30));
    b->SaveToBmpFile((Dir.Path() / "bmps" / ("f" + std::to_string(i) + ".bmp")).string());
  }
  r = RunBench("--source bmpdir --file " + Q("bmps/f1.bmp") + " --mode 1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("frames: 3\n"), std::string::npos) << r.out;
}

TEST_F(ProcessBenchTest, PlainKernelsGiveTheSameGridAndResult) {
  for (const std::string &options :
       {std::string("--rotation 0"), std::string("--rotation 1 --mode 2"),
        std::string("--contrast 1 --rotation 0")}) {
    SCOPED_TRACE(options);
    const std::string run = "--source mjpeg --file " + Q("run.mjpg") + " " + options;
    TBenchRun r = RunBench(run + " --grid " + Q("fast.tsv") + " --result " + Q("fast.sd"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("peak-rss-kib: "), std::string::npos) << r.out;
    r = RunBench(run + " --plain --grid " + Q("plain.tsv") + " --result " + Q("plain.sd"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(Lines(Dir.File("plain.tsv")).empty());
    EXPECT_EQ(Lines(Dir.File("fast.tsv")), Lines(Dir.File("plain.tsv")));
    EXPECT_EQ(ReadFileBytes(Dir.File("fast.sd")), ReadFileBytes(Dir.File("plain.sd")));
  }
}

TEST_F(ProcessBenchTest, DecodeOnlyReadsTheFramesOfThePasses) {
  for (const std::string &kernels : {std::string(), std::string(" --plain")}) {
    const TBenchRun r =
        RunBench("--source mjpeg --file " + Q("run.mjpg") + " --decode-only 2" + kernels);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("frames: 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("seconds: "), std::string::npos) << r.out;
  }
  const TBenchRun r = RunBench("--source mjpeg --file " + Q("run.mjpg") + " --decode-only 0");
  EXPECT_EQ(r.status, 1) << r.out;
}

TEST_F(ProcessBenchTest, GeneratedInputsHoldTheirFramesAndShifts) {
#ifndef KORVI_MAKE_MJPEG
  GTEST_SKIP() << "make_mjpeg is not built";
#else
  const std::string cmd = std::string("\"") + KORVI_MAKE_MJPEG +
                          "\" --width 160 --height 120 --frames 5 --out " + Q("gen.mjpg") +
                          " --shifts " + Q("gen.tsv") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<std::string> shifts = Lines(Dir.File("gen.tsv"));
  ASSERT_EQ(shifts.size(), 5u);
  EXPECT_EQ(shifts[0], "1\t0\t0");
  const TBenchRun r =
      RunBench("--source mjpeg --file " + Q("gen.mjpg") + " --rotation 0 --grid " + Q("g.tsv"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("frames: 5\n"), std::string::npos) << r.out;
  // The search finds the known shifts: each frame is placed where the scene lines up
  // with the first frame, up to the noise of the JPEG coding.
  const std::vector<std::string> grid = Lines(Dir.File("g.tsv"));
  ASSERT_EQ(grid.size(), 10u);
  for (std::size_t i = 0; i < 5; ++i) {
    int f, dx, dy;
    ASSERT_EQ(std::sscanf(shifts[i].c_str(), "%d\t%d\t%d", &f, &dx, &dy), 3);
    double gx, gy;
    ASSERT_EQ(std::sscanf(grid[5 + i].c_str(), "%lf\t%lf", &gx, &gy), 2);
    // Canvas 192 x 144: the 160 x 120 frame is centred at (16, 12).
    EXPECT_EQ(gx - 16, dx) << grid[5 + i];
    EXPECT_EQ(gy - 12, dy) << grid[5 + i];
  }
  EXPECT_NE(
      std::system(
          ("\"" + std::string(KORVI_MAKE_MJPEG) + "\" --frames 0 --out x 2>/dev/null").c_str()),
      0);
#endif
}

TEST_F(ProcessBenchTest, VideoFramesThatCouldNotBeDecodedAreTold) {
  // Two damaged frames of sixty used to end the run after 29 frames, without a word.
  const std::string clip = Dir.File("clip.avi");
  WriteNumberedVideo(clip, "avi", TTestCodec::Mjpeg);
  DamageVideoPackets(clip, 29, 2);
  const std::string line =
      "2 frames of \"" + clip + "\" could not be decoded and were skipped\nframes: 58\n";
  for (const std::string &options : {std::string("--decode-only 2"), std::string("--xy 0")}) {
    SCOPED_TRACE(options);
    const TBenchRun r = RunBench("--source video --file " + Q("clip.avi") + " " + options);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  }
}

TEST_F(ProcessBenchTest, AFifoGivenAsTheVideoIsRefusedAtOnce) {
  // It blocked the harness for ever in FFmpeg's open(); `timeout` keeps a regression
  // from hanging the tests.
  const std::string fifo = Dir.File("clip.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#ifdef KORVI_PROCESS_BENCH
  const TBenchRun r =
      RunProgram("timeout", "20 \"" + std::string(KORVI_PROCESS_BENCH) +
                                "\" --source video --file " + Q("clip.mp4") + " --decode-only 1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Cannot open file \"" + fifo + "\". It is a FIFO, not a regular file"),
            std::string::npos)
      << r.out;
#endif
}

TEST_F(ProcessBenchTest, ErrorsGoToStderrWithStatusOne) {
  const std::string mj = "--source mjpeg --file " + Q("run.mjpg");
  const std::vector<std::string> cases = {
      "--file x.mjpg",          "--source mjpeg",
      "--source tiff --file x", mj + " --mode 4",
      mj + " --ksize abc",      mj + " --range 9,12",
      mj + " --bogus 1",        "--source jpg --file " + Q("run.mjpg")};
  for (const std::string &args : cases) {
    SCOPED_TRACE(args);
    const TBenchRun r = RunBench(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("process_bench: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("frames:"), std::string::npos) << r.out;
  }
}

TEST_F(ProcessBenchTest, RunningOutOfMemoryIsToldInEnglish) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator does not live under an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's allocator does not live under an address-space limit";
#endif
#endif
#ifdef KORVI_PROCESS_BENCH
  // Size factor 200 asks for a Round(48 x 200 x 1.2) x Round(36 x 200 x 1.2) canvas,
  // whose sums alone take 2.8 GB: the run's memory check passes on a machine that has
  // that much (one that has not refuses the run, also in words), and an allocation
  // fails within the 1.5 GB of address space given here. (Few malloc arenas: each
  // reserves 64 MB of address space.)
  const TBenchRun r = RunProgram(
      "/bin/sh", "-c 'ulimit -v 1500000 && MALLOC_ARENA_MAX=2 exec \"" KORVI_PROCESS_BENCH
                 "\" --source mjpeg --file " +
                     Q("run.mjpg") + " --ksize 200 --rotation 0'");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.rfind("process_bench: Not enough memory", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("bad_alloc"), std::string::npos) << r.out;
#endif
}

}  // namespace
