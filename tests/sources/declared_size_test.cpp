// The picture size each source can tell before decoding its next picture: what a run
// checks its memory against before it reads anything.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap_files_source.h"
#include "bitmap_store_source.h"
#include "images_source.h"
#include "jpeg_fixture.h"
#include "korvi_error.h"
#include "mjpeg_source.h"
#include "single_picture_sources.h"
#include "test_support.h"
#include "video_fixture.h"

namespace {

struct TSize {
  std::int32_t w = 0, h = 0;
  friend bool operator==(const TSize &, const TSize &) = default;
};

// The declared size, {0, 0} when the source cannot tell; the position must not move.
TSize Declared(TMMPImagesSource &s) {
  const std::int32_t pos = s.FCurFramePos;
  TSize size;
  if (!s.DeclaredPictureSize(size.w, size.h)) size = {};
  EXPECT_EQ(s.FCurFramePos, pos);
  return size;
}

TSize SizeOf(const std::unique_ptr<TBitmap32> &b) {
  return b ? TSize{b->FWidth, b->FHeight} : TSize{};
}

void WriteSolidBmp(const std::string &path, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor::fromRgb(0x405060));
  ASSERT_TRUE(img.save(QString::fromStdString(path), "BMP")) << path;
}

// The 54 bytes of headers of a 24-bit BMP picture of w x h pixels, without its pixels.
std::vector<unsigned char> BmpHeadersOnly(std::uint32_t w, std::uint32_t h) {
  std::vector<unsigned char> b(54, 0);
  auto put = [&b](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, 54 + 3 * w * h, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  put(22, h, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  return b;
}

}  // namespace

TEST(DeclaredPictureSize, TheFolderSourceReadsTheHeadersOfItsNextFile) {
  TTempDir dir;
  WriteSolidBmp(dir.File("frame1.bmp"), 3, 2);
  // Headers that declare a picture the file does not hold: the size is told all the
  // same, and only reading the picture fails.
  WriteFileBytes(dir.File("frame2.bmp"), BmpHeadersOnly(8000, 6000));
  WriteFileText(dir.File("frame3.bmp"), "no picture");
  TMMPMultipleBitmapFilesSource s;
  EXPECT_EQ(Declared(s), TSize{});  // nothing listed yet
  s.FFileName = dir.File("frame1.bmp");
  s.Init();
  EXPECT_EQ(s.KnownFrameCount(), 3);
  EXPECT_EQ(Declared(s), (TSize{3, 2}));
  EXPECT_EQ(SizeOf(s.GetNextBitmap()), (TSize{3, 2}));
  EXPECT_EQ(Declared(s), (TSize{8000, 6000}));
  EXPECT_THROW(s.GetNextBitmap(), EKorviError);
  s.FCurFramePos = 2;
  EXPECT_EQ(Declared(s), TSize{});  // not a picture: loading it says why
  s.FCurFramePos = 3;
  EXPECT_EQ(Declared(s), TSize{});
}

TEST(DeclaredPictureSize, TheMJpegSourceReadsTheHeadersOfThePieceAtItsReadPoint) {
  TTempDir dir;
  std::vector<std::uint8_t> file;
  AppendBytes(file, EncodeSolidRgbJpeg(12, 8, 90, 90, 90));
  AppendBytes(file, EncodeSolidGreyJpeg(20, 10, 30));
  AppendBytes(file, EncodeSolidRgbJpeg(12, 8, 90, 90, 90));
  WriteFileBytes(dir.File("a.mjpg"), std::vector<unsigned char>(file.begin(), file.end()));
  TMMPMJpegImagesSource s;
  EXPECT_EQ(Declared(s), TSize{});  // no file
  s.FFileName = dir.File("a.mjpg");
  s.Init();
  EXPECT_EQ(Declared(s), (TSize{12, 8}));
  EXPECT_EQ(SizeOf(s.GetNextBitmapBasic()), (TSize{12, 8}));
  EXPECT_EQ(Declared(s), (TSize{20, 10}));
  EXPECT_EQ(SizeOf(s.GetNextBitmapBasic()), (TSize{20, 10}));
  EXPECT_EQ(Declared(s), (TSize{12, 8}));
  EXPECT_TRUE(s.GetNextBitmapBasic());
  EXPECT_EQ(Declared(s), TSize{});  // the end of the file
  s.SetStartFramePosition();
  EXPECT_EQ(Declared(s), (TSize{12, 8}));
}

TEST(DeclaredPictureSize, TheVideoSourceTellsItsStreamsSize) {
  std::unique_ptr<TMMPImagesSource> s = CreateImageSource(isVideoFile);
  EXPECT_EQ(Declared(*s), TSize{});  // nothing open
  s->FFileName = TestVideos().lossless;
  s->Init();
  s->SetStartFramePosition();
  EXPECT_EQ(Declared(*s), (TSize{37, 23}));
  EXPECT_EQ(SizeOf(s->GetNextBitmap_nostep()), (TSize{37, 23}));
  EXPECT_EQ(Declared(*s), (TSize{37, 23}));
}

TEST(DeclaredPictureSize, PictureSourcesAndTheStoreTellTheSizeOfWhatTheyHold) {
  TTempDir dir;
  WriteFileBytes(dir.File("one.jpg"), [] {
    const std::vector<std::uint8_t> j = EncodeSolidRgbJpeg(12, 8, 90, 90, 90);
    return std::vector<unsigned char>(j.begin(), j.end());
  }());
  WriteSolidBmp(dir.File("one.bmp"), 5, 4);
  TMMPSingleJpegImagesSource jpg;
  EXPECT_EQ(Declared(jpg), TSize{});
  jpg.FFileName = dir.File("one.jpg");
  jpg.Init();
  EXPECT_EQ(Declared(jpg), (TSize{12, 8}));
  TMMPSingleBmpImagesSource bmp;
  EXPECT_EQ(Declared(bmp), TSize{});
  bmp.FFileName = dir.File("one.bmp");
  bmp.Init();
  EXPECT_EQ(Declared(bmp), (TSize{5, 4}));

  TMMPSimpleBitmapStoreImagesSource store;
  EXPECT_EQ(Declared(store), TSize{});
  TBitmap32 b;
  b.SetSize(7, 3);
  store.AddBitmap(b);
  b.SetSize(2, 9);
  store.AddBitmap(b);
  EXPECT_EQ(store.KnownFrameCount(), 2);
  EXPECT_EQ(Declared(store), (TSize{7, 3}));
  EXPECT_TRUE(store.GetNextBitmap());
  EXPECT_EQ(Declared(store), (TSize{2, 9}));
  EXPECT_TRUE(store.GetNextBitmap());
  EXPECT_EQ(Declared(store), TSize{});
}
