// The hidden panels: the two-frame comparison, the initial-guess picture and the
// sum-data commands, driven through their buttons.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <bit>
#include <filesystem>
#include <vector>

#include "app_test_support.h"
#include "jpeg_fixture.h"
#include "labeled_edit.h"
#include "mjpeg_source.h"
#include "mmp_processor.h"
#include "number_text.h"
#include "origin_grid.h"
#include "picture_view.h"
#include "sum_images_data.h"
#include "test_support.h"

namespace {

// Gives each comparison case its own temporary folder and its own window, with an MJPEG clip
// already opened as the input. Dir is declared before W, so it is constructed first and destroyed
// after W.
class CompareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clip is written before the window opens it. The later cases rely on frames 10 and 11
    // existing and on frame 13 lying past its end.
    WriteTestMjpeg(Dir.File("clip.mjpg"), 48, 32, 12);
    W.OpenMjpeg(Dir.File("clip.mjpg"));
  }
  // Sets only the two frame-number texts. Nothing is compared until Button5 is clicked or a show
  // mode is selected.
  void SetFrames(const char *a, const char *b) {
    W.Find<TLabeledEdit>("ComparFrame1Num")->setText(a);
    W.Find<TLabeledEdit>("ComparFrame2Num")->setText(b);
  }
  // What the source view shows, as a bitmap.
  const TBitmap32 &Shown() { return W.Find<TPictureView>("SourceImage")->Picture(); }
  TTempDir Dir;
  TWindowFixture W;
};

// With the frame edits untouched, Button5 compares the first two frames and puts the difference
// picture on the source view.
TEST_F(CompareFixture, DefaultsCompareTheFirstTwoFrames) {
  W.Click("Button5");
  ASSERT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
  TBitmap32 &f1 = W.Comparer().ImageDatas[0].RecountedBitmap();
  TBitmap32 &f2 = W.Comparer().ImageDatas[1].RecountedBitmap();
  // The agreement is recomputed here with the same run mode, so the edit must hold exactly
  // FormatReal of this value, not merely a close one.
  const double q = f2.GetRMSAgreementWithOtherBitmap(f1, TRunMode::Current());
  EXPECT_GT(q, 0.0);
  EXPECT_EQ(W.Find<TLabeledEdit>("ComparQFactorEdit")->text().toStdString(), FormatReal(q));
  EXPECT_EQ(Shown().Width(), f1.Width());  // "Show diff" on the source view
  // Reading the two frames leaves the processor's input source at position 2.
  EXPECT_EQ(W.Processor().FImagesSource->FCurFramePos, 2);
}

// Comparing frame 5 with itself gives the text "0", and the difference picture becomes a mask of
// where the placed frame has data.
TEST_F(CompareFixture, TheSameFrameTwiceAgreesExactly) {
  SetFrames("5", "5");
  W.Click("Button5");
  EXPECT_EQ(W.Find<TLabeledEdit>("ComparQFactorEdit")->text(), "0");
  const TBitmap32 &placed = W.Comparer().ImageDatas[0].RecountedBitmap();
  const TBitmap32 &d = Shown();
  // Black where both placed frames have pixels, white where neither has (the dotted
  // outline of the whole picture aside).
  int black = 0, white = 0;
  // Rows and columns run from 1 to size minus 3. This skips the first row and column and the last
  // two of each, where the dotted outline is drawn.
  for (int y = 1; y < d.Height() - 2; ++y)
    for (int x = 1; x < d.Width() - 2; ++x) {
      // A canvas pixel still holding CTranspIntCol lies outside the placed frame.
      const bool data = placed.fRows[y][x] != CTranspIntCol;
      // Identical frames give black (0) on every covered pixel and white, with a zero top byte,
      // elsewhere.
      EXPECT_EQ(d.fRows[y][x], data ? 0u : 0x00FFFFFFu) << x << "," << y;
      (data ? black : white)++;
    }
  // Both counts must be positive, so the mask is neither all data nor all canvas.
  EXPECT_GT(black, 0);
  EXPECT_GT(white, 0);  // the canvas is 1.2 times the frame
  // "Show frame 1", "Show frame 2" and "Show diff sqr" from the list.
  W.Find<TListBox>("ComparShowModeList")->setCurrentRow(0);
  // Selecting row 0 compares again, so the bitmap is fetched anew rather than reused from the
  // earlier comparison.
  const TBitmap32 &again = W.Comparer().ImageDatas[0].RecountedBitmap();
  // The view holds colours with the top byte cleared, so the frame pixel is masked to its low 24
  // bits before the check.
  EXPECT_EQ(Shown().fRows[5][5], again.fRows[5][5] & 0xFFFFFF);
  // Row 3 squares the difference, which for identical frames is zero at an interior pixel such as
  // (10, 10).
  W.Find<TListBox>("ComparShowModeList")->setCurrentRow(3);
  EXPECT_EQ(Shown().fRows[10][10], 0u);
}

// Only the mode change starts this comparison. The frames are then read from a second, independent
// source to check that frame "11" is the bitmap read right after GoToFrameNum(10).
TEST_F(CompareFixture, FramesTenAndElevenAreThoseGoShows) {
  SetFrames("10", "11");
  W.Find<TListBox>("ComparShowModeList")->setCurrentRow(1);  // "Show frame 2", compares again
  TMMPMJpegImagesSource s;
  s.FFileName = Dir.File("clip.mjpg");
  s.Init();
  s.GoToFrameNum(10);
  auto eleventh = s.GetNextBitmap();
  const TBitmap32 &placed = W.Comparer().ImageDatas[1].RecountedBitmap();
  // The frame sits centred on the canvas: find it by its first pixel's offset.
  const int dx = (placed.Width() - eleventh->Width()) / 2,
            dy = (placed.Height() - eleventh->Height()) / 2;
  // The centring offsets round down, so an odd margin leaves the extra pixel on the right or
  // bottom. Each frame pixel is compared in its low 24 bits.
  int matches = 0;
  for (int y = 0; y < eleventh->Height(); ++y)
    for (int x = 0; x < eleventh->Width(); ++x)
      matches += (placed.fRows[y + dy][x + dx] & 0xFFFFFF) == (eleventh->fRows[y][x] & 0xFFFFFF);
  // Every pixel must match, so a one-pixel offset or a wrong frame fails here.
  EXPECT_EQ(matches, eleventh->Width() * eleventh->Height());
  // Frame 0 compares the first frame; a frame past the end is named in the error.
  SetFrames("0", "13");
  // Frame 0 is accepted and compares the first frame, while 13 is rejected with one error that
  // names it.
  W.Click("Button5");
  ASSERT_EQ(W.Dialogs->Errors.size(), 1);
  EXPECT_EQ(W.Dialogs->Errors[0], "Frame 13 cannot be compared: the input has no such frame");
  // The refusal leaves slot 0 holding a bitmap and slot 1 none, so only the missing frame is
  // affected.
  EXPECT_NE(W.Comparer().ImageDatas[0].SourceBitmap, nullptr);
  EXPECT_EQ(W.Comparer().ImageDatas[1].SourceBitmap, nullptr);
}

// A click on row 2, the mode already selected, must still run the comparison. The new dx of 3
// reaching the second frame's shift shows that it did.
TEST_F(CompareFixture, AClickOnTheSelectedModeComparesAgain) {
  W.Click("Button5");
  W.Find<TLabeledEdit>("ComparFrame2dx")->setText("3");
  TListBox *list = W.Find<TListBox>("ComparShowModeList");
  // Row 2 is the selection after the default comparison through Button5, the "Show diff" mode.
  ASSERT_EQ(list->currentRow(), 2);
  // The click point is the item's centre in viewport coordinates, which is where QTest must
  // deliver it.
  const QPoint centre = list->visualItemRect(list->item(2)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
  EXPECT_EQ(W.Comparer().ImageDatas[1].CoordRecountData.AddXInt, 3);
  // A click on another mode compares once, a second click on it once more.
  QSignalSpy clicks(list, &TListBox::Click);
  const QPoint sqr = list->visualItemRect(list->item(3)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sqr);
  // Moving to row 3 with the mouse emits Click exactly once for the row change and the click
  // together.
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(list->currentRow(), 3);
  W.Find<TLabeledEdit>("ComparFrame2dx")->setText("-2");
  // A second click on the already selected row 3 emits Click again and picks up the shift of -2.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sqr);
  EXPECT_EQ(clicks.count(), 2);
  EXPECT_EQ(W.Comparer().ImageDatas[1].CoordRecountData.AddXInt, -2);
  EXPECT_TRUE(W.Dialogs->Errors.isEmpty()) << W.Dialogs->Errors.join("\n").toStdString();
}

// Each case sets the shift text, presses one arrow and checks the new text. A case whose text must
// not change expects one error instead.
TEST_F(CompareFixture, ArrowsStepTheShiftAndCompareAgain) {
  const struct {
    const char *Button;
    const char *Edit;
    const char *Before;
    const char *After;
  } cases[] = {{"SpeedButton5", "ComparFrame2dx", "0", "1"},
               {"SpeedButton4", "ComparFrame2dx", "-3", "-4"},
               {"SpeedButton6", "ComparFrame2dy", "2", "1"},
               {"SpeedButton7", "ComparFrame2dy", "2", "3"},
               {"SpeedButton5", "ComparFrame2dx", "2147483647", "2147483647"},
               {"SpeedButton5", "ComparFrame2dx", "x", "x"}};
  for (const auto &c : cases) {
    // Errors are cleared per case, so each count covers only its own click.
    W.Dialogs->Errors.clear();
    auto *edit = W.Find<QLineEdit>(c.Edit);
    edit->setText(c.Before);
    W.Click(c.Button);
    EXPECT_EQ(edit->text(), c.After) << c.Button << " " << c.Before;
    // A case fails exactly when Before equals After. INT_MAX cannot be stepped up and "x" is not a
    // number, and in both cases the text is left as it was.
    const bool fails = std::string(c.Before) == c.After;
    EXPECT_EQ(W.Dialogs->Errors.size(), fails ? 1 : 0) << c.Button << " " << c.Before;
    if (!fails) {
      const TCoordRecountRec &p = W.Comparer().ImageDatas[1].CoordRecountData;
      // Reading the comparer's shift proves the arrow compared again with the new value; for
      // example, -3 stepped down by SpeedButton4 gives AddXInt -4.
      EXPECT_EQ(std::string(c.Edit) == "ComparFrame2dx" ? p.AddXInt : p.AddYInt,
                std::stoi(c.After));
    }
  }
}

// Two solid BMPs of 40 by 30 and 20 by 50 differ in both width and height, so neither fits inside
// the other.
TEST(CompareSizes, FramesOfDifferentSizesNeverReadOutside) {
  TTempDir dir;
  const std::filesystem::path folder = dir.Path() / "frames";
  std::filesystem::create_directory(folder);
  SolidBitmap(40, 30, 0x00101010)->SaveToBmpFile((folder / "a1.bmp").string());
  SolidBitmap(20, 50, 0x00202020)->SaveToBmpFile((folder / "a2.bmp").string());
  TWindowFixture w;
  w.Dialogs->OpenAnswers.push_back(QString::fromStdString((folder / "a1.bmp").string()));
  // The multiple-BMP action takes its file from the fake open dialog, which answers with a1.bmp.
  w.Find<QAction>("Multiplebmpfiles1")->trigger();
  w.Click("Button5");  // "Show diff": no difference picture, nothing shown
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty());
  // The source view keeps the 40 by 30 size, so no difference picture replaced it, yet the
  // agreement edit still receives a value.
  EXPECT_EQ(w.Find<TPictureView>("SourceImage")->size(), QSize(40, 30));
  EXPECT_FALSE(w.Find<TLabeledEdit>("ComparQFactorEdit")->text().isEmpty());
}

// The guess button loads only a name ending in lower-case ".bmp". GUESS.BMP holds the same bytes
// yet is ignored without an error, and a damaged file later leaves the loaded guess in place.
TEST(InitGuess, OnlyAnExactBmpExtensionLoadsAndAFailedLoadKeepsTheOldGuess) {
  TTempDir dir;
  TWindowFixture w;
  auto big = SolidBitmap(200, 150, 0x00334455);
  big->SaveToBmpFile(dir.File("guess.bmp"));
  // Copying the bytes means only the case of the extension separates the two files.
  WriteFileBytes(dir.File("GUESS.BMP"), ReadFileBytes(dir.File("guess.bmp")));
  WriteFileText(dir.File("broken.bmp"), "not a picture");
  w.Dialogs->OpenAnswers = {QString::fromStdString(dir.File("GUESS.BMP"))};
  w.Click("Button22");
  EXPECT_EQ(w.InitGuess(), nullptr);
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty());
  w.Dialogs->OpenAnswers = {QString::fromStdString(dir.File("guess.bmp"))};
  w.Click("Button22");
  ASSERT_NE(w.InitGuess(), nullptr);
  EXPECT_EQ(w.InitGuess()->Width(), 200);
  // The 200 by 150 guess is shown in a 105 by 105 view, and its far corner pixel (104, 104)
  // carries the solid colour.
  EXPECT_EQ(w.Find<TPictureView>("Image1")->size(), QSize(105, 105));
  EXPECT_EQ(w.Find<TPictureView>("Image1")->Picture().fRows[104][104], 0x00334455u);
  const TBitmap32 *held = w.InitGuess();
  w.Dialogs->OpenAnswers = {QString::fromStdString(dir.File("broken.bmp"))};
  w.Click("Button22");
  EXPECT_EQ(w.Dialogs->Errors.size(), 1);
  // The check is for the same pointer, not just an equal picture: the failed load did not replace
  // the held guess.
  EXPECT_EQ(w.InitGuess(), held);
}

// Each case clicks a button whose open dialog answers with a FIFO or a damaged bitmap, and expects
// one error that names that path.
TEST(InputFiles, AFifoIsRefusedAtOnceAndErrorsNameTheFile) {
  // Loading a FIFO as the sum data froze the window; a damaged guess picture was
  // reported without its name.
  TTempDir dir;
  TWindowFixture w;
  const std::string fifo = dir.File("pipe.bmp");
  // Mode 0600 limits the pipe to its owner. Creation must succeed, or the remaining checks prove
  // nothing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFileText(dir.File("broken.bmp"), "not a picture");
  const std::string refused = "Cannot open file \"" + fifo + "\". It is a FIFO, not a regular file";
  const struct {
    const char *button;
    std::string file, message;
  } cases[] = {
      {"Button22", fifo, refused},
      {"Button22", dir.File("broken.bmp"),
       "The BMP file \"" + dir.File("broken.bmp") + "\": Bitmap image is not valid"},
      {"Button20", fifo, refused},
  };
  // A 3 by 2 sum data set, made beforehand, lets each case check that a refused load leaves FWidth
  // at 3.
  w.Host().FResSumImagesData.SetSize(3, 2, Rect(0, 0, 2, 1));
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.file);
    w.Dialogs->Errors.clear();
    w.Dialogs->OpenAnswers = {QString::fromStdString(c.file)};
    // Opening a FIFO for reading blocks until a writer opens it, so the click must return while no
    // writer is present.
    EXPECT_TRUE(ReturnsWithoutAWriter(fifo, [&] { w.Click(c.button); })) << "waited for a writer";
    ASSERT_EQ(w.Dialogs->Errors.size(), 1);
    EXPECT_EQ(w.Dialogs->Errors[0].toStdString(), c.message);
    // Neither the FIFO nor the broken bitmap may leave a guess behind.
    EXPECT_EQ(w.InitGuess(), nullptr);
    EXPECT_EQ(w.Host().FResSumImagesData.FWidth, 3);
  }
}

// A 40 by 35 sum data set is filled and given a comparing window through the four edits. It is
// then saved and loaded into a second window, which must show the same picture.
TEST(SumData, UpdateSaveAndLoad) {
  TTempDir dir;
  TWindowFixture w;
  TRiSumImagesData &r = w.Host().FResSumImagesData;
  r.SetSize(40, 35, Rect(0, 0, 39, 34));
  for (int y = 0; y < 35; ++y)
    for (int x = 0; x < 40; ++x) r.FPixels[y][x] = TRiSumPixel{x * 3, y * 2, x + y, 1};
  r.FImagesCount = 1;
  // ResqfEdit later shows the sum over the image count, here 12.5 / 1. The empty-record case
  // checks the same rule with 3.0 / 2 = 1.5.
  r.FSumQF = 12.5;
  // "Update" with its initial texts names the first edit.
  w.Click("Button24");
  ASSERT_EQ(w.Dialogs->Errors.size(), 1);
  EXPECT_EQ(w.Dialogs->Errors[0], "'SumDataLeftEdit' is not a valid integer value");
  w.Find<QLineEdit>("SumDataLeftEdit")->setText("10");
  w.Find<QLineEdit>("SumDataRightEdit")->setText("20");
  w.Find<QLineEdit>("SumDataTopEdit")->setText("5");
  w.Find<QLineEdit>("SumDataBottomEdit")->setText("30");
  w.Click("Button24");
  // Update stores the four edits as Rect(left, top, right, bottom), although they are filled in
  // left, right, top, bottom order.
  EXPECT_EQ(r.FComparingWindow, Rect(10, 5, 20, 30));
  const TBitmap32 &shown = w.Find<TPictureView>("ResultImage")->Picture();
  // The outline lies on column 19 and row 29, one inside the right and bottom values, and is drawn
  // only where x + y is even. At column 19, row 6 sums to 25 and is a gap, while row 7 sums to 26
  // and is drawn.
  EXPECT_NE(shown.fRows[6][19], 0x00326432u);  // column 19, 6 + 19 odd: a gap
  EXPECT_EQ(shown.fRows[7][19], 0x00326432u);
  EXPECT_EQ(shown.fRows[29][11], 0x00326432u);
  // Row 30 is the Bottom value itself, which the outline does not reach.
  EXPECT_NE(shown.fRows[30][12], 0x00326432u);  // row 30 is left out

  // With or without an extension, the chosen name is saved as result.sd.
  for (const char *name : {"result", "result.txt"}) {
    w.Dialogs->SaveAnswers.push_back(QString::fromStdString(dir.File(name)));
    w.Click("Button19");
    EXPECT_TRUE(std::filesystem::exists(dir.File("result.sd"))) << name;
    // The file is removed so that the next name must create it again.
    std::filesystem::remove(dir.File("result.sd"));
  }
  w.Dialogs->SaveAnswers.push_back(QString::fromStdString(dir.File("result")));
  w.Click("Button19");
  // The save dialog gets the stored filter form, which ConvertDialogFilter turns into "\"sd\"
  // (*.sd)".
  EXPECT_EQ(w.Dialogs->SaveFilters.back(), "\"sd\"|.sd");

  // A fresh window loads the file, so everything it shows comes from the file alone.
  TWindowFixture w2;
  w2.Dialogs->OpenAnswers.push_back(QString::fromStdString(dir.File("result.sd")));
  w2.Click("Button20");
  ASSERT_TRUE(w2.Dialogs->Errors.isEmpty()) << w2.Dialogs->Errors.join("\n").toStdString();
  const TRiSumImagesData &loaded = w2.Host().FResSumImagesData;
  EXPECT_EQ(loaded.FComparingWindow, Rect(10, 5, 20, 30));
  // The last cell's red value, 117 (39 * 3), shows the whole grid survived the round trip.
  EXPECT_EQ(loaded.FPixels[34][39].r, 39 * 3);
  EXPECT_EQ(w2.Find<QLineEdit>("SumDataLeftEdit")->text(), "10");
  EXPECT_EQ(w2.Find<QLineEdit>("SumDataBottomEdit")->text(), "30");
  EXPECT_EQ(w2.Find<TLabeledEdit>("ResqfEdit")->text(), "12.5");
  const TBitmap32 &a = w.Find<TPictureView>("ResultImage")->Picture(),
                  &b = w2.Find<TPictureView>("ResultImage")->Picture();
  ASSERT_EQ(a.Width(), b.Width());
  // The two result pictures must be equal pixel for pixel, outline included.
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) ASSERT_EQ(a.fRows[y][x], b.fRows[y][x]);
}

// Each case builds the 44-byte record by hand, all little-endian. It holds seven 32-bit integers
// (width, height, window left, right, top, bottom, image count 2), then two doubles, 3.0 and 0.5.
TEST(SumData, ARecordWithoutPixelsIsShownAndSavedButNotDeblurred) {
  // A 44-byte sum-data file: the size, the window, no cells, the three trailing fields.
  // Loaded, it is shown, its window edited and saved like any other; "Unblur sum res
  // data" refuses it (it bound references to the cells of empty rows).
  const struct {
    std::int32_t w, h;
    TRect window;
  } cases[] = {
      {0, 5, TRect{}},  // zeros but the height
      {5, 0, Rect(1, 0, 3, 0)},
      {0, 0, Rect(0, 0, -1, -1)},
  };
  // Each case gets its own folder and window, so no state carries over between sizes.
  for (const auto &c : cases) {
    const std::string size = std::to_string(c.w) + " x " + std::to_string(c.h);
    SCOPED_TRACE(size);
    TTempDir dir;
    std::vector<unsigned char> bytes;
    // Writes the low count bytes of v, lowest first; for example, 2 over four bytes becomes 02 00
    // 00 00.
    auto put = [&bytes](std::uint64_t v, int count) {
      for (int i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    for (std::int32_t v :
         {c.w, c.h, c.window.Left, c.window.Right, c.window.Top, c.window.Bottom, std::int32_t{2}})
      put(static_cast<std::uint32_t>(v), 4);
    // bit_cast passes the double's IEEE bits through unchanged, so the reader sees exactly 3.0 and
    // 0.5.
    put(std::bit_cast<std::uint64_t>(3.0), 8);
    put(std::bit_cast<std::uint64_t>(0.5), 8);
    // 7 * 4 + 2 * 8 = 44.
    ASSERT_EQ(bytes.size(), 44u);
    WriteFileBytes(dir.File("empty.sd"), bytes);

    TWindowFixture w;
    const TRiSumImagesData &r = w.Host().FResSumImagesData;
    w.Dialogs->OpenAnswers.push_back(QString::fromStdString(dir.File("empty.sd")));
    w.Click("Button20");
    ASSERT_TRUE(w.Dialogs->Errors.isEmpty()) << w.Dialogs->Errors.join("\n").toStdString();
    // The load keeps the given sizes and window, even zeros and the inverted Rect(0, 0, -1, -1).
    EXPECT_EQ(r.FWidth, c.w);
    EXPECT_EQ(r.FHeight, c.h);
    EXPECT_EQ(r.FComparingWindow, c.window);
    EXPECT_EQ(w.Find<TPictureView>("ResultImage")->size(), QSize(c.w, c.h));
    EXPECT_EQ(w.Find<QLineEdit>("SumDataRightEdit")->text().toStdString(),
              std::to_string(c.window.Right));
    // ResqfEdit shows the stored sum over the image count, 3.0 / 2 = 1.5. The second double
    // appears unchanged in ResSmCoefEdit.
    EXPECT_EQ(w.Find<TLabeledEdit>("ResqfEdit")->text(), "1.5");
    EXPECT_EQ(w.Find<TLabeledEdit>("ResSmCoefEdit")->text(), "0.5");

    // Saved back, byte for byte.
    w.Dialogs->SaveAnswers.push_back(QString::fromStdString(dir.File("again.sd")));
    w.Click("Button19");
    // Equal bytes show that the record is saved with nothing added for the empty rows and with its
    // fields in the same order.
    EXPECT_EQ(ReadFileBytes(dir.File("again.sd")), bytes);

    // The brightness bars and their reset, "Update" and the copy of the shown picture.
    w.Find<QScrollBar>("ResWindZoomScroll")->setValue(40);
    w.Click("ResetResScrollsButton");
    for (const char *edit :
         {"SumDataLeftEdit", "SumDataRightEdit", "SumDataTopEdit", "SumDataBottomEdit"})
      w.Find<QLineEdit>(edit)->setText("0");
    w.Click("Button24");
    // Zeros in all four edits give Rect(0, 0, 0, 0), accepted even for a grid whose width or
    // height is zero.
    EXPECT_EQ(r.FComparingWindow, Rect(0, 0, 0, 0));
    // The result page is made current so that Button6 copies the result picture.
    w.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(KResultPicturePage);
    w.Click("Button6");
    ASSERT_TRUE(w.Dialogs->Errors.isEmpty()) << w.Dialogs->Errors.join("\n").toStdString();
    const QImage copied = QGuiApplication::clipboard()->image();
    // The product is zero whether one side or both are zero, so any empty clipboard image passes.
    EXPECT_EQ(copied.width() * copied.height(), 0);
    // A picture without pixels makes no JPEG file.
    w.Dialogs->SaveAnswers.push_back(QString::fromStdString(dir.File("shown.jpg")));
    // The JPEG save reports the size in its error and creates no file.
    w.Click("Button29");
    ASSERT_EQ(w.Dialogs->Errors.size(), 1);
    EXPECT_EQ(w.Dialogs->Errors[0].toStdString(),
              "Cannot write an empty picture (" + size + ") as JPEG");
    EXPECT_FALSE(std::filesystem::exists(dir.File("shown.jpg")));

    // Nothing to deblur: refused, the result and the grid as they were, the window idle.
    w.Find<TLabeledEdit>("ContStepEdit")->setText("1");
    // The error list still holds the JPEG error, so the refusal to deblur is its second entry.
    w.Click("Button21");
    ASSERT_EQ(w.Dialogs->Errors.size(), 2);
    EXPECT_EQ(w.Dialogs->Errors[1].toStdString(),
              "There is nothing to deblur: the sum data measures " + size + " pixels");
    // The refusal leaves size, image count and grid as loaded, marks the host stopped and leaves
    // no run in progress.
    EXPECT_EQ(r.FWidth, c.w);
    EXPECT_EQ(r.FHeight, c.h);
    EXPECT_EQ(r.FImagesCount, 2);
    EXPECT_EQ(w.Find<TOriginGrid>("OriginGrid1")->GetMaxFilledRowNum(), 0);
    EXPECT_TRUE(w.Host().FStopped);
    EXPECT_FALSE(w.Form->RunInProgress());
  }
}

// A stored filter pairs descriptions with masks separated by semicolons or commas. In the Qt form
// the masks go in parentheses separated by spaces, "*.*" becomes "*", a bare ".sd" becomes "*.sd",
// and an entry's own parentheses appear only once.
TEST(DialogFilters, StoredFiltersBecomeQtNameFilters) {
  const struct {
    QString Stored;
    QStringList Qt;
  } cases[] = {
      {"Bitmap (*.bmp)|*.bmp", {"Bitmap (*.bmp)"}},
      {"Mjpeg files (*.mjpg,*.mjpeg)|*.mjpg;*.mjpeg", {"Mjpeg files (*.mjpg *.mjpeg)"}},
      {"*.*", {"*"}},
      {"Media files|*.avi; *.mp4; *.mpg; *.flv; *.mkv|Any files|*.*",
       {"Media files (*.avi *.mp4 *.mpg *.flv *.mkv)", "Any files (*)"}},
      {"\"sd\"|.sd", {"\"sd\" (*.sd)"}},
      {"", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ConvertDialogFilter(c.Stored), c.Qt) << c.Stored.toStdString();
}

// A Qt "*.*" mask needs a dot in the name, so the conversion to "*" is what lets "clip" be listed.
TEST(DialogFilters, AnyFilesListsNamesWithoutADot) {
  TTempDir dir;
  for (const char *name : {"clip", "clip.avi", "notes.txt"}) WriteFileText(dir.File(name), "x");
  for (const QString stored : {"*.*", "Media files|*.avi; *.mp4|Any files|*.*"}) {
    // The masks a Qt file dialog lists with: those in the entry's last parentheses, or
    // the whole entry.
    QString entry = ConvertDialogFilter(stored).last();
    // Only the masks in the last parentheses are used: "Any files (*)" gives "*". The bare "*" has
    // no parentheses and is used whole.
    const qsizetype open = entry.lastIndexOf('(');
    if (entry.endsWith(')') && open >= 0) entry = entry.mid(open + 1).chopped(1);
    const QStringList listed = QDir(QString::fromStdString(dir.Path().string()))
                                   .entryList(entry.split(' '), QDir::Files, QDir::Name);
    // Sorted by name, all three files appear, including the one without a dot.
    EXPECT_EQ(listed.join(' ').toStdString(), "clip clip.avi notes.txt") << stored.toStdString();
  }
}

}  // namespace
