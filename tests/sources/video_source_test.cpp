#include "video_source.h"

#include <gtest/gtest.h>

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
  std::unique_ptr<TMMPImagesSource> s = CreateImageSource(isVideoFile);
  s->FFileName = path;
  s->Init();
  s->SetStartFramePosition();
  return s;
}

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
  TAssertCapture capture;
  for (int f = 0; f < 3; ++f) ASSERT_NE(s->GetNextBitmap(), nullptr);
  EXPECT_TRUE(capture.Texts.empty());
  EXPECT_EQ(s->GetNextBitmap(), nullptr);
  // One report for the width and one for the height.
  ASSERT_EQ(capture.Texts.size(), 2u);
  const std::regex report("Algorithm assert error: Assertion failure MMagn, line [0-9]+");
  for (const std::string &r : capture.Texts) EXPECT_TRUE(std::regex_match(r, report)) << r;
  EXPECT_NE(capture.Texts[0], capture.Texts[1]);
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
  const TCase cases[] = {
      {dir.File("missing.mp4"), "Could not open input"},
      {dir.File("notes.txt"), "Could not open input"},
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
    EXPECT_EQ(s->GetNextBitmap(), nullptr);
    EXPECT_EQ(s->GetNextBitmap_nostep(), nullptr);
    EXPECT_EQ(s->FCurFramePos, 0);
    // The rewind tries again and fails the same way.
    try {
      s->SetStartFramePosition();
      FAIL() << "the rewind must fail";
    } catch (const EKorviError &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(VideoSourceTest, DestroyingTheSourceClosesItsFile) {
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
  EXPECT_FALSE(ProjectFFMpegPlayer.IsOpen());
  EXPECT_EQ(OpenFileCount(), before);

  // Opening another video with a new source replaces the first file.
  auto a = OpenVideo(TestVideos().lossless);
  const int one_open = OpenFileCount();
  a.reset();
  auto b = OpenVideo(TestVideos().bframes);
  EXPECT_EQ(OpenFileCount(), one_open);
  EXPECT_EQ(CountRest(*b), 25);
}

}  // namespace
