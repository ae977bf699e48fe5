#include "ffmpeg_player.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel_mode.h"
#include "korvi_error.h"
#include "test_support.h"
#include "video_fixture.h"
#include "work_pool.h"

namespace {

std::vector<std::unique_ptr<TBitmap32>> ReadAll(TFFMpegPlayer &player, int limit = 1000) {
  std::vector<std::unique_ptr<TBitmap32>> frames;
  while (static_cast<int>(frames.size()) < limit) {
    auto b = player.GetNextFrame();
    if (!b) break;
    frames.push_back(std::move(b));
  }
  return frames;
}

class FFMpegPlayerTest : public ::testing::Test {
 protected:
  static std::string BFramesPath() { return TestVideos().bframes; }
  static std::string LosslessPath() { return TestVideos().lossless; }
  static std::string ResizedPath() { return TestVideos().resized; }
  static std::string File(const std::string &name) { return TestVideos().dir + "/" + name; }
};

TEST_F(FFMpegPlayerTest, DelayedFramesOfBFramesComeOutInOrderAndNoneIsLost) {
  ASSERT_GT(TestVideos().bframe_stats.reordered_packets, 0)
      << "the fixture must really hold B-frames";
  TFFMpegPlayer player;
  player.FFileName = BFramesPath();
  player.Init();
  auto frames = ReadAll(player);
  ASSERT_EQ(frames.size(), 25u);
  for (int f = 0; f < 25; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(frames[f]->FWidth, 64);
    EXPECT_EQ(frames[f]->FHeight, 48);
    EXPECT_TRUE(IsSolid(*frames[f], SolidColour(f)));
  }
  // The end stays the end.
  EXPECT_EQ(player.GetNextFrame(), nullptr);
  EXPECT_EQ(player.GetNextFrame(), nullptr);
  player.Finalize();
  EXPECT_FALSE(player.IsOpen());
}

TEST_F(FFMpegPlayerTest, LosslessVideoBesideAudioGivesExactPixelsAndNoAlphaByte) {
  ASSERT_GT(TestVideos().lossless_stats.audio_packets, 0)
      << "the fixture must hold an audio stream";
  TFFMpegPlayer player;
  player.FFileName = LosslessPath();
  player.Init();
  auto frames = ReadAll(player);
  ASSERT_EQ(frames.size(), 6u);
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    ASSERT_EQ(frames[f]->FWidth, 37);
    ASSERT_EQ(frames[f]->FHeight, 23);
    EXPECT_TRUE(IsPattern(*frames[f], f));
    // White is a colour, not the no-data value.
    EXPECT_EQ(frames[f]->fRows[0][0], 0x00FFFFFFu);
    EXPECT_NE(frames[f]->fRows[0][0], CTranspIntCol);
  }
}

TEST_F(FFMpegPlayerTest, TheStreamThatIsDecodedIsTheOnlyOneWhosePacketsAreRead) {
  // Stream 0 holds one MPEG-4 picture, stream 1 (FFmpeg's best) the six FFV1 pictures:
  // packets of stream 0 must not reach the FFV1 decoder, nor be taken for its pictures.
  const std::string path = File("two-videos.mkv");
  ASSERT_EQ(WriteTwoVideoStreams(path, BFramesPath(), LosslessPath()), 1)
      << "the fixture's best video stream must not be its first";
  TFFMpegPlayer player;
  player.FFileName = path;
  player.Init();
  auto frames = ReadAll(player);
  ASSERT_EQ(frames.size(), 6u);
  for (int f = 0; f < 6; ++f) EXPECT_TRUE(IsPattern(*frames[f], f)) << f;
}

TEST_F(FFMpegPlayerTest, PictureSizeChangingMidStreamIsConvertedAtItsOwnSize) {
  TFFMpegPlayer player;
  player.FFileName = ResizedPath();
  player.Init();
  auto frames = ReadAll(player);
  ASSERT_EQ(frames.size(), 6u);
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(frames[f]->FWidth, f < 3 ? 32 : 48);
    EXPECT_EQ(frames[f]->FHeight, f < 3 ? 24 : 32);
    EXPECT_TRUE(IsSolid(*frames[f], SolidColour(f)));
  }
}

TEST_F(FFMpegPlayerTest, RewindByFinalizeAndInitStartsAgainFromTheFirstFrame) {
  TFFMpegPlayer player;
  player.FFileName = LosslessPath();
  player.Init();
  ASSERT_EQ(ReadAll(player).size(), 6u);
  player.Finalize();
  EXPECT_EQ(player.FFileName, LosslessPath());
  player.Init();
  auto again = ReadAll(player);
  ASSERT_EQ(again.size(), 6u);
  EXPECT_TRUE(IsPattern(*again[0], 0));
  EXPECT_TRUE(IsPattern(*again[5], 5));
}

TEST_F(FFMpegPlayerTest, GoToFrameZeroRestartsEvenAfterTheDecoderWasDrained) {
  struct TCase {
    std::string path;
    int frames;
  };
  for (const TCase &c : {TCase{BFramesPath(), 25}, TCase{LosslessPath(), 6}}) {
    SCOPED_TRACE(c.path);
    TFFMpegPlayer player;
    player.FFileName = c.path;
    player.Init();
    // Halfway: the decoder holds pictures of the old position, which must not leak out.
    ReadAll(player, c.frames / 2);
    player.GoToFrame(0);
    auto from_start = ReadAll(player);
    ASSERT_EQ(static_cast<int>(from_start.size()), c.frames);
    // At the end, after draining.
    EXPECT_EQ(player.GetNextFrame(), nullptr);
    player.GoToFrame(0);
    auto again = ReadAll(player);
    ASSERT_EQ(static_cast<int>(again.size()), c.frames);
    for (int f = 0; f < c.frames; ++f) {
      SCOPED_TRACE(f);
      if (c.frames == 6) {
        EXPECT_TRUE(IsPattern(*from_start[f], f));
        EXPECT_TRUE(IsPattern(*again[f], f));
      } else {
        EXPECT_TRUE(IsSolid(*from_start[f], SolidColour(f)));
        EXPECT_TRUE(IsSolid(*again[f], SolidColour(f)));
      }
    }
  }
}

TEST_F(FFMpegPlayerTest, DecodingAheadGivesThePlainPathsPicturesBitForBit) {
  // The plain path decodes on one thread and converts through a separate picture; the
  // optimised one decodes on threads, several pictures ahead, and converts straight into
  // the bitmap when the width allows (64 and 32/48 here) or through the separate
  // picture (37). Every picture must be the same, in the same order, none lost.
  for (const std::string &path : {BFramesPath(), LosslessPath(), ResizedPath()}) {
    SCOPED_TRACE(path);
    std::vector<std::unique_ptr<TBitmap32>> plain;
    {
      TInputReadModeScope mode(TInputReadMode::Plain);
      TFFMpegPlayer player;
      player.FFileName = path;
      player.Init();
      plain = ReadAll(player);
    }
    TKernelModeScope mode(TKernelMode::Fast);
    TFFMpegPlayer player;
    player.FFileName = path;
    player.Init();
    auto ahead = ReadAll(player);
    ASSERT_EQ(ahead.size(), plain.size());
    for (std::size_t f = 0; f < plain.size(); ++f)
      EXPECT_TRUE(SamePicture(*ahead[f], *plain[f])) << f;
    // Seeking back while pictures are still being decoded ahead, and reading a few.
    for (int k = 0; k < 3; ++k) {
      player.GoToFrame(0);
      auto b = player.GetNextFrame();
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(SamePicture(*b, *plain[0]));
    }
    // The mode changing in the middle of a read (no rewind in between): either path
    // goes on from the other's position.
    player.GoToFrame(0);
    std::vector<std::unique_ptr<TBitmap32>> mixed;
    {
      TInputReadModeScope to_plain(TInputReadMode::Plain);
      mixed.push_back(player.GetNextFrame());
      mixed.push_back(player.GetNextFrame());
    }
    mixed.push_back(player.GetNextFrame());
    {
      TInputReadModeScope to_plain(TInputReadMode::Plain);
      mixed.push_back(player.GetNextFrame());
    }
    for (auto &b : ReadAll(player)) mixed.push_back(std::move(b));
    ASSERT_EQ(mixed.size(), plain.size());
    for (std::size_t f = 0; f < plain.size(); ++f) {
      ASSERT_NE(mixed[f], nullptr) << f;
      EXPECT_TRUE(SamePicture(*mixed[f], *plain[f])) << f;
    }
  }
}

TEST_F(FFMpegPlayerTest, ClosedReaderGivesNoFrameAndRefusesToSeek) {
  TFFMpegPlayer player;
  EXPECT_EQ(player.GetNextFrame(), nullptr);
  try {
    player.GoToFrame(0);
    FAIL() << "seeking a closed reader must fail";
  } catch (const EKorviError &e) {
    EXPECT_STREQ(e.what(), "Error seeking to frame");
  }
  player.Finalize();  // releasing nothing is fine
  EXPECT_FALSE(player.IsOpen());
}

TEST_F(FFMpegPlayerTest, BadInputsRaiseClearErrorsAndLeaveTheReaderClosed) {
  WriteFileText(File("notes.txt"), "This is a text file, not a video.\nSecond line.\n");
  WriteFileBytes(File("empty.avi"), {});
  WriteTestWav(File("sound.wav"), 8000);
  struct TCase {
    std::string path;
    std::string message;
  };
  const TCase cases[] = {
      {File("missing.avi"),
       "Cannot open file \"" + File("missing.avi") + "\". No such file or directory"},
      {File("notes.txt"), "Could not open input \"" + File("notes.txt") + "\""},
      {File("empty.avi"), "Could not open input \"" + File("empty.avi") + "\""},
      {File("sound.wav"), "Could not find video stream"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.path);
    TFFMpegPlayer player;
    player.FFileName = c.path;
    try {
      player.Init();
      FAIL() << "Init must fail";
    } catch (const EKorviError &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.GetNextFrame(), nullptr);
  }
}

TEST_F(FFMpegPlayerTest, TruncatedVideoEndsEarlyWithoutFailing) {
  const std::vector<unsigned char> whole = ReadFileBytes(BFramesPath());
  for (std::size_t keep : {whole.size() / 2, whole.size() * 9 / 10}) {
    SCOPED_TRACE(keep);
    const std::string cut = File("cut.avi");
    WriteFileBytes(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + keep));
    TFFMpegPlayer player;
    player.FFileName = cut;
    player.Init();
    auto frames = ReadAll(player);
    EXPECT_LT(frames.size(), 25u);
    for (const auto &b : frames) {
      EXPECT_EQ(b->FWidth, 64);
      EXPECT_EQ(b->FHeight, 48);
    }
    EXPECT_EQ(player.GetNextFrame(), nullptr);
  }
}

std::string NumberedVideo(const std::string &name, const std::string &format, TTestCodec codec,
                          int damagedfirst, int damagedcount) {
  const std::string path = TestVideos().dir + "/" + name;
  WriteNumberedVideo(path, format, codec);
  DamageVideoPackets(path, damagedfirst, damagedcount);
  return path;
}

TEST_F(FFMpegPlayerTest, DamagedPacketsAreSkippedAndCountedAndTheRestIsRead) {
  // A packet the decoder rejected used to end the pictures without a word: two damaged
  // frames of sixty gave 29 of them, eleven damaged H.264 packets gave 24.
  const std::string mjpeg = NumberedVideo("damaged-mjpeg.avi", "avi", TTestCodec::Mjpeg, 29, 2);
  const std::string h264 = NumberedVideo("damaged-h264.mkv", "matroska", TTestCodec::H264, 24, 11);
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain" : "decoding ahead");
    TInputReadModeScope mode(plain ? TInputReadMode::Plain : TInputReadMode::Threaded);
    {
      // Every MJPEG frame stands alone: exactly the two damaged ones are missing.
      TFFMpegPlayer player;
      player.FFileName = mjpeg;
      player.Init();
      std::vector<int> numbers;
      for (const auto &b : ReadAll(player, 29)) numbers.push_back(NumberOf(*b));
      // Skipped pictures count once a picture after them is handed out, however far
      // the reader has decoded ahead.
      EXPECT_EQ(player.SkippedFrames(), 0);
      for (const auto &b : ReadAll(player)) numbers.push_back(NumberOf(*b));
      std::vector<int> expected;
      for (int f = 0; f < KNumberedFrames; ++f)
        if (f != 29 && f != 30) expected.push_back(f);
      EXPECT_EQ(numbers, expected);
      EXPECT_EQ(player.SkippedFrames(), 2);
      EXPECT_EQ(player.GetNextFrame(), nullptr);
      EXPECT_EQ(player.SkippedFrames(), 2);
      // Opening again starts the count again.
      player.Init();
      EXPECT_NE(player.GetNextFrame(), nullptr);
      EXPECT_EQ(player.SkippedFrames(), 0);
    }
    {
      // The pictures that depend on a damaged one are rejected too; from the next key
      // frame on (every twelfth) all decode again, up to the last.
      TFFMpegPlayer player;
      player.FFileName = h264;
      player.Init();
      std::vector<int> numbers;
      for (const auto &b : ReadAll(player)) numbers.push_back(NumberOf(*b));
      ASSERT_GE(numbers.size(), 48u);
      for (int f = 0; f < 24; ++f) EXPECT_EQ(numbers[f], f);
      for (int f = 36; f < KNumberedFrames; ++f)
        EXPECT_EQ(numbers[numbers.size() - KNumberedFrames + f], f);
      // Every picture is either handed out whole or counted as skipped.
      EXPECT_EQ(static_cast<std::int64_t>(numbers.size()) + player.SkippedFrames(),
                KNumberedFrames);
    }
  }
}

TEST_F(FFMpegPlayerTest, DamagedPicturesAreCountedAlikeInBothReadingModes) {
  // A frame-threaded decoder still holds several pictures when the input ends, and may
  // answer the end itself with the failure of one of them: those failures used to end
  // the count, so decoding ahead reported fewer skipped pictures than plain reading
  // (292 against 300 for a wholly damaged video on eight cores).
  struct TCase {
    const char *name;
    const char *format;
    TTestCodec codec;
    int damagedfirst;
    int damagedcount;
  };
  const TCase cases[] = {
      {"h264-all.mkv", "matroska", TTestCodec::H264, 0, KNumberedFrames},
      {"h264-end.mkv", "matroska", TTestCodec::H264, KNumberedFrames - 7, 7},
      {"mpeg4-all.avi", "avi", TTestCodec::Mpeg4, 0, KNumberedFrames},
      {"mpeg4-end.avi", "avi", TTestCodec::Mpeg4, KNumberedFrames - 7, 7},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        NumberedVideo(c.name, c.format, c.codec, c.damagedfirst, c.damagedcount);
    std::vector<int> numbers[2];
    std::int64_t skipped[2] = {-1, -1};
    for (const bool plain : {true, false}) {
      const TInputReadModeScope mode(plain ? TInputReadMode::Plain : TInputReadMode::Threaded);
      TFFMpegPlayer player;
      player.FFileName = path;
      player.Init();
      for (const auto &b : ReadAll(player)) numbers[plain].push_back(NumberOf(*b));
      EXPECT_EQ(player.GetNextFrame(), nullptr);
      skipped[plain] = player.SkippedFrames();
    }
    // Every frame before the damage, then nothing: each damaged picture is counted once.
    std::vector<int> expected;
    for (int f = 0; f < c.damagedfirst; ++f) expected.push_back(f);
    EXPECT_EQ(numbers[true], expected);
    EXPECT_EQ(numbers[false], expected);
    EXPECT_EQ(skipped[true], c.damagedcount);
    EXPECT_EQ(skipped[false], c.damagedcount);
  }
}

int ThreadCount() {
  int n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST_F(FFMpegPlayerTest, TheReadingModeIsTheOneSetWhenTheFileWasOpened) {
  // The setting changed while a file is read (by another operation) must not change how
  // that file is read: one opened for plain reading starts no thread of its own.
  TWorkPool::Shared();  // its threads, should a conversion start them, are there already
  TFFMpegPlayer player;
  player.FFileName = BFramesPath();
  std::vector<std::unique_ptr<TBitmap32>> frames;
  {
    const TInputReadModeScope plain(TInputReadMode::Plain);
    player.Init();
    frames = ReadAll(player, 1);
  }
  const int threads = ThreadCount();
  {
    const TInputReadModeScope threaded(TInputReadMode::Threaded);
    for (auto &b : ReadAll(player)) frames.push_back(std::move(b));
  }
  EXPECT_EQ(ThreadCount(), threads);
  ASSERT_EQ(frames.size(), 25u);
  for (int f = 0; f < 25; ++f) EXPECT_TRUE(IsSolid(*frames[f], SolidColour(f))) << f;
}

TEST_F(FFMpegPlayerTest, InitAgainClosesTheInputItStillHeld) {
  TFFMpegPlayer player;
  const int before = OpenFileCount();
  player.FFileName = LosslessPath();
  player.Init();
  const int open = OpenFileCount();
  EXPECT_GT(open, before);
  for (int k = 0; k < 3; ++k) {
    player.FFileName = k % 2 ? LosslessPath() : BFramesPath();
    player.Init();
    EXPECT_EQ(OpenFileCount(), open);
  }
  // A failing Init releases the earlier input too.
  player.FFileName = File("missing.avi");
  EXPECT_THROW(player.Init(), EKorviError);
  EXPECT_EQ(OpenFileCount(), before);
}

TEST_F(FFMpegPlayerTest, FileNamesAreUtf8) {
  const std::string name = File("k\xC3\xB6rvi \xE2\x98\x85 clip.mkv");
  std::filesystem::copy_file(LosslessPath(), name);
  TFFMpegPlayer player;
  player.FFileName = name;
  player.Init();
  EXPECT_EQ(ReadAll(player).size(), 6u);
}

TEST_F(FFMpegPlayerTest, NamesThatLookLikeProtocolsAreFiles) {
  // Relative names, so that nothing before the colon is a folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(TestVideos().dir);
  for (const std::string name : {"take:2.mkv", "subfile,a:b.mkv", "file:x.mkv"}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(LosslessPath(), name);
    TFFMpegPlayer player;
    player.FFileName = name;
    try {
      player.Init();
      EXPECT_EQ(ReadAll(player).size(), 6u);
    } catch (const EKorviError &e) {
      ADD_FAILURE() << e.what();
    }
  }
  std::filesystem::current_path(before);
}

}  // namespace
