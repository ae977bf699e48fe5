// Reading when the system refuses the sources their own threads (a limit on a user's
// processes, or on memory): every input must still open and give what plain reading
// gives, frame for frame and error for error.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bitmap32.h"
#include "ffmpeg_player.h"
#include "images_source.h"
#include "jpeg_fixture.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "read_ahead.h"
#include "test_support.h"
#include "video_fixture.h"

namespace {

TEST(RefusedThreads, ReadingAheadUsesTheThreadsItGetsAndWithNoneMakesEachItemWhenTaken) {
  for (const std::int32_t allowed : {0, 1}) {
    SCOPED_TRACE(allowed);
    const TRefuseSourceThreadsScope refuse(allowed);
    std::atomic<int> made{0};
    std::vector<std::thread::id> makers(4);
    TReadAhead<int> ahead;
    for (std::size_t i = 0; i < 4; ++i) {
      ahead.Start(i, i + 1, [i, &made, &makers] {
        makers[i] = std::this_thread::get_id();
        ++made;
        if (i == 2) throw EKorviError("item 2 is damaged");
        return static_cast<int>(i) * 10;
      });
    }
    // Without a thread nothing is made before it is asked for.
    if (allowed == 0) {
      EXPECT_EQ(made.load(), 0);
    }
    EXPECT_EQ(ahead.Take(0), 0);
    EXPECT_EQ(ahead.Take(1), 10);
    try {
      ahead.Take(2);
      ADD_FAILURE() << "the item's error was not raised";
    } catch (const EKorviError &e) {
      EXPECT_STREQ(e.what(), "item 2 is damaged");
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (allowed == 0)
        EXPECT_EQ(makers[i], std::this_thread::get_id()) << i;
      else
        EXPECT_NE(makers[i], std::this_thread::get_id()) << i;
    }
    // An item dropped before it was taken is not made only to be forgotten.
    ahead.Drop();
    EXPECT_EQ(made.load(), allowed == 0 ? 3 : 4);
  }
}

// A checksum of a frame's size and pixels.
std::string Checksum(const TBitmap32 &b) {
  std::uint64_t h = 14695981039346656037u;
  const auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211u;
  };
  mix(static_cast<std::uint64_t>(b.FWidth));
  mix(static_cast<std::uint64_t>(b.FHeight));
  for (int y = 0; y < b.FHeight; ++y)
    for (int x = 0; x < b.FWidth; ++x) mix(b.fRows[y][x]);
  return std::to_string(b.FWidth) + "x" + std::to_string(b.FHeight) + ":" + std::to_string(h);
}

// What a request gives: the frame's checksum, "end", or the error it raised.
std::string Describe(const std::function<std::unique_ptr<TBitmap32>()> &request) {
  try {
    std::unique_ptr<TBitmap32> b = request();
    return b ? Checksum(*b) : "end";
  } catch (const std::exception &e) {
    return std::string("error: ") + e.what();
  }
}

// Everything a run and a user's browsing do with a source: two passes (each peeking at
// the first frame, then reading to the end), the notice of skipped frames, and jumps to
// frames; one line per request, with the position after it.
std::vector<std::string> ReadThrough(TImSourceType kind, const std::string &path) {
  std::vector<std::string> lines;
  std::unique_ptr<TMMPImagesSource> source = CreateImageSource(kind);
  source->FFileName = path;
  try {
    source->Init();
  } catch (const std::exception &e) {
    lines.push_back(std::string("opening: ") + e.what());
    return lines;
  }
  const auto request = [&](bool step) {
    const std::int32_t pos = source->FCurFramePos;
    const std::string line =
        Describe([&] { return step ? source->GetNextBitmap() : source->GetNextBitmap_nostep(); });
    // A folder stays on a file that fails, for it to be tried again; the run goes on.
    if (line.rfind("error", 0) == 0 && kind == isMultBitmapFiles && step &&
        source->FCurFramePos == pos)
      ++source->FCurFramePos;
    lines.push_back(line + " @" + std::to_string(source->FCurFramePos));
    return line != "end";
  };
  for (int pass = 0; pass < 2; ++pass) {
    source->SetStartFramePosition();
    request(false);
    for (int i = 0; i < 200 && request(true);) ++i;
    lines.push_back("notice: " + source->TakeSkippedFramesNotice());
  }
  for (const std::int32_t target : {3, 1}) {
    try {
      source->GoToFrameNum(target);
    } catch (const std::exception &e) {
      lines.push_back(std::string("error: ") + e.what());
    }
    request(false);
    request(true);
    request(true);
  }
  return lines;
}

IntColor PatternPixel(int index, int x, int y) {
  return static_cast<IntColor>(((index * 37 + x * 5) & 0xFF) | (((y * 11 + index) & 0xFF) << 8) |
                               (((x * y + index * 3) & 0xFF) << 16));
}

// The inputs: a folder of BMP files whose sixth is not a picture, an MJPEG file whose
// fifth piece is broken, and a video with eleven damaged packets (the pictures that
// depend on them are left out too).
struct TInputs {
  std::string folderfile;
  std::string mjpeg;
  std::string video;
};

TInputs WriteInputs(const TTempDir &dir) {
  TInputs in;
  std::filesystem::create_directory(dir.Path() / "bmp");
  for (int i = 0; i < 8; ++i) {
    const std::string name = dir.File("bmp/f" + std::to_string(i) + ".bmp");
    if (i == 5) {
      WriteFileText(name, "this is text, not a bitmap");
      continue;
    }
    TBitmap32 b;
    b.SetSize(24, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) b.fRows[y][x] = PatternPixel(i, x, y);
    b.SaveToBmpFile(name);
  }
  in.folderfile = dir.File("bmp/f0.bmp");

  std::vector<std::uint8_t> mjpeg;
  for (int i = 0; i < 7; ++i) {
    if (i == 4) {
      AppendBytes(mjpeg, {0xFF, 0xD8, 0x00, 0x01, 0xFF, 0xD9});
      continue;
    }
    AppendBytes(mjpeg, EncodeJpeg(16, 16, 3, [i](int x, int y, std::uint8_t *c) {
                  const IntColor p = PatternPixel(i, x, y);
                  c[0] = static_cast<std::uint8_t>(p);
                  c[1] = static_cast<std::uint8_t>(p >> 8);
                  c[2] = static_cast<std::uint8_t>(p >> 16);
                }));
  }
  in.mjpeg = dir.File("movie.mjpg");
  WriteFileBytes(in.mjpeg, mjpeg);

  in.video = dir.File("clip.mkv");
  WriteNumberedVideo(in.video, "matroska", TTestCodec::H264);
  DamageVideoPackets(in.video, 24, 11);
  return in;
}

struct TSourceCase {
  const char *name;
  TImSourceType kind;
  std::string TInputs::*path;
};
const TSourceCase KSourceCases[] = {
    {"BMP folder", isMultBitmapFiles, &TInputs::folderfile},
    {"MJPEG file", ismJpegFile, &TInputs::mjpeg},
    {"video", isVideoFile, &TInputs::video},
};

std::vector<std::string> ReadPlainly(TImSourceType kind, const std::string &path) {
  const TInputReadModeScope plain(TInputReadMode::Plain);
  return ReadThrough(kind, path);
}

TEST(RefusedThreads, EverySourceGivesWhatPlainReadingGivesWithTheThreadsItGets) {
  TTempDir dir;
  const TInputs in = WriteInputs(dir);
  for (const TSourceCase &c : KSourceCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> plain = ReadPlainly(c.kind, in.*c.path);
    ASSERT_GT(plain.size(), 20u);
    for (const std::int32_t allowed : {0, 1}) {
      SCOPED_TRACE(allowed);
      const TRefuseSourceThreadsScope refuse(allowed);
      const TInputReadModeScope threaded(TInputReadMode::Threaded);
      EXPECT_EQ(ReadThrough(c.kind, in.*c.path), plain);
    }
  }
  // The video reader's own decoding-ahead lanes, in a reader that has none yet.
  std::vector<std::string> plain;
  for (const std::int32_t allowed : {-1, 0, 1}) {
    SCOPED_TRACE(allowed);
    std::unique_ptr<TRefuseSourceThreadsScope> refuse;
    if (allowed >= 0) refuse = std::make_unique<TRefuseSourceThreadsScope>(allowed);
    const TInputReadModeScope mode(allowed < 0 ? TInputReadMode::Plain : TInputReadMode::Threaded);
    TFFMpegPlayer player;
    player.FFileName = in.video;
    player.Init();
    std::vector<std::string> lines;
    while (std::unique_ptr<TBitmap32> b = player.GetNextFrame()) lines.push_back(Checksum(*b));
    lines.push_back("skipped " + std::to_string(player.SkippedFrames()));
    if (allowed < 0)
      plain = lines;
    else
      EXPECT_EQ(lines, plain);
  }
  EXPECT_GE(plain.size(), 40u);
}

// In a child process: the inputs, then the rights of an ordinary user (as root, the user
// nobody; root is never held to the limit) whom the system lets have no process beyond
// this one, then every source read both ways. Exits 0 when both agree; otherwise prints
// what differs.
[[noreturn]] void ReadEverySourceUnderAProcessLimit() {
  int status = 0;
  {
    TTempDir dir;
    const TInputs in = WriteInputs(dir);
    if (geteuid() == 0) {
      constexpr uid_t KNobody = 65534;
      namespace fs = std::filesystem;
      bool given = lchown(dir.Path().c_str(), KNobody, KNobody) == 0;
      for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir.Path()))
        given = given && lchown(e.path().c_str(), KNobody, KNobody) == 0;
      if (!given || setgroups(0, nullptr) != 0 || setgid(KNobody) != 0 || setuid(KNobody) != 0) {
        std::fprintf(stderr, "could not become the user nobody\n");
        std::_Exit(2);
      }
    }
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(3);
    try {
      std::thread([] {}).join();
      std::fprintf(stderr, "the system still starts threads\n");
      std::_Exit(4);
    } catch (const std::system_error &) {
    }
    for (const TSourceCase &c : KSourceCases) {
      const std::vector<std::string> plain = ReadPlainly(c.kind, in.*c.path);
      const std::vector<std::string> threaded = ReadThrough(c.kind, in.*c.path);
      if (threaded == plain && plain.size() > 20) continue;
      status = 1;
      std::fprintf(stderr, "%s, plain reading:\n", c.name);
      for (const std::string &l : plain) std::fprintf(stderr, "  %s\n", l.c_str());
      std::fprintf(stderr, "%s, threads refused:\n", c.name);
      for (const std::string &l : threaded) std::fprintf(stderr, "  %s\n", l.c_str());
    }
  }
  std::fflush(stderr);
  std::_Exit(status);  // no exit handlers: they belong to the test program
}

TEST(RefusedThreads, UnderAProcessLimitEveryInputOpensAndGivesWhatPlainReadingGives) {
  // The reading-ahead threads used to raise "Resource temporarily unavailable" out of
  // the first read, and the video decoder, opened for threads of its own, failed to open.
  // A fresh program, so that no thread of an earlier test is inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReadEverySourceUnderAProcessLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
