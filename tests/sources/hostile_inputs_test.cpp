// Inputs made to cost as much as possible: pictures that declare far more pixels than
// their bytes hold, files that are no regular files, and damaged pieces in the middle of
// a file. Each is refused at once with a message that names it, before anything large
// is allocated; real pictures of every size still load.

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "images_source.h"
#include "jpeg_decoder.h"
#include "jpeg_fixture.h"
#include "korvi_error.h"
#include "mjpeg_source.h"
#include "single_picture_sources.h"
#include "test_support.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// The picture's bytes up to the end of its (first) scan header: tables and frame header,
// no entropy data; libjpeg fills the whole picture from such a file.
TBytes HeaderOnly(const TBytes &jpeg) {
  for (std::size_t i = 2; i + 3 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
      return TBytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(
                                                     i + 2 + (jpeg[i + 2] << 8) + jpeg[i + 3]));
  ADD_FAILURE() << "no scan header";
  return jpeg;
}

// The same bytes with the frame header (baseline or progressive) claiming another size.
TBytes Claiming(TBytes bytes, int width, int height) {
  for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(height);
      bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

TBytes Pattern(int w, int h, bool progressive = false) {
  return EncodeJpeg(
      w, h, 3,
      [](int x, int y, std::uint8_t *c) {
        c[0] = static_cast<std::uint8_t>(x * 3);
        c[1] = static_cast<std::uint8_t>(y * 5);
        c[2] = static_cast<std::uint8_t>(x ^ y);
      },
      90, {}, progressive);
}

TBytes FirstBytes(TBytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

// The peak resident memory of this process so far, in bytes.
std::int64_t PeakRss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

std::string DeclaredText(int w, int h, std::size_t bytes) {
  return "JPEG picture declares " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels, far more than its " + std::to_string(bytes) + " bytes can hold";
}

}  // namespace

TEST(HostileJpeg, ASizeTheBytesCannotHoldIsRefusedBeforeThePictureIsMade) {
  // A header of some hundred bytes claiming a picture just within the absolute bounds:
  // accepted, it took 92 s and 14.7 GB in a run; a cut progressive picture and a tall
  // picture were refused only after a 0.5 GB bitmap had been cleared.
  struct TCase {
    const char *name;
    TBytes bytes;
    int width, height;
  };
  const TCase cases[] = {
      {"header only", HeaderOnly(EncodeSolidRgbJpeg(16, 16, 9, 9, 9)), 11585, 11585},
      {"cut baseline, tall",
       FirstBytes(EncodeSolidGreyJpeg(64, 64, 50),
                  HeaderOnly(EncodeSolidGreyJpeg(64, 64, 50)).size() + 8),
       1760, 65287},
      {"cut progressive", HeaderOnly(Pattern(16, 16, true)), 13568, 9240},
      {"grey header", HeaderOnly(EncodeSolidGreyJpeg(8, 8, 50)), 1000, 1000},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    const TBytes bytes = Claiming(c.bytes, c.width, c.height);
    ASSERT_LT(bytes.size(), 1000u);
    const std::int64_t before = PeakRss();
    try {
      DecodeJpegFromMemory(bytes.data(), bytes.size());
      ADD_FAILURE() << "accepted";
    } catch (const EJpegError &e) {
      EXPECT_EQ(std::string(e.what()), DeclaredText(c.width, c.height, bytes.size()));
    }
    // Nothing near the picture's size (0.2 to 0.5 GB) was ever resident.
    EXPECT_LT(PeakRss() - before, std::int64_t(64) << 20);
  }
}

TEST(HostileJpeg, RealPicturesOfEverySizeStillLoad) {
  // Flat pictures pack the most pixels per byte: two bits per 8 x 8 block at least.
  struct TCase {
    const char *name;
    TBytes bytes;
    int width, height;
  };
  const TCase cases[] = {
      {"flat grey 2048 x 2048", EncodeSolidGreyJpeg(2048, 2048, 77), 2048, 2048},
      {"flat colour 1920 x 1080", EncodeSolidRgbJpeg(1920, 1080, 10, 200, 30), 1920, 1080},
      {"flat progressive 1280 x 720",
       EncodeJpeg(
           1280, 720, 3, [](int, int, std::uint8_t *c) { c[0] = c[1] = c[2] = 128; }, 75, {}, true),
       1280, 720},
      {"pattern 640 x 480", Pattern(640, 480), 640, 480},
      {"one pixel", EncodeSolidRgbJpeg(1, 1, 1, 2, 3), 1, 1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.name << ", " << c.bytes.size() << " bytes, "
                 << double(c.width) * c.height / c.bytes.size() << " pixels per byte");
    std::unique_ptr<TBitmap32> bmp;
    ASSERT_NO_THROW(bmp = DecodeJpegFromMemory(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(bmp->FWidth, c.width);
    EXPECT_EQ(bmp->FHeight, c.height);
  }
  // A cut picture of a plausible size still decodes, the missing part filled.
  TBytes cut = Pattern(256, 256);
  cut.resize(cut.size() / 2);
  std::unique_ptr<TBitmap32> bmp;
  ASSERT_NO_THROW(bmp = DecodeJpegFromMemory(cut.data(), cut.size()));
  EXPECT_EQ(bmp->FWidth, 256);
  EXPECT_EQ(bmp->FHeight, 256);
  // So does a header with a modest claim.
  const TBytes header = Claiming(HeaderOnly(EncodeSolidRgbJpeg(16, 16, 9, 9, 9)), 320, 240);
  ASSERT_NO_THROW(bmp = DecodeJpegFromMemory(header.data(), header.size()));
  EXPECT_EQ(bmp->FWidth, 320);
}

TEST(HostileJpeg, AnMJpegFileOfHugeHeadersFailsAtItsFirstFrame) {
  // Three header-only pieces (1968 bytes): accepted, the run took 131 s and 15.7 GB.
  TTempDir dir;
  const TBytes piece = Claiming(HeaderOnly(EncodeSolidRgbJpeg(16, 16, 9, 9, 9)), 11585, 11585);
  TBytes file;
  for (int i = 0; i < 3; ++i) {
    AppendBytes(file, piece);
    AppendBytes(file, {0xFF, 0xD9});
  }
  WriteFileBytes(dir.File("huge.mjpg"), file);
  TMMPMJpegImagesSource source;
  source.FFileName = dir.File("huge.mjpg");
  const std::int64_t before = PeakRss();
  try {
    source.Init();
    ADD_FAILURE() << "accepted";
  } catch (const EJpegError &e) {
    EXPECT_EQ(std::string(e.what()), "Frame 1 of the MJPEG file \"" + dir.File("huge.mjpg") +
                                         "\": " + DeclaredText(11585, 11585, piece.size() + 2));
  }
  for (int i = 2; i <= 3; ++i) {
    try {
      source.GetNextBitmap();
      ADD_FAILURE() << "accepted";
    } catch (const EJpegError &e) {
      EXPECT_EQ(std::string(e.what()).rfind("Frame 1 of", 0), 0u) << e.what();  // none handed out
    }
  }
  EXPECT_EQ(source.GetNextBitmap(), nullptr);
  EXPECT_LT(PeakRss() - before, std::int64_t(64) << 20);
}

TEST(HostileFiles, PicturesAndMJpegFilesMustBeRegularFiles) {
  // /dev/zero or a FIFO was read without end (1 GB more every 2 s); a FIFO without a
  // writer must not block either.
  TTempDir dir;
  const std::string fifo = dir.File("pipe.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct TCase {
    std::string path;
    std::string kind;
  };
  const TCase cases[] = {
      {"/dev/zero", "a character device"},
      {fifo, "a FIFO"},
      {dir.Path(), "a folder"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.path);
    const std::string expected =
        "Cannot open file \"" + c.path + "\". It is " + c.kind + ", not a regular file";
    for (TImSourceType kind : {isSingleJpg, isSingleBmp, ismJpegFile}) {
      SCOPED_TRACE(static_cast<int>(kind));
      std::unique_ptr<TMMPImagesSource> source = CreateImageSource(kind);
      source->FFileName = c.path;
      EXPECT_TRUE(ReturnsWithoutAWriter(fifo, [&] {
        try {
          source->Init();
          ADD_FAILURE() << "accepted";
        } catch (const EKorviError &e) {
          EXPECT_EQ(std::string(e.what()), expected);
        }
      })) << "waited for a writer";
    }
    EXPECT_TRUE(ReturnsWithoutAWriter(fifo, [&] {
      try {
        ReadWholeFile(c.path);
        ADD_FAILURE() << "accepted";
      } catch (const EKorviError &e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    })) << "waited for a writer";
  }
}

TEST(HostileFiles, ADamagedMJpegPieceIsNamedByItsFrame) {
  // One damaged piece ends a run; the message tells which frame, so that a frame range
  // can leave it out.
  TTempDir dir;
  const std::string file = dir.File("movie.mjpg");
  const TBytes good = EncodeSolidRgbJpeg(16, 16, 10, 10, 10);
  TBytes damaged(good.begin(), good.begin() + 30);
  AppendBytes(damaged, {0xFF, 0xD9});
  TBytes all;
  for (const TBytes *p : std::vector<const TBytes *>{&good, &good, &damaged, &good})
    AppendBytes(all, *p);
  WriteFileBytes(file, all);
  TMMPMJpegImagesSource source;
  source.FFileName = file;
  source.Init();
  ASSERT_TRUE(source.GetNextBitmap());
  ASSERT_TRUE(source.GetNextBitmap());
  try {
    source.GetNextBitmap();
    ADD_FAILURE() << "accepted";
  } catch (const EJpegError &e) {
    const std::string prefix = "Frame 3 of the MJPEG file \"" + file + "\": ";
    EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
    EXPECT_GT(std::string(e.what()).size(), prefix.size());  // libjpeg's own reason follows
  }
  EXPECT_TRUE(source.GetNextBitmap());  // the piece after it still reads
  // A damaged first piece is frame 1, already when the file is opened.
  WriteFileBytes(file, damaged);
  try {
    source.Init();
    ADD_FAILURE() << "accepted";
  } catch (const EJpegError &e) {
    EXPECT_EQ(std::string(e.what()).rfind("Frame 1 of the MJPEG file \"" + file + "\": ", 0), 0u)
        << e.what();
  }
}

TEST(HostileVideo, APictureSizeTheFileCannotHoldIsRefusedWhenOpened) {
  // A YUV4MPEG header is plain text, so a tiny file can declare any size; FFmpeg would
  // allocate for it while probing and decoding.
  TTempDir dir;
  auto y4m = [](int w, int h, int frames, std::size_t framebytes) {
    const std::string head =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420jpeg\n";
    TBytes bytes(head.begin(), head.end());
    for (int f = 0; f < frames; ++f) {
      const std::string frame = "FRAME\n";
      bytes.insert(bytes.end(), frame.begin(), frame.end());
      bytes.insert(bytes.end(), framebytes, static_cast<std::uint8_t>(40 + 50 * f));
    }
    return bytes;
  };
  const std::string huge = dir.File("huge.y4m");
  const TBytes hugebytes = y4m(8000, 8000, 1, 64);
  WriteFileBytes(huge, hugebytes);
  std::unique_ptr<TMMPImagesSource> source = CreateImageSource(isVideoFile);
  source->FFileName = huge;
  const std::int64_t before = PeakRss();
  try {
    source->Init();
    ADD_FAILURE() << "accepted";
  } catch (const EKorviError &e) {
    EXPECT_EQ(std::string(e.what()), "The video file \"" + huge +
                                         "\" declares pictures of 8000 x 8000 pixels, far more "
                                         "than its " +
                                         std::to_string(hugebytes.size()) + " bytes can hold");
  }
  EXPECT_EQ(source->GetNextBitmap(), nullptr);
  EXPECT_LT(PeakRss() - before, std::int64_t(64) << 20);

  // Whole frames of a real size decode as before.
  const std::string real = dir.File("real.y4m");
  WriteFileBytes(real, y4m(64, 48, 2, 64 * 48 * 3 / 2));
  source = CreateImageSource(isVideoFile);
  source->FFileName = real;
  ASSERT_NO_THROW(source->Init());
  for (int f = 0; f < 2; ++f) {
    std::unique_ptr<TBitmap32> frame = source->GetNextBitmap();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->FWidth, 64);
    EXPECT_EQ(frame->FHeight, 48);
  }
  EXPECT_EQ(source->GetNextBitmap(), nullptr);
}
