// Opening inputs, stepping through frames, playback and picking the window with the
// mouse, driven through the real widgets.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <ctime>

#include "app_test_support.h"
#include "bitmap_files_source.h"
#include "labeled_edit.h"
#include "mjpeg_source.h"
#include "mmp_processor.h"
#include "picture_view.h"
#include "single_picture_sources.h"
#include "test_support.h"
#include "video_fixture.h"
#include "video_source.h"
#include "jpeg_fixture.h"

namespace {

class BrowseFixture : public ::testing::Test {
 protected:
  // Frames of a 10-frame clip, read once straight from a source of its own.
  void Open(int frames, int width = 64, int height = 48) {
    Clip = Dir.File("clip.mjpg");
    WriteTestMjpeg(Clip, width, height, frames);
    TMMPMJpegImagesSource s;
    s.FFileName = Clip;
    s.Init();
    Frames.clear();
    while (auto f = s.GetNextBitmap()) Frames.push_back(std::move(f));
    W.OpenMjpeg(Clip);
    ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  }
  // Which frame (0-based) the source view shows, its outline left out; -1 for none.
  int Shown() {
    const TBitmap32 &v = W.Find<TPictureView>("SourceImage")->Picture();
    for (std::size_t i = 0; i < Frames.size(); ++i) {
      const TBitmap32 &f = *Frames[i];
      if (v.Width() != f.Width() || v.Height() != f.Height()) continue;
      bool same = true;
      for (int y = 1; same && y < f.Height() - 2; ++y)
        for (int x = 1; x < f.Width() - 2; ++x)
          if ((v.fRows[y][x] & 0xFFFFFF) != (f.fRows[y][x] & 0xFFFFFF)) {
            same = false;
            break;
          }
      if (same) return int(i);
    }
    return -1;
  }
  // The picture inside the whole-picture outline that the source view draws (along
  // columns 0 and width - 2, rows 0 and height - 2).
  static std::unique_ptr<TBitmap32> Inside(const TBitmap32 &picture) {
    auto inside = std::make_unique<TBitmap32>();
    inside->SetSize(picture.Width() - 3, picture.Height() - 3);
    for (int y = 0; y < inside->Height(); ++y)
      for (int x = 0; x < inside->Width(); ++x) inside->fRows[y][x] = picture.fRows[y + 1][x + 1];
    return inside;
  }
  QString FrameN() const { return W.Find<TLabeledEdit>("FrameNumEdit")->text(); }
  TMMPImagesSource &Source() const { return *W.Processor().FImagesSource; }
  void Go(const QString &n) {
    W.Find<TLabeledEdit>("GoToFrameNumEdit")->setText(n);
    W.Click("Button14");
  }

  TTempDir Dir;
  std::string Clip;
  std::vector<std::unique_ptr<TBitmap32>> Frames;
  TWindowFixture W;
};

TEST_F(BrowseFixture, OpeningAndSteppingThroughTenFrames) {
  Open(10);
  EXPECT_EQ(Shown(), 0);
  EXPECT_EQ(FrameN(), "1");
  EXPECT_EQ(Source().FCurFramePos, 0);
  EXPECT_EQ(W.Dialogs->OpenFilters.back(), "Mjpeg files (*.mjpg,*.mjpeg)|*.mjpg;*.mjpeg");
  W.Click("Button10");
  EXPECT_EQ(Shown(), 0);
  for (int i = 1; i < 10; ++i) {
    W.Click("Button10");
    EXPECT_EQ(Shown(), i);
    EXPECT_EQ(FrameN(), QString::number(i + 1));
  }
  W.Click("Button10");  // past the end: only "Frame N" moves
  EXPECT_EQ(Shown(), 9);
  EXPECT_EQ(FrameN(), "11");
  // First frame after browsing.
  W.Click("Button11");
  EXPECT_EQ(Shown(), 0);
  EXPECT_EQ(FrameN(), "1");
}

TEST_F(BrowseFixture, GoToAFrameNumber) {
  Open(10);
  Go("5");
  EXPECT_EQ(Shown(), 4);
  EXPECT_EQ(FrameN(), "5");
  W.Click("Button10");
  EXPECT_EQ(Shown(), 4);
  Go("3000");
  EXPECT_EQ(Shown(), 4);  // nothing new is shown
  EXPECT_EQ(FrameN(), "11");
  for (const char *n : {"0", "-7", "-2147483648", "1"}) {
    Go("5");
    Go(n);
    EXPECT_EQ(Shown(), 0) << n;
    EXPECT_EQ(FrameN(), "1") << n;
  }
  Go("abc");
  ASSERT_EQ(W.Dialogs->Errors.size(), 1);
  EXPECT_EQ(W.Dialogs->Errors[0], "'abc' is not a valid integer value");
  EXPECT_EQ(Source().FCurFramePos, 0);
}

TEST_F(BrowseFixture, SinglePictureExtensionRule) {
  Open(2);
  const std::string bmp = Dir.File("pic.bmp");
  Frames[1]->SaveToBmpFile(bmp);
  const std::string jpg = Dir.File("pic.jpg");
  WriteFileBytes(jpg, [] {
    auto v = EncodeSolidRgbJpeg(16, 8, 10, 200, 30);
    return std::vector<unsigned char>(v.begin(), v.end());
  }());
  WriteFileBytes(Dir.File("PIC.BMP"), ReadFileBytes(bmp));
  WriteFileBytes(Dir.File("nodot"), ReadFileBytes(jpg));
  const struct {
    std::string Name;
    bool Bmp;
  } cases[] = {{bmp, true}, {Dir.File("PIC.BMP"), false}, {jpg, false}, {Dir.File("nodot"), false}};
  for (const auto &c : cases) {
    W.Dialogs->OpenAnswers.push_back(QString::fromStdString(c.Name));
    W.Dialogs->Errors.clear();
    W.Click("Button18");
    TMMPImagesSource *s = &Source();
    EXPECT_EQ(dynamic_cast<TMMPSingleBmpImagesSource *>(s) != nullptr, c.Bmp) << c.Name;
    EXPECT_EQ(dynamic_cast<TMMPSingleJpegImagesSource *>(s) != nullptr, !c.Bmp) << c.Name;
  }
  // The BMP picture opened as a BMP shows its pixels.
  W.Dialogs->OpenAnswers.push_back(QString::fromStdString(bmp));
  W.Click("Button18");
  EXPECT_EQ(Shown(), 1);
  // A BMP opened as a JPEG picture gives an error box, not a crash.
  W.Dialogs->Errors.clear();
  W.Dialogs->OpenAnswers.push_back(QString::fromStdString(Dir.File("PIC.BMP")));
  W.Click("Button18");
  EXPECT_EQ(W.Dialogs->Errors.size(), 1);
}

TEST_F(BrowseFixture, CancelledOpenKeepsTheSourceButSetsTheFilter) {
  Open(3);
  TMMPImagesSource *before = &Source();
  W.Find<QAction>("Multiplebmpfiles1")->trigger();  // no answer queued: cancelled
  EXPECT_EQ(&Source(), before);
  EXPECT_EQ(W.Dialogs->OpenFilters.back(), "Bitmap (*.bmp)|*.bmp");
  W.Click("Button18");  // sets no filter of its own
  EXPECT_EQ(W.Dialogs->OpenFilters.back(), "Bitmap (*.bmp)|*.bmp");
  EXPECT_EQ(&Source(), before);
  W.Click("Button23");
  EXPECT_EQ(W.Dialogs->OpenFilters.back(),
            "Media files|*.avi; *.mp4; *.mpg; *.flv; *.mkv|Any files|*.*");
}

TEST_F(BrowseFixture, EveryInputKindOpens) {
  Open(3);
  // A folder of BMP files.
  const std::filesystem::path folder = Dir.Path() / "frames";
  std::filesystem::create_directory(folder);
  for (int i = 0; i < 3; ++i)
    Frames[i]->SaveToBmpFile((folder / ("f" + std::to_string(i + 1) + ".bmp")).string());
  W.Dialogs->OpenAnswers.push_back(QString::fromStdString((folder / "f2.bmp").string()));
  W.Find<QAction>("Multiplebmpfiles1")->trigger();
  EXPECT_NE(dynamic_cast<TMMPMultipleBitmapFilesSource *>(&Source()), nullptr);
  EXPECT_EQ(Shown(), 0);
  W.Click("Button10");
  W.Click("Button10");
  EXPECT_EQ(Shown(), 1);
  // A video (MPEG-4 in AVI) through both video commands.
  const std::string video = Dir.File("clip.avi");
  TVideoPlan plan;
  plan.format = "avi";
  plan.codec = TTestCodec::Mpeg4;
  plan.segments = {{64, 48, 5}};
  plan.pixel = [](int f, int, int) { return SolidColour(f); };
  WriteTestVideo(video, plan);
  for (QAction *open : {W.Find<QAction>("Videofile1"), static_cast<QAction *>(nullptr)}) {
    W.Dialogs->OpenAnswers.push_back(QString::fromStdString(video));
    if (open)
      open->trigger();
    else
      W.Click("Button23");
    ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
    EXPECT_NE(dynamic_cast<TMMPVideoSource *>(&Source()), nullptr);
    EXPECT_EQ(FrameN(), "1");
    EXPECT_EQ(W.Find<TPictureView>("SourceImage")->size(), QSize(64, 48));
    EXPECT_TRUE(IsSolid(*Inside(W.Find<TPictureView>("SourceImage")->Picture()), SolidColour(0)));
    W.Click("Button10");
    W.Click("Button10");
    EXPECT_EQ(FrameN(), "2");
    EXPECT_TRUE(IsSolid(*Inside(W.Find<TPictureView>("SourceImage")->Picture()), SolidColour(1)));
  }
  // A file that cannot be read: an error box, the window goes on.
  W.Dialogs->OpenAnswers.push_back(QString::fromStdString(Dir.File("missing.mjpg")));
  W.Find<QAction>("Animatedjpgfilemjpg1")->trigger();
  EXPECT_EQ(W.Dialogs->Errors.size(), 1);
  EXPECT_TRUE(W.Host().FStopped);
}

TEST_F(BrowseFixture, PlayRunsToTheEnd) {
  Open(10);
  W.Find<QTabWidget>("DownPageControl")->setCurrentIndex(1);
  W.Click("Button4");
  EXPECT_TRUE(W.Host().FStopped);
  EXPECT_FALSE(W.Form->RunInProgress());
  EXPECT_EQ(Shown(), 9);
  EXPECT_EQ(FrameN(), "11");
  EXPECT_EQ(Source().FCurFramePos, 10);
}

TEST_F(BrowseFixture, VideoFramesLeftOutAreToldOnceWhenBrowsingOrARunReachesTheEnd) {
  // Two damaged frames of sixty used to end the video after 29 frames, without a word.
  const std::string video = Dir.File("damaged.avi");
  WriteNumberedVideo(video, "avi", TTestCodec::Mjpeg);
  DamageVideoPackets(video, 29, 2);
  const QString notice =
      QString::fromStdString("2 frames of \"" + video + "\" could not be decoded and were skipped");
  W.Dialogs->OpenAnswers.push_back(QString::fromStdString(video));
  W.Find<QAction>("Videofile1")->trigger();
  ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  // Past the damaged frames, but not at the end yet: nothing told.
  Go("40");
  EXPECT_EQ(NumberOf(W.Find<TPictureView>("SourceImage")->Picture()), 41);
  EXPECT_TRUE(W.Dialogs->Messages.isEmpty());
  // Playing on to the end tells it once; stepping on at the end does not tell again.
  W.Find<QTabWidget>("DownPageControl")->setCurrentIndex(1);
  W.Click("Button4");
  EXPECT_EQ(NumberOf(W.Find<TPictureView>("SourceImage")->Picture()), KNumberedFrames - 1);
  EXPECT_EQ(FrameN(), QString::number(KNumberedFrames - 2 + 1));
  EXPECT_EQ(W.Dialogs->Messages, QStringList{notice});
  W.Click("Button10");
  EXPECT_EQ(W.Dialogs->Messages.size(), 1);
  // A run over the video tells it once more, when it is over.
  W.Dialogs->Messages.clear();
  W.Find<QCheckBox>("UseOptimizationCheck")->setChecked(false);
  W.Click("Button8");
  ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  EXPECT_EQ(W.Dialogs->Messages, QStringList{notice});
  EXPECT_EQ(W.Host().FResSumImagesData.FImagesCount, KNumberedFrames - 2);
}

TEST_F(BrowseFixture, PlayOnTheResultTabWaitsWithoutSpinning) {
  Open(10);
  W.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(KResultPicturePage);
  QTimer::singleShot(300, W.Form.get(), [this] { W.Click("Button26"); });
  const std::clock_t cpu0 = std::clock();
  const auto wall0 = std::chrono::steady_clock::now();
  W.Click("Button4");
  const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  EXPECT_GE(wall, 0.25);
  EXPECT_LT(cpu, wall * 0.5) << "playback spun while waiting";
  EXPECT_EQ(Source().FCurFramePos, 0);  // nothing was read
  EXPECT_TRUE(W.Host().FStopped);
  // Back on the source tab playback goes on from the same position.
  QTimer::singleShot(0, W.Form.get(), [this] {
    W.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(KSourcePicturePage);
  });
  W.Click("Button4");
  EXPECT_EQ(Source().FCurFramePos, 10);
}

class PickFixture : public BrowseFixture {
 protected:
  void Drag(QPoint from, QPoint to) {
    W.Click("Button16");
    TPictureView *v = W.Find<TPictureView>("SourceImage");
    QTest::mousePress(v, Qt::LeftButton, {}, from);
    QTest::mouseMove(v, (from + to) / 2);
    QTest::mouseMove(v, to);
    QTest::mouseRelease(v, Qt::LeftButton, {}, to);
  }
  QStringList Edits() const {
    return {W.Find<TLabeledEdit>("FrameXBegEdit")->text(),
            W.Find<TLabeledEdit>("FrameXLastEdit")->text(),
            W.Find<TLabeledEdit>("FrameYBegEdit")->text(),
            W.Find<TLabeledEdit>("FrameYLastEdit")->text()};
  }
};

TEST_F(PickFixture, PickingTheWindowWithTheMouse) {
  Open(25, 320, 240);
  W.Form->show();
  W.Find<QCheckBox>("SpecifyFrameCheck")->click();
  Go("20");
  EXPECT_EQ(FrameN(), "20");
  Drag({120, 80}, {300, 200});
  EXPECT_EQ(Edits(), QStringList({"120", "300", "80", "200"}));
  const TMMPProcessor &p = W.Processor();
  EXPECT_TRUE(p.FUseCompareWindow);
  EXPECT_EQ(p.FCompareWindow, Rect(120, 80, 300, 200));
  EXPECT_EQ(FrameN(), "1");  // the settings copy rewound the source
  const TBitmap32 &shown = W.Find<TPictureView>("SourceImage")->Picture();
  EXPECT_EQ(shown.fRows[80][120], 0x00326432u);  // the window's outline
  EXPECT_EQ(shown.fRows[100][120], 0x00326432u);
  // Reversed corners are kept as they are.
  Drag({300, 200}, {120, 80});
  EXPECT_EQ(Edits(), QStringList({"300", "120", "200", "80"}));
  EXPECT_EQ(p.FCompareWindow, Rect(300, 200, 120, 80));
  // A release left of the picture gives a negative XLast.
  Drag({50, 50}, {-30, 100});
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameXLastEdit")->text(), "-30");
  // A press without "Pick window on screen" picks nothing.
  QTest::mouseClick(W.Find<TPictureView>("SourceImage"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(W.Find<TLabeledEdit>("FrameXBegEdit")->text(), "50");
}

TEST_F(PickFixture, AnErrorDuringTheDragEndsThePick) {
  // A folder of BMP files whose second file is damaged, standing on that file.
  Open(2, 64, 48);
  const std::filesystem::path folder = Dir.Path() / "frames";
  std::filesystem::create_directory(folder);
  Frames[0]->SaveToBmpFile((folder / "f1.bmp").string());
  std::vector<unsigned char> damaged = ReadFileBytes((folder / "f1.bmp").string());
  damaged.resize(40);
  WriteFileBytes((folder / "f2.bmp").string(), damaged);
  W.Dialogs->OpenAnswers.push_back(QString::fromStdString((folder / "f1.bmp").string()));
  W.Find<QAction>("Multiplebmpfiles1")->trigger();
  ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  W.Form->show();
  Go("2");
  ASSERT_EQ(W.Dialogs->Errors.size(), 1);
  const std::string before = Edits().join(' ').toStdString();

  // The move cannot read the frame: an error box, whose modal loop swallows the release.
  W.Click("Button16");
  TPictureView *v = W.Find<TPictureView>("SourceImage");
  QTest::mousePress(v, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(v, QPoint(20, 20));
  EXPECT_EQ(W.Dialogs->Errors.size(), 2);
  // The pick is over: a later plain click on the picture picks nothing.
  QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(Edits().join(' ').toStdString(), before);
  EXPECT_EQ(W.Dialogs->Errors.size(), 2);
  // A new pick on a frame that reads works as ever.
  Go("1");
  Drag({5, 6}, {40, 30});
  EXPECT_EQ(Edits(), QStringList({"5", "40", "6", "30"}));
}

TEST_F(PickFixture, PickWithoutSpecifyWindowFillsTheEditsOnly) {
  Open(3, 320, 240);
  W.Form->show();
  Drag({120, 80}, {300, 200});
  EXPECT_EQ(Edits(), QStringList({"120", "300", "80", "200"}));
  EXPECT_FALSE(W.Find<TLabeledEdit>("FrameXBegEdit")->isEnabled());
  EXPECT_FALSE(W.Processor().FUseCompareWindow);
  EXPECT_EQ(Shown(), 0);  // no outline after the release
  W.Find<QCheckBox>("SpecifyFrameCheck")->click();
  EXPECT_EQ(W.Processor().FCompareWindow, Rect(120, 80, 300, 200));
}

}  // namespace
