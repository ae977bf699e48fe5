// Saving the shown picture, and the whole everyday path through the window: open an
// MJPEG file, pick a window with the mouse, process, brighten, copy and save.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "app_test_support.h"
#include "jpeg_decoder.h"
#include "labeled_edit.h"
#include "mmp_processor.h"
#include "origin_grid.h"
#include "picture_view.h"
#include "test_support.h"

namespace {

// A decoded JPEG against the view's picture, within JPEG's tolerance: each channel's
// mean over every 4 x 4 block is compared (colour is stored at half resolution, so
// single pixels of a noisy picture may differ much more), and the average of those
// differences must stay within the tolerance.
::testing::AssertionResult CloseTo(const TBitmap32 &decoded, const TBitmap32 &view, int tolerance) {
  if (decoded.Width() != view.Width() || decoded.Height() != view.Height())
    return ::testing::AssertionFailure() << "sizes differ";
  double total = 0;
  int count = 0;
  for (int by = 0; by + 4 <= view.Height(); by += 4)
    for (int bx = 0; bx + 4 <= view.Width(); bx += 4)
      for (int c = 0; c < 3; ++c) {
        int a = 0, b = 0;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) {
            a += (decoded.fRows[y][x] >> (8 * c)) & 0xFF;
            b += (view.fRows[y][x] >> (8 * c)) & 0xFF;
          }
        total += std::abs(a - b) / 16.0;
        ++count;
      }
  if (count == 0 || total / count > tolerance)
    return ::testing::AssertionFailure() << "blocks differ by " << total / count << " on average";
  return ::testing::AssertionSuccess();
}

TEST(SaveImage, WritesAJpegOfTheActiveViewUnderAJpgName) {
  TTempDir dir;
  TWindowFixture w;
  TBitmap32 picture;
  picture.SetSize(50, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x)
      picture.fRows[y][x] = IntColor(x * 5) | IntColor(y * 8) << 8 | 0x800000;
  w.Host().ShowPreProcBitmap(picture);
  w.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(KPreProcPicturePage);
  w.Dialogs->SaveAnswers.push_back(QString::fromStdString(dir.File("shot.png")));
  w.Click("Button29");
  ASSERT_TRUE(w.Dialogs->Errors.isEmpty()) << w.Dialogs->Errors.join("\n").toStdString();
  ASSERT_TRUE(std::filesystem::exists(dir.File("shot.jpg")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("shot.png")));
  auto decoded = DecodeJpegFile(dir.File("shot.jpg"));
  EXPECT_TRUE(CloseTo(*decoded, w.Find<TPictureView>("PreProcImage")->Picture(), 2));
  // A cancelled dialog writes nothing; the covered save does nothing at all.
  std::filesystem::remove(dir.File("shot.jpg"));
  w.Click("Button29");
  emit w.Find<QPushButton>("Button9")->clicked();
  EXPECT_TRUE(FolderNames(dir.Path()).empty());
}

TEST(SaveImage, AFailedSaveKeepsTheOldFile) {
  TTempDir dir;
  TWindowFixture w;
  auto big = SolidBitmap(400, 300, 0x00123456);
  w.Host().ShowBitmap(big.get());
  WriteFileText(dir.File("old.jpg"), "the old picture");
  w.Dialogs->SaveAnswers.push_back(QString::fromStdString(dir.File("old.jpg")));
  w.Dialogs->ReplaceAnswers.push_back(true);
  {
    const TFileSizeLimit limit(100);
    w.Click("Button29");
  }
  EXPECT_EQ(w.Dialogs->Errors.size(), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("old.jpg")),
            std::vector<unsigned char>(
                {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}));
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>({"old.jpg"}));
}

// "Save image" and "Save sum res data" write the chosen name with their own extension.
// The user is asked about that file whenever it exists, whatever name was typed, and
// about nothing else.
TEST(SaveCommands, AskAboutTheFileTheyWrite) {
  const std::vector<unsigned char> kept = {'k', 'e', 'p', 't'};
  const struct {
    const char *Button;
    const char *Written;
  } commands[] = {{"Button29", "save1.jpg"}, {"Button19", "save1.sd"}};
  const struct {
    const char *Typed;     // "written": the written name itself
    const char *Existing;  // holds kept before the save; null: an empty folder
    bool Yes;              // the answer, when asked
  } cases[] = {
      {"save1", "written", false},
      {"save1.png", "written", false},
      {"save1.png", "written", true},
      {"written", "written", false},
      {"save1", nullptr, false},
      {"save1.png", "save1.png", false},  // the typed file exists, the written one not
  };
  for (const auto &command : commands)
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(command.Button) + " " + c.Typed + " " +
                   (c.Existing ? c.Existing : "-") + (c.Yes ? " yes" : " no"));
      const std::string typed = std::string(c.Typed) == "written" ? command.Written : c.Typed;
      TTempDir dir;
      TWindowFixture w;
      auto picture = SolidBitmap(12, 8, 0x00405060);
      w.Host().ShowBitmap(picture.get());
      w.Host().FResSumImagesData.SetSize(6, 5, Rect(0, 0, 5, 4));
      w.Host().FResSumImagesData.FImagesCount = 1;
      const std::string written = dir.File(command.Written);
      const std::string existing =
          !c.Existing
              ? std::string()
              : dir.File(std::string(c.Existing) == "written" ? command.Written : c.Existing);
      if (c.Existing) WriteFileBytes(existing, kept);
      const bool asked = existing == written;
      w.Dialogs->SaveAnswers.push_back(QString::fromStdString(dir.File(typed)));
      w.Dialogs->ReplaceAnswers.push_back(c.Yes);
      w.Click(command.Button);
      EXPECT_TRUE(w.Dialogs->Errors.isEmpty()) << w.Dialogs->Errors.join("\n").toStdString();
      EXPECT_EQ(w.Dialogs->ReplaceQuestions,
                asked ? QStringList{QString::fromStdString(written)} : QStringList{});
      if (asked && !c.Yes) {
        EXPECT_EQ(ReadFileBytes(written), kept);
      } else {
        ASSERT_TRUE(std::filesystem::exists(written));
        EXPECT_NE(ReadFileBytes(written), kept);
      }
      // Nothing else is written: a typed file that exists stays as it was.
      std::vector<std::string> files = {command.Written};
      if (c.Existing && !asked) {
        files.push_back(c.Existing);
        EXPECT_EQ(ReadFileBytes(existing), kept);
      }
      std::sort(files.begin(), files.end());
      EXPECT_EQ(FolderNames(dir.Path()), files);
    }
}

// The real save dialog leaves that question to the command: it would ask about the name
// typed, which is not always the file written.
TEST(SaveCommands, TheSaveDialogAsksNothingItself) {
  TWindowFixture w;
  std::unique_ptr<TDialogService> fake = SetDialogService(nullptr);
  bool shown = false, confirms = true;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
      shown = true;
      confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      dialog->reject();
    }
  });
  poll.start(10);
  w.Click("Button29");
  poll.stop();
  SetDialogService(std::move(fake));
  EXPECT_TRUE(shown);
  EXPECT_FALSE(confirms);
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty());
}

TEST(UserPath, OpenPickProcessBrightenCopyAndSave) {
  TTempDir dir;
  const std::string clip = dir.File("walk.mjpg");
  WriteTestMjpeg(clip, 160, 120, 10);
  TWindowFixture w;
  w.Form->show();
  // Open through the menu's entry, as the Open file button's menu offers it.
  w.Dialogs->OpenAnswers.push_back(QString::fromStdString(clip));
  w.Find<QAction>("Animatedjpgfilemjpg1")->trigger();
  EXPECT_EQ(w.Find<TPictureView>("SourceImage")->size(), QSize(160, 120));
  // Tick "Specify window" and drag a window out on the first frame.
  w.Find<QTabWidget>("DownPageControl")->setCurrentIndex(1);
  w.Find<QCheckBox>("SpecifyFrameCheck")->click();
  w.Click("Button16");
  QTest::mousePress(w.Find<TPictureView>("SourceImage"), Qt::LeftButton, {}, QPoint(30, 20));
  QTest::mouseMove(w.Find<TPictureView>("SourceImage"), QPoint(90, 70));
  QTest::mouseRelease(w.Find<TPictureView>("SourceImage"), Qt::LeftButton, {}, QPoint(110, 90));
  EXPECT_EQ(w.Processor().FCompareWindow, Rect(30, 20, 110, 90));
  EXPECT_TRUE(w.Processor().FUseCompareWindow);
  // Process without rotation, so that the run stays short.
  w.Find<QTabWidget>("DownPageControl")->setCurrentIndex(2);
  w.Find<QCheckBox>("UseRotationCheck")->click();
  w.Click("Button8");
  ASSERT_TRUE(w.Dialogs->Errors.isEmpty()) << w.Dialogs->Errors.join("\n").toStdString();
  EXPECT_EQ(w.Find<TOriginGrid>("OriginGrid1")->GetMaxFilledRowNum(),
            20);  // two passes of ten frames
  EXPECT_GT(w.Host().FResSumImagesData.FImagesCount, 0);
  // Brighten the result, copy it and save it.
  w.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(KResultPicturePage);
  w.Find<QScrollBar>("ResWindZoomScroll")->setValue(20);
  w.Find<QScrollBar>("ResWindBegScroll")->setValue(30);
  const TBitmap32 &result = w.Find<TPictureView>("ResultImage")->Picture();
  EXPECT_EQ(result.Width(), w.Host().FResSumImagesData.FWidth);
  w.Find<QTabWidget>("DownPageControl")->setCurrentIndex(3);
  w.Click("Button6");
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(result.Width(), result.Height()));
  EXPECT_EQ(copied.pixel(result.Width() / 2, result.Height() / 2) & 0xFFFFFF,
            result.fRows[result.Height() / 2][result.Width() / 2]);
  w.Dialogs->SaveAnswers.push_back(QString::fromStdString(dir.File("stacked")));
  w.Click("Button29");
  ASSERT_TRUE(w.Dialogs->Errors.isEmpty()) << w.Dialogs->Errors.join("\n").toStdString();
  auto saved = DecodeJpegFile(dir.File("stacked.jpg"));
  EXPECT_TRUE(CloseTo(*saved, result, 6));  // a noisy, brightened picture
}

}  // namespace
