/*
 * Tests the video image source made by CreateImageSource(isVideoFile) through its public reads:
 * stepping and no-step reads, seeks, Prepare, rewinds, a change of picture size, the errors for
 * unreadable or non-regular files, the notice of skipped frames, and closing the file. Each test
 * opens a video with OpenVideo, reads frames and compares FCurFramePos and the pictures with the
 * fixture's helpers. Shared videos are encoded once by TestVideos(); damaged or bad files are
 * written into a temporary folder. The tests also watch ProjectFFMpegPlayer and the process's open
 * descriptors to see when a source releases the file.
 */
#include "video_source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "assert_capture.h"
#include "ffmpeg_player.h"
#include "korvi_error.h"
#include "test_support.h"
#include "video_fixture.h"

namespace {

// Opens a video the way the window does: new source, file name, Init, rewind.
std::unique_ptr<TMMPImagesSource> OpenVideo(const std::string &path) {
  // Init has to come before SetStartFramePosition, as in the window; the tests then start reading
  // from frame 0.
  std::unique_ptr<TMMPImagesSource> s = CreateImageSource(isVideoFile);
  s->FFileName = path;
  s->Init();
  s->SetStartFramePosition();
  return s;
}

// Reads until GetNextBitmap returns null, so the frames are used up and the position is left at
// the end.
int CountRest(TMMPImagesSource &s) {
  int n = 0;
  while (s.GetNextBitmap()) ++n;
  return n;
}

TEST(VideoSourceTest, FactoryMakesAVideoSource) {
  std::unique_ptr<TMMPImagesSource> s = CreateImageSource(isVideoFile);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(dynamic_cast<TMMPVideoSource *>(s.get()), nullptr);
  EXPECT_EQ(s->FCurFramePos, 0);
}

TEST(VideoSourceTest, ReadsEveryFrameCountingThePositionAndLearningTheSize) {
  auto s = OpenVideo(TestVideos().bframes);
  // The position counts frames read, so after frame f it is f + 1.
  for (int f = 0; f < 25; ++f) {
    SCOPED_TRACE(f);
    auto b = s->GetNextBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(IsSolid(*b, SolidColour(f)));
    EXPECT_EQ(s->FCurFramePos, f + 1);
    EXPECT_EQ(s->GetCurFramePosition(), f + 1);
  }
  EXPECT_EQ(s->FBitmapWidth, 64);
  EXPECT_EQ(s->FBitmapHeight, 48);
  // Reads past the end keep returning null and leave the position at the frame count, 25.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s->GetNextBitmap(), nullptr);
  EXPECT_EQ(s->FCurFramePos, 25);

  // A rewind after the end brings the first frame again.
  s->SetStartFramePosition();
  auto first = s->GetNextBitmap();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(IsSolid(*first, SolidColour(0)));
  EXPECT_EQ(s->FCurFramePos, 1);
}

TEST(VideoSourceTest, NoStepReadGivesTheFrameThatTheNextReadGives) {
  struct TCase {
    std::string path;
    int frames;
  };
  for (const TCase &c : {TCase{TestVideos().bframes, 25}, TCase{TestVideos().lossless, 6}}) {
    SCOPED_TRACE(c.path);
    auto s = OpenVideo(c.path);
    for (int f = 0; f < c.frames; ++f) {
      SCOPED_TRACE(f);
      // A peek must not advance: the position stays f, a second peek gives the same picture, and
      // the stepping read then gives that picture too, with B-frames and losslessly.
      auto peek = s->GetNextBitmap_nostep();
      ASSERT_NE(peek, nullptr);
      EXPECT_EQ(s->FCurFramePos, f);
      auto peek_again = s->GetNextBitmap_nostep();
      ASSERT_NE(peek_again, nullptr);
      EXPECT_TRUE(SamePicture(*peek, *peek_again));
      auto next = s->GetNextBitmap();
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(s->FCurFramePos, f + 1);
      EXPECT_TRUE(SamePicture(*peek, *next));
      // Only the lossless video has 6 frames, so the count picks the check.
      if (c.frames == 6)
        EXPECT_TRUE(IsPattern(*next, f));
      else
        EXPECT_TRUE(IsSolid(*next, SolidColour(f)));
    }
    // At the end a no-step read gives nothing and keeps the position.
    EXPECT_EQ(s->GetNextBitmap_nostep(), nullptr);
    EXPECT_EQ(s->FCurFramePos, c.frames);
    EXPECT_EQ(s->GetNextBitmap(), nullptr);
  }
}

TEST(VideoSourceTest, NoStepReadThenRewindForgetsTheKeptFrame) {
  auto s = OpenVideo(TestVideos().lossless);
  // The peek keeps frame 3 aside; the rewind must drop it, or the first read would give frame 3.
  // CountRest then finds the other 5 of 6.
  s->GoToFrameNum(3);
  auto peek = s->GetNextBitmap_nostep();
  ASSERT_NE(peek, nullptr);
  EXPECT_TRUE(IsPattern(*peek, 3));
  s->SetStartFramePosition();
  auto first = s->GetNextBitmap();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(IsPattern(*first, 0));
  EXPECT_EQ(CountRest(*s), 5);
}

TEST(VideoSourceTest, GoToFrameNumLandsOnThatFrame) {
  auto s = OpenVideo(TestVideos().bframes);
  // Seeks go forward past frames already read; then -3 is held to 0 and 40 to the frame count 25,
  // where a read gives nothing.
  for (int n : {0, 1, 7, 24}) {
    SCOPED_TRACE(n);
    s->GoToFrameNum(n);
    EXPECT_EQ(s->FCurFramePos, n);
    auto b = s->GetNextBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(IsSolid(*b, SolidColour(n)));
  }
  s->GoToFrameNum(-3);
  EXPECT_EQ(s->FCurFramePos, 0);
  s->GoToFrameNum(40);
  EXPECT_EQ(s->FCurFramePos, 25);
  EXPECT_EQ(s->GetNextBitmap(), nullptr);
}

TEST(VideoSourceTest, PrepareLearnsTheSizeAndLeavesTheSourceAtTheStart) {
  auto s = OpenVideo(TestVideos().lossless);
  // Prepare undoes the seek to 4: the position is 0 and the next read gives frame 0.
  s->GoToFrameNum(4);
  s->Prepare();
  EXPECT_EQ(s->FBitmapWidth, 37);
  EXPECT_EQ(s->FBitmapHeight, 23);
  EXPECT_EQ(s->FCurFramePos, 0);
  auto b = s->GetNextBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(IsPattern(*b, 0));
}

TEST(VideoSourceTest, FrameOfAnotherSizeIsReportedAndEndsTheFrames) {
  auto s = OpenVideo(TestVideos().resized);
  // TAssertCapture collects the assertion reports. The first 3 frames are 32 x 24 and raise none;
  // the 4th is 48 x 32, so width and height each fail once and the read returns null.
  TAssertCapture capture;
  for (int f = 0; f < 3; ++f) ASSERT_NE(s->GetNextBitmap(), nullptr);
  EXPECT_TRUE(capture.Texts.empty());
  EXPECT_EQ(s->GetNextBitmap(), nullptr);
  // One report for the width and one for the height.
  ASSERT_EQ(capture.Texts.size(), 2u);
  const std::regex report("Algorithm assert error: Assertion failure MMagn, line [0-9]+");
  for (const std::string &r : capture.Texts) EXPECT_TRUE(std::regex_match(r, report)) << r;
  EXPECT_NE(capture.Texts[0], capture.Texts[1]);
  // The rejected frame still counts: 3 read + 1 = 4, while the size stays that of the first
  // segment.
  EXPECT_EQ(s->FCurFramePos, 4);
  EXPECT_EQ(s->FBitmapWidth, 32);
  EXPECT_EQ(s->FBitmapHeight, 24);
}

TEST(VideoSourceTest, BadFilesRaiseTheReadersErrorsAndGiveNoFrames) {
  TTempDir dir;
  WriteFileText(dir.File("notes.txt"), "Not a video at all.\n");
  WriteTestWav(dir.File("sound.wav"), 4000);
  struct TCase {
    std::string path;
    std::string message;
  };
  // Three ways to fail: the missing file carries the system's error text, the text file fails when
  // FFmpeg opens the input, and the WAV opens but has no video stream.
  const TCase cases[] = {
      {dir.File("missing.mp4"),
       "Cannot open file \"" + dir.File("missing.mp4") + "\". No such file or directory"},
      {dir.File("notes.txt"), "Could not open input \"" + dir.File("notes.txt") + "\""},
      {dir.File("sound.wav"), "Could not find video stream"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<TMMPImagesSource> s = CreateImageSource(isVideoFile);
    s->FFileName = c.path;
    try {
      s->Init();
      FAIL() << "Init must fail";
    } catch (const EKorviError &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // After a failed Init, reads give null and the position stays 0.
    EXPECT_EQ(s->GetNextBitmap(), nullptr);
    EXPECT_EQ(s->GetNextBitmap_nostep(), nullptr);
    EXPECT_EQ(s->FCurFramePos, 0);
    // The rewind tries again and fails the same way.
    try {
      // The rewind opens the file again, so it throws the same message.
      s->SetStartFramePosition();
      FAIL() << "the rewind must fail";
    } catch (const EKorviError &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(VideoSourceTest, OnlyRegularFilesAreOpenedAndAFifoDoesNotBlock) {
  // FFmpeg opened a FIFO and waited in open() for a writer for ever; a device would be
  // read without end. The open runs on a thread of its own, so that a regression fails
  // here instead of hanging the tests.
  TTempDir dir;
  const std::string fifo = dir.File("clip.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct TCase {
    std::string path;
    std::string kind;
  };
  const TCase cases[] = {
      {fifo, "a FIFO"},
      {"/dev/zero", "a character device"},
      {dir.Path().string(), "a folder"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<TMMPImagesSource> s = CreateImageSource(isVideoFile);
    s->FFileName = c.path;
    // Init runs on its own thread so that a blocking open shows up as a timeout and not a hang.
    std::future<std::string> opened = std::async(std::launch::async, [&s] {
      try {
        s->Init();
        return std::string("accepted");
      } catch (const EKorviError &e) {
        return std::string(e.what());
      }
    });
    // After 20 s the test fails and, for the FIFO, opens and closes a non-blocking writer so the
    // blocked open can return and get() does not wait for ever.
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "opening blocks";
      // A writer that comes and goes lets the blocked open return.
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // Each kind is refused before FFmpeg reads it, and the message names the kind.
    EXPECT_EQ(opened.get(),
              "Cannot open file \"" + c.path + "\". It is " + c.kind + ", not a regular file");
    EXPECT_EQ(s->GetNextBitmap(), nullptr);
  }
}

TEST(VideoSourceTest, SkippedFramesAreToldOnceAtTheEndOfEachPass) {
  TTempDir dir;
  const std::string path = dir.File("clip.avi");
  WriteNumberedVideo(path, "avi", TTestCodec::Mjpeg);
  // Packets 29 and 30 of the 60 are damaged. Frames 0 .. 28 take positions 0 .. 28; the damaged
  // two are skipped, so the read at position 29 shows number 31 and the position becomes 30.
  DamageVideoPackets(path, 29, 2);
  auto s = OpenVideo(path);
  // Nothing has been skipped yet, so there is nothing to tell.
  EXPECT_EQ(s->TakeSkippedFramesNotice(), "");
  // The frame after the damaged ones is numbered as the 30th: numbers follow what is read.
  s->GoToFrameNum(29);
  auto next = s->GetNextBitmap();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(NumberOf(*next), 31);
  EXPECT_EQ(s->FCurFramePos, 30);
  const std::string notice = "2 frames of \"" + path + "\" could not be decoded and were skipped";
  // Taking the notice empties it: a second take in the same pass gives "".
  EXPECT_EQ(s->TakeSkippedFramesNotice(), notice);
  EXPECT_EQ(s->TakeSkippedFramesNotice(), "");
  // 58 frames decode in all; 30 are read, so 28 are left.
  EXPECT_EQ(CountRest(*s), KNumberedFrames - 2 - 30);
  EXPECT_EQ(s->TakeSkippedFramesNotice(), "");
  // A new pass tells again; a source that does not hold the reader has nothing to tell.
  s->SetStartFramePosition();
  // The rewind starts a new pass: all 58 are read and the notice is given again, while a fresh
  // source that never opened the reader has none.
  EXPECT_EQ(CountRest(*s), KNumberedFrames - 2);
  EXPECT_EQ(CreateImageSource(isVideoFile)->TakeSkippedFramesNotice(), "");
  EXPECT_EQ(s->TakeSkippedFramesNotice(), notice);
  // One frame is told as one.
  const std::string one = dir.File("one.avi");
  WriteNumberedVideo(one, "avi", TTestCodec::Mjpeg);
  // The last packet alone is damaged, so the notice is worded in the singular.
  DamageVideoPackets(one, 59, 1);
  s = OpenVideo(one);
  EXPECT_EQ(CountRest(*s), KNumberedFrames - 1);
  EXPECT_EQ(s->TakeSkippedFramesNotice(),
            "1 frame of \"" + one + "\" could not be decoded and was skipped");
}

TEST(VideoSourceTest, DestroyingTheSourceClosesItsFile) {
  // Baseline of open descriptors, so the file of the source can be seen open and then closed.
  const int before = OpenFileCount();
  {
    auto s = OpenVideo(TestVideos().lossless);
    s->Prepare();
    EXPECT_GT(OpenFileCount(), before);
    // A source that never opened the reader leaves it alone when destroyed.
    CreateImageSource(isVideoFile).reset();
    EXPECT_TRUE(ProjectFFMpegPlayer.IsOpen());
    EXPECT_NE(s->GetNextBitmap(), nullptr);
  }
  // Once s is destroyed the player is closed and the descriptor count is back to the baseline.
  EXPECT_FALSE(ProjectFFMpegPlayer.IsOpen());
  EXPECT_EQ(OpenFileCount(), before);

  // Opening another video with a new source replaces the first file.
  auto a = OpenVideo(TestVideos().lossless);
  // The count with one video open; after a is reset and b opened it is the same, so the first file
  // was not kept open.
  const int one_open = OpenFileCount();
  a.reset();
  auto b = OpenVideo(TestVideos().bframes);
  EXPECT_EQ(OpenFileCount(), one_open);
  EXPECT_EQ(CountRest(*b), 25);
}

}  // namespace
