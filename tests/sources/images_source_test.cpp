#include "images_source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bitmap_files_source.h"
#include "bitmap_store_source.h"
#include "jpeg_decoder.h"
#include "jpeg_fixture.h"
#include "kernel_mode.h"
#include "mjpeg_source.h"
#include "single_picture_sources.h"
#include "test_support.h"

namespace {

// A BMP file of one colour (0xRRGGBB) written by Qt, independent of our own writer.
void WriteSolidBmp(const std::string &path, int w, int h, unsigned rgb) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor::fromRgb(rgb));
  ASSERT_TRUE(img.save(QString::fromStdString(path), "BMP")) << path;
}

IntColor ColourOf(const TBitmap32 &b, int x = 0, int y = 0) { return b.fRows[y][x] & 0xFFFFFFu; }

void ExpectSolid(const TBitmap32 &b, int w, int h, unsigned rgb) {
  ASSERT_EQ(b.FWidth, w);
  ASSERT_EQ(b.FHeight, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(ColourOf(b, x, y), rgb) << x << "," << y;
}

TEST(ImageSourceFactory, MakesOneClassPerKindAndNothingOutsideTheKinds) {
  auto check = [](TImSourceType kind, auto *typed) {
    auto s = CreateImageSource(kind);
    ASSERT_TRUE(s) << int(kind);
    EXPECT_TRUE(dynamic_cast<decltype(typed)>(s.get())) << int(kind);
    EXPECT_EQ(s->FCurFramePos, 0);
    EXPECT_EQ(s->FBitmapWidth, 0);
    EXPECT_EQ(s->FBitmapHeight, 0);
    EXPECT_FALSE(s->FUseWorkRect);
    EXPECT_EQ(s->FFileName, "");
  };
  check(isSimpleBitmapArray, static_cast<TMMPSimpleBitmapStoreImagesSource *>(nullptr));
  check(ismJpegFile, static_cast<TMMPMJpegImagesSource *>(nullptr));
  check(isMultBitmapFiles, static_cast<TMMPMultipleBitmapFilesSource *>(nullptr));
  check(isSingleJpg, static_cast<TMMPSingleJpegImagesSource *>(nullptr));
  check(isSingleBmp, static_cast<TMMPSingleBmpImagesSource *>(nullptr));
  EXPECT_EQ(int(isVideoFile), 5);
  for (int bad : {6, 7, 255}) EXPECT_FALSE(CreateImageSource(static_cast<TImSourceType>(bad)));
}

class FolderSource : public testing::Test {
 protected:
  void SetUp() override {
    WriteSolidBmp(FDir.File("frame10.bmp"), 5, 4, 0x102030);
    WriteSolidBmp(FDir.File("frame2.bmp"), 3, 2, 0x405060);
    WriteFileText(FDir.File("notes.txt"), "not a frame");
    std::filesystem::create_directory(FDir.Path() / "sub");
    WriteSolidBmp(FDir.File("sub/frame1.bmp"), 2, 2, 0x708090);
    FSource.FFileName = FDir.File("frame10.bmp");  // the chosen file only names the folder
    FSource.Init();
  }
  TTempDir FDir;
  TMMPMultipleBitmapFilesSource FSource;
};

TEST_F(FolderSource, HandsOutTheBmpFilesInListingOrderAtTheirOwnSizes) {
  ASSERT_EQ(FSource.FFileNames.size(), 2u);
  EXPECT_EQ(FSource.fFileTemplate, FDir.File("frame10.bmp"));
  auto a = FSource.GetNextBitmap();
  ASSERT_TRUE(a);
  ExpectSolid(*a, 3, 2, 0x405060);  // frame2 before frame10
  auto b = FSource.GetNextBitmap();
  ASSERT_TRUE(b);
  ExpectSolid(*b, 5, 4, 0x102030);
  EXPECT_EQ(FSource.FCurFramePos, 2);
  EXPECT_FALSE(FSource.GetNextBitmap());
  EXPECT_EQ(FSource.FCurFramePos, 2);
  EXPECT_EQ(FSource.FBitmapWidth, 0);  // no size is recorded or checked
  FSource.SetStartFramePosition();
  auto again = FSource.GetNextBitmap();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->FWidth, 3);
}

TEST_F(FolderSource, GoToFrameNumAndNoStepReads) {
  struct TCase {
    int target, pos, width;  // width of the next frame, 0 for none
  };
  for (const TCase &c :
       {TCase{0, 0, 3}, TCase{-1, 0, 3}, TCase{1, 1, 5}, TCase{2, 2, 0}, TCase{7, 2, 0}}) {
    SCOPED_TRACE(c.target);
    FSource.GoToFrameNum(c.target);
    EXPECT_EQ(FSource.FCurFramePos, c.pos);
    auto peek = FSource.GetNextBitmap_nostep();
    EXPECT_EQ(FSource.FCurFramePos, c.pos);
    EXPECT_EQ(peek ? peek->FWidth : 0, c.width);
    auto next = FSource.GetNextBitmap();
    EXPECT_EQ(next ? next->FWidth : 0, c.width);
  }
}

TEST_F(FolderSource, UnreadableFileRaisesAndIsTriedAgain) {
  WriteFileText(FDir.File("frame5.bmp"), "this is text, not a bitmap");
  FSource.Init();
  ASSERT_EQ(FSource.FFileNames.size(), 3u);
  EXPECT_TRUE(FSource.GetNextBitmap());  // frame2
  EXPECT_THROW(FSource.GetNextBitmap(), EKorviError);
  EXPECT_EQ(FSource.FCurFramePos, 1);
  EXPECT_THROW(FSource.GetNextBitmap(), EKorviError);
  EXPECT_EQ(FSource.FCurFramePos, 1);
}

TEST(FolderSourceErrors, AFileThatFailsIsNamed) {
  // Among hundreds of files, "Bitmap image is not valid" alone left the user to search.
  // A file replaced by a FIFO after the listing is refused at once, not waited on.
  TTempDir dir;
  for (int i = 1; i <= 6; ++i) WriteSolidBmp(dir.File("f" + std::to_string(i) + ".bmp"), 2, 2, 0);
  TMMPMultipleBitmapFilesSource source;
  source.FFileName = dir.File("f1.bmp");
  source.Init();
  ASSERT_EQ(source.FFileNames.size(), 6u);
  WriteFileText(dir.File("f3.bmp"), "this is text, not a bitmap");
  std::filesystem::remove(dir.File("f5.bmp"));
  ASSERT_EQ(mkfifo(dir.File("f5.bmp").c_str(), 0600), 0);
  const std::string expected[] = {
      "",
      "",
      "The BMP file \"" + dir.File("f3.bmp") + "\": Bitmap image is not valid",
      "",
      "Cannot open file \"" + dir.File("f5.bmp") + "\". It is a FIFO, not a regular file",
      "",
  };
  for (const std::string &message : expected) {
    std::string error;
    EXPECT_TRUE(ReturnsWithoutAWriter(dir.File("f5.bmp"), [&] {
      try {
        EXPECT_TRUE(source.GetNextBitmap());
      } catch (const EKorviError &e) {
        error = e.what();
        ++source.FCurFramePos;  // go on with the next file
      }
    })) << "waited for a writer";
    EXPECT_EQ(error, message);
  }
}

TEST(FolderSourceEdges, EmptyFolderAndNoInitGiveNoFrames) {
  TTempDir dir;
  TMMPMultipleBitmapFilesSource never;
  EXPECT_FALSE(never.GetNextBitmap());
  TMMPMultipleBitmapFilesSource empty;
  empty.FFileName = dir.File("whatever.bmp");
  empty.Init();
  EXPECT_FALSE(empty.GetNextBitmap());
  EXPECT_FALSE(empty.GetNextBitmap_nostep());
  EXPECT_EQ(empty.FCurFramePos, 0);
}

// A frame whose every pixel tells which file it came from and where it lies.
unsigned PatternColour(int index, int x, int y) {
  return (unsigned((index * 37 + x * 3 + y * 5) & 0xFF) << 16) | (unsigned(index & 0xFF) << 8) |
         unsigned((x ^ y) & 0xFF);
}

void WritePatternBmp(const std::string &path, int index, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, PatternColour(index, x, y));
  // Written under another name and renamed over, as saving programs do: the file is
  // then never seen half-written.
  const std::string temp = path + ".tmp";
  ASSERT_TRUE(img.save(QString::fromStdString(temp), "BMP")) << path;
  std::filesystem::rename(temp, path);
}

// Which pattern the frame carries: the index of the file it came from, or -3 when it is
// not a whole pattern frame of the expected size.
int PatternIndex(const TBitmap32 &b, int w, int h) {
  if (b.FWidth != w || b.FHeight != h) return -3;
  const int index = int((b.fRows[0][0] >> 8) & 0xFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (ColourOf(b, x, y) != PatternColour(index, x, y)) return -3;
  return index;
}

// Reading ahead runs on threads of the source's own; these compare it with reading
// each file when it is asked for (the plain reading mode).
class FolderReadAhead : public testing::Test {
 protected:
  static constexpr int KFiles = 14;
  // Most frames are 24 x 16; one is larger than the frames before it (never read ahead)
  // and one smaller.
  static int Width(int i) { return i == 5 ? 40 : i == 9 ? 8 : 24; }
  static int Height(int i) { return i == 5 ? 30 : i == 9 ? 6 : 16; }
  static std::string Name(int i) {
    return "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bmp";
  }

  void SetUp() override {
    for (int i = 0; i < KFiles; ++i) WritePatternBmp(FDir.File(Name(i)), i, Width(i), Height(i));
  }
  void Open(TMMPMultipleBitmapFilesSource &source) {
    source.FFileName = FDir.File(Name(0));
    source.Init();
    ASSERT_EQ(source.FFileNames.size(), std::size_t(KFiles));
  }
  // What the next request gives: the frame's file index, -1 for no frame, or the error.
  std::string Next(TMMPMultipleBitmapFilesSource &source, bool step = true) {
    try {
      const std::int32_t pos = source.FCurFramePos;
      auto b = step ? source.GetNextBitmap() : source.GetNextBitmap_nostep();
      if (!b) return "-1";
      return std::to_string(PatternIndex(*b, Width(pos), Height(pos)));
    } catch (const EKorviError &e) {
      return std::string("error at ") + std::to_string(source.FCurFramePos) + ": " + e.what();
    }
  }

  TTempDir FDir;
};

TEST_F(FolderReadAhead, HandsOutThePlainReadingsFramesUnderEveryWayOfMoving) {
  // A run's passes, a range that starts inside the folder, seeks back and forth, peeks
  // and reading past the end; each line notes the position after it.
  const auto script = [this](TMMPMultipleBitmapFilesSource &source) {
    std::vector<std::string> seen;
    const auto note = [&](const std::string &what) {
      seen.push_back(what + " @" + std::to_string(source.FCurFramePos));
    };
    for (int pass = 0; pass < 2; ++pass) {
      source.SetStartFramePosition();
      note(Next(source, false));
      for (int i = 0; i <= KFiles; ++i) note(Next(source));
    }
    for (int target : {7, 2, 12, 0, 13, 9}) {
      source.GoToFrameNum(target);
      note(Next(source, false));
      for (int i = 0; i < 3; ++i) note(Next(source));
    }
    source.SetStartFramePosition();
    note(Next(source));
    return seen;
  };
  std::vector<std::string> expected;
  {
    const TInputReadModeScope scope(TInputReadMode::Plain);
    TMMPMultipleBitmapFilesSource plain;
    Open(plain);
    expected = script(plain);
  }
  ASSERT_EQ(expected.size(), 2u * (KFiles + 2) + 6u * 4 + 1);
  EXPECT_EQ(expected[0], "0 @0");
  EXPECT_EQ(expected[KFiles], "13 @14");
  EXPECT_EQ(expected[KFiles + 1], "-1 @14");
  for (const std::string &line : expected) EXPECT_EQ(line.find("-3"), std::string::npos) << line;
  for (int round = 0; round < 3; ++round) {
    TMMPMultipleBitmapFilesSource ahead;
    Open(ahead);
    EXPECT_EQ(script(ahead), expected) << "round " << round;
  }
}

TEST_F(FolderReadAhead, ADamagedFileRaisesItsOwnErrorAtItsOwnFrame) {
  // The damage is there from the start, or comes after the files around it may have been
  // read ahead (the file replaced by another); a good picture replaced by another must
  // come out as the new one, also when it is written into the same file with the same
  // size and its modification time set back (as cp -p and touch -r leave it). Each case:
  // the file, what it becomes, and when.
  enum TWhen { KBefore, KAfterFrame3 };
  struct TCase {
    const char *what;
    int file;
    TWhen when;
    std::function<void(const std::string &)> damage;
    std::string expected;  // the line for the damaged file; empty: the frames as written
  };
  const std::string notbmp = "this is text, not a bitmap";
  const auto text = [&](const std::string &path) {
    WriteFileText(path + ".tmp", notbmp);
    std::filesystem::rename(path + ".tmp", path);
  };
  const auto cut = [&](const std::string &path) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
  };
  const auto fifo = [&](const std::string &path) {
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  };
  const auto other = [&](const std::string &path) { WritePatternBmp(path, 77, 24, 16); };
  const auto inplace = [&](const std::string &path) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    WritePatternBmp(path + ".new", 77, 24, 16);
    const std::vector<unsigned char> bytes = ReadFileBytes(path + ".new");
    ASSERT_EQ(bytes.size(), std::uintmax_t(before.st_size));
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);  // not emptied
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    f.close();
    ASSERT_TRUE(f);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  };
  const auto chmod = [&](const std::string &path) { ASSERT_EQ(::chmod(path.c_str(), 0400), 0); };
  const std::string bad = "The BMP file \"" + FDir.File(Name(6)) + "\": Bitmap image is not valid";
  const std::vector<TCase> cases = {
      {"text", 6, KBefore, text, "error at 6: " + bad},
      {"cut short", 6, KBefore, cut, "error at 6: " + bad},
      {"a FIFO", 6, KBefore, fifo,
       "error at 6: Cannot open file \"" + FDir.File(Name(6)) +
           "\". It is a FIFO, not a regular file"},
      {"text after reading ahead", 6, KAfterFrame3, text, "error at 6: " + bad},
      {"another picture after reading ahead", 6, KAfterFrame3, other, "77"},
      {"another picture written in place after reading ahead, its time set back", 6, KAfterFrame3,
       inplace, "77"},
      {"its permissions changed after reading ahead", 6, KAfterFrame3, chmod, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines[2];
    for (TInputReadMode mode : {TInputReadMode::Plain, TInputReadMode::Threaded}) {
      SetUp();  // every file as written
      const TInputReadModeScope scope(mode);
      TMMPMultipleBitmapFilesSource source;
      Open(source);
      if (c.when == KBefore) c.damage(FDir.File(Name(c.file)));
      std::vector<std::string> &seen = lines[mode == TInputReadMode::Plain ? 0 : 1];
      EXPECT_TRUE(ReturnsWithoutAWriter(FDir.File(Name(c.file)), [&] {
        for (int i = 0; i <= KFiles + 1; ++i) {
          std::string line = Next(source);
          if (c.when == KAfterFrame3 && i == 3) {
            // Frames 4 to 7 are being read ahead by now, most likely done.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            c.damage(FDir.File(Name(c.file)));
          }
          if (line.rfind("error", 0) == 0) {
            // The position stays on the file, which is tried again; then the run goes on.
            line += " | " + Next(source);
            ++source.FCurFramePos;
          }
          seen.push_back(line);
        }
      })) << "waited for a writer";
    }
    EXPECT_EQ(lines[1], lines[0]);
    ASSERT_EQ(lines[0].size(), std::size_t(KFiles + 2));
    for (int i = 0; i < KFiles; ++i) {
      if (i == c.file && c.expected == "77")
        EXPECT_EQ(lines[0][i], "77");
      else if (i == c.file && !c.expected.empty())
        EXPECT_EQ(lines[0][i], c.expected + " | " + c.expected);
      else
        EXPECT_EQ(lines[0][i], std::to_string(i));
    }
    EXPECT_EQ(lines[0][KFiles], "-1");
  }
}

TEST_F(FolderReadAhead, GoesAwayOrStartsAgainWhileReadingAhead) {
  // Files still being read when the source goes, lists anew or changes its reading mode:
  // nothing is left running on what went, and what comes next is the right frame.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto source = std::make_unique<TMMPMultipleBitmapFilesSource>();
    Open(*source);
    EXPECT_EQ(Next(*source), "0");
    if (round % 4 == 1) {
      Open(*source);  // the folder listed again
      EXPECT_EQ(Next(*source), "0");
      EXPECT_EQ(Next(*source), "1");
    } else if (round % 4 == 2) {
      source->GoToFrameNum(3);
      const TInputReadModeScope scope(TInputReadMode::Plain);
      EXPECT_EQ(Next(*source), "3");
    } else if (round % 4 == 3) {
      source->SetStartFramePosition();
      EXPECT_EQ(Next(*source), "0");
      EXPECT_EQ(Next(*source), "1");
    }
    source.reset();
  }
}

TEST(FolderReadAheadMemory, OnlyFilesOfTheFrameBeforesSizeAreReadAhead) {
  // The run's budget counts the pictures held ahead at the run's frame size, and a run
  // refuses a frame of another size before it is read; so a file whose headers declare
  // another size is not decoded ahead, even one of no more pixels (a turned picture was).
  // Files of the same size are.
  if (const TPeakMemoryGrowth probe; !probe.Unmeasurable().empty())
    GTEST_SKIP() << probe.Unmeasurable();
  struct TCase {
    const char *name;
    std::int32_t w, h;  // the first file's; pictures of one size each (the freed ones are
                        // kept for the next request of their size)
    bool turned;        // the next files' size
  };
  const TInputReadModeScope threaded(TInputReadMode::Threaded);
  for (const TCase &c : {TCase{"the next files turned", 4096, 1024, true},
                         TCase{"the next files of the same size", 2048, 1024, false}}) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    WriteSparseBmp(dir.File("f0.bmp"), c.w, c.h, 1);
    for (int i = 1; i <= 4; ++i)
      WriteSparseBmp(dir.File("f" + std::to_string(i) + ".bmp"), c.turned ? c.h : c.w,
                     c.turned ? c.w : c.h, 1);
    const std::int64_t picture = std::int64_t(c.w) * c.h * 4;
    std::unique_ptr<TBitmap32> first;
    const TPeakMemoryGrowth growth;
    {
      TMMPMultipleBitmapFilesSource source;
      source.FFileName = dir.File("f0.bmp");
      source.Init();
      first = source.GetNextBitmap();
    }  // the source goes once what it was reading ahead is read
    const std::int64_t took = growth.Bytes();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->FWidth, c.w);
    if (c.turned)
      EXPECT_LT(took, picture * 3 / 2);
    else
      EXPECT_GT(took, picture * 3);
  }
}

// Both single-picture sources: equal copies on every request, no end, no movement.
template <class TSource>
void CheckSinglePicture(TSource &source, int w, int h, unsigned rgb) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      auto b = source.GetNextBitmap();
      ASSERT_TRUE(b);
      ExpectSolid(*b, w, h, rgb);
    }
    source.GoToFrameNum(5);
    EXPECT_EQ(source.FCurFramePos, 0);
    auto peek = source.GetNextBitmap_nostep();
    ASSERT_TRUE(peek);
    ExpectSolid(*peek, w, h, rgb);
    source.SetStartFramePosition();
    EXPECT_EQ(source.FCurFramePos, 0);
  }
}

TEST(SinglePictureSources, JpegGivesTheSamePictureForever) {
  TTempDir dir;
  WriteFileBytes(dir.File("one.jpg"), EncodeSolidRgbJpeg(12, 8, 90, 90, 90));
  TMMPSingleJpegImagesSource source;
  // Before a picture is loaded every request gives an empty bitmap.
  auto empty = source.GetNextBitmap();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->FWidth, 0);
  EXPECT_EQ(empty->FHeight, 0);

  source.FFileName = dir.File("one.jpg");
  source.Init();
  CheckSinglePicture(source, 12, 8, 0x5A5A5A);
  EXPECT_EQ(PixelByte(source.GetNextBitmap()->fRows[0][0], 3), 0);

  // A file that does not load raises its error and keeps the picture held.
  WriteFileText(dir.File("text.jpg"), "plain text");
  WriteFileBytes(dir.File("cmyk.jpg"), EncodeJpeg(8, 8, 4, [](int, int, std::uint8_t *c) {
                   c[0] = c[1] = c[2] = c[3] = 1;
                 }));
  for (const char *bad : {"missing.jpg", "text.jpg", "cmyk.jpg"}) {
    source.FFileName = dir.File(bad);
    EXPECT_THROW(source.Init(), EKorviError) << bad;
    ExpectSolid(*source.GetNextBitmap(), 12, 8, 0x5A5A5A);
  }
}

TEST(SinglePictureSources, BmpGivesTheSamePictureForever) {
  TTempDir dir;
  WriteSolidBmp(dir.File("one.bmp"), 7, 5, 0xC08040);
  TMMPSingleBmpImagesSource source;
  auto empty = source.GetNextBitmap();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->FWidth, 0);

  source.FFileName = dir.File("one.bmp");
  source.Init();
  CheckSinglePicture(source, 7, 5, 0xC08040);

  WriteFileText(dir.File("text.bmp"), "plain text");
  for (const char *bad : {"missing.bmp", "text.bmp"}) {
    source.FFileName = dir.File(bad);
    EXPECT_THROW(source.Init(), EKorviError) << bad;
    ExpectSolid(*source.GetNextBitmap(), 7, 5, 0xC08040);
  }
}

TEST(SinglePictureSources, ErrorsNameTheFileOnce) {
  // The decoders' messages say what is wrong, not in which file.
  TTempDir dir;
  WriteFileText(dir.File("text.jpg"), "plain text");
  WriteFileBytes(dir.File("cmyk.jpg"), EncodeJpeg(8, 8, 4, [](int, int, std::uint8_t *c) {
                   c[0] = c[1] = c[2] = c[3] = 1;
                 }));
  WriteFileText(dir.File("text.bmp"), "plain text");
  const struct {
    TImSourceType kind;
    std::string name, message;
    bool jpegerror;
  } cases[] = {
      {isSingleJpg, "text.jpg", "The JPEG file \"%\": Not a JPEG file: starts with 0x70 0x6c",
       true},
      {isSingleJpg, "cmyk.jpg", "The JPEG file \"%\": CMYK JPEG pictures are not supported", true},
      {isSingleJpg, "missing.jpg", "Cannot open file \"%\". No such file or directory", false},
      {isSingleBmp, "text.bmp", "The BMP file \"%\": Bitmap image is not valid", false},
      {isSingleBmp, "missing.bmp", "Cannot open file \"%\". No such file or directory", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TMMPImagesSource> source = CreateImageSource(c.kind);
    source->FFileName = dir.File(c.name);
    std::string expected = c.message;
    expected.replace(expected.find('%'), 1, source->FFileName);
    try {
      source->Init();
      ADD_FAILURE() << "accepted";
    } catch (const EJpegError &e) {
      EXPECT_TRUE(c.jpegerror);
      EXPECT_EQ(std::string(e.what()), expected);
    } catch (const EKorviError &e) {
      EXPECT_FALSE(c.jpegerror);
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

std::unique_ptr<TBitmap32> Solid(int w, int h, IntColor c) {
  auto b = std::make_unique<TBitmap32>();
  b->SetSize(w, h);
  b->FillAll(c);
  return b;
}

TEST(BitmapStore, StoresCopiesAndHandsOutCopies) {
  TMMPSimpleBitmapStoreImagesSource store;
  auto mine = Solid(4, 3, 0x00112233);
  store.AddBitmap(*mine);
  mine->FillAll(0x00FFFFFF);  // the stored frame is a copy
  store.AddBitmap(*Solid(2, 2, 0x00445566));
  store.Init();

  auto a = store.GetNextBitmap();
  ASSERT_TRUE(a);
  ExpectSolid(*a, 4, 3, 0x112233);
  a->FillAll(0);  // and so is every frame handed out
  auto b = store.GetNextBitmap();
  ASSERT_TRUE(b);
  ExpectSolid(*b, 2, 2, 0x445566);
  EXPECT_FALSE(store.GetNextBitmap());
  EXPECT_EQ(store.FCurFramePos, 2);

  store.GoToFrameNum(1);
  auto peek = store.GetNextBitmap_nostep();
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->FWidth, 2);
  EXPECT_EQ(store.FCurFramePos, 1);
  store.SetStartFramePosition();
  ExpectSolid(*store.GetNextBitmap(), 4, 3, 0x112233);

  const std::size_t capacity = store.FBitmaps.capacity();
  store.Clear_KeepMem();
  EXPECT_TRUE(store.FBitmaps.empty());
  EXPECT_EQ(store.FBitmaps.capacity(), capacity);
  EXPECT_EQ(store.FCurFramePos, 0);
  EXPECT_FALSE(store.GetNextBitmap());
  store.AddBitmap(*Solid(1, 1, 0x00010203));
  ExpectSolid(*store.GetNextBitmap(), 1, 1, 0x010203);
}

TEST(BitmapStore, SavesNumberedBmpFilesAfterTheTemplate) {
  TTempDir dir;
  TMMPSimpleBitmapStoreImagesSource store;
  for (int i = 0; i < 12; ++i) store.AddBitmap(*Solid(2 + i, 3, 0x00010101u * i));

  struct TCase {
    const char *templ;
    std::vector<std::string> expected;  // every file written
  };
  const TCase cases[] = {
      {"shot.bmp", {}},
      {"shot7.bmp",
       {"shot0.bmp", "shot1.bmp", "shot2.bmp", "shot3.bmp", "shot4.bmp", "shot5.bmp", "shot6.bmp",
        "shot7.bmp", "shot8.bmp", "shot9.bmp", "shot10.bmp", "shot11.bmp"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.templ);
    TTempDir out;
    store.SaveAllToSetOfBMPFiles(out.File(c.templ));
    std::vector<std::string> written;
    for (const auto &e : std::filesystem::directory_iterator(out.Path()))
      written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
  }

  // A run of two digits pads to two digits; each file holds its own frame.
  TMMPSimpleBitmapStoreImagesSource three;
  for (int i = 0; i < 3; ++i) three.AddBitmap(*Solid(5 + i, 2, 0x00203040u + i));
  three.SaveAllToSetOfBMPFiles(dir.File("shot07.bmp"));
  for (int i = 0; i < 3; ++i) {
    const std::string name = dir.File("shot0" + std::to_string(i) + ".bmp");
    QImage img(QString::fromStdString(name));
    ASSERT_FALSE(img.isNull()) << name;
    EXPECT_EQ(img.width(), 5 + i);
    EXPECT_EQ(img.pixel(1, 1) & 0xFFFFFFu, 0x203040u + i);
  }
}

}  // namespace
