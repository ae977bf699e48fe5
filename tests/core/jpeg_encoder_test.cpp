/*
 * Tests the JPEG encoder against libjpeg itself: a small decoder built on libjpeg reads back what
 * the encoder wrote, and streams are compared byte for byte with EncodeBitmapJpeg from the
 * fixture. Gradient gives smooth pictures for colour checks, and Noise gives random ones that
 * compress poorly and so make long streams. Further tests cover a writer failing part-way, input
 * refused with exact messages, and SaveJpegFile replacing a file only when the whole stream is
 * written.
 */
#include "jpeg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitmap32.h"
#include "jpeg_fixture.h"
#include "korvi_error.h"
#include "test_support.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- a plain libjpeg decoder for checking what the encoder wrote ----------------------

struct TDecoded {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  Bytes Samples;  // row by row, Components bytes a pixel
};

// jpeg_error_mgr is the first member, so the pointer libjpeg keeps in cinfo->err can be cast back
// to the whole struct to reach the jump buffer.
struct TTestErrorMgr {
  jpeg_error_mgr mgr;
  std::jmp_buf jmp;
};

// Takes the place of libjpeg's default error exit, which ends the process, and jumps back to the
// setjmp in DecodeInto.
[[noreturn]] void TestErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TTestErrorMgr *>(cinfo->err)->jmp, 1);
}

// Only plain data lives in this frame; out was made by the caller.
bool DecodeInto(const Bytes &bytes, TDecoded &out, jpeg_decompress_struct &cinfo,
                TTestErrorMgr &err) {
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = TestErrorExit;
  // setjmp returns nonzero when TestErrorExit jumps back; the decompressor is then destroyed and
  // false returned, so a bad stream fails the test without ending the process.
  if (setjmp(err.jmp) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  out.Width = static_cast<int>(cinfo.output_width);
  out.Height = static_cast<int>(cinfo.output_height);
  out.Components = cinfo.output_components;
  out.Samples.resize(std::size_t(out.Width) * out.Height * out.Components);
  // Reads one scanline at a time straight into its place in Samples, Width * Components bytes a
  // row.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row =
        out.Samples.data() + std::size_t(cinfo.output_scanline) * out.Width * out.Components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

TDecoded Decode(const Bytes &bytes) {
  TDecoded out;
  jpeg_decompress_struct cinfo;
  TTestErrorMgr err;
  if (!DecodeInto(bytes, out, cinfo, err)) ADD_FAILURE() << "not a JPEG stream libjpeg can read";
  return out;
}

// ---- pictures --------------------------------------------------------------------

// Smooth colours, and byte 3 set on every pixel, which the encoder must ignore.
void Gradient(TBitmap32 &b, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // For a width of 1 the max keeps the divisor at 1; blue runs from 40 at x = 0 to 190 at the
      // right edge, green from 200 down to 80, red from 90 to 150.
      const IntColor blue = IntColor(40 + 150 * x / std::max(1, w - 1));
      const IntColor green = IntColor(200 - 120 * y / std::max(1, h - 1));
      const IntColor red = IntColor(90 + 60 * (x + y) / std::max(1, w + h - 2));
      b.fRows[y][x] = 0xA5000000u | (red << 16) | (green << 8) | blue;
    }
}

void Noise(TBitmap32 &b, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.fRows[y][x] = static_cast<IntColor>(rng());
}

// ---- encoding --------------------------------------------------------------------

TEST(JpegEncoder, WritesLibjpegsStreamOfTheRedGreenBlueRows) {
  struct Case {
    int w, h, quality;
  };
  const Case cases[] = {{1, 1, 95}, {17, 9, 1}, {17, 9, 50}, {64, 64, 100}, {3, 200, 90}};
  for (const Case &c : cases) {
    TBitmap32 b;
    // Each size and quality gets its own seed and so its own picture; qualities 1 and 100 cover
    // both ends of the range.
    Noise(b, c.w, c.h, unsigned(c.w * 1000 + c.quality));
    b.fRows[0][0] = CTranspIntCol;  // written white
    const Bytes got = EncodeJpeg(b, c.quality);
    // The bytes must equal the fixture's libjpeg stream exactly, not just decode to the same
    // picture.
    EXPECT_EQ(got, EncodeBitmapJpeg(b, c.quality)) << c.w << " x " << c.h << " q " << c.quality;
  }
}

TEST(JpegEncoder, DecodesBackToTheSameSizeAndCloseColours) {
  for (const auto &[w, h] : std::vector<std::pair<int, int>>{{37, 23}, {1, 1}, {1, 40}, {40, 1}}) {
    TBitmap32 b;
    Gradient(b, w, h);
    const Bytes stream = EncodeJpeg(b, 95);
    ASSERT_GE(stream.size(), 4u);
    // A JPEG stream starts with the start-of-image marker FF D8 and ends with the end-of-image
    // marker FF D9.
    EXPECT_EQ(stream[0], 0xFF);
    EXPECT_EQ(stream[1], 0xD8);
    EXPECT_EQ(stream[stream.size() - 2], 0xFF);
    EXPECT_EQ(stream[stream.size() - 1], 0xD9);
    const TDecoded d = Decode(stream);
    ASSERT_EQ(d.Width, w);
    ASSERT_EQ(d.Height, h);
    ASSERT_EQ(d.Components, 3);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
          // Decoded samples come as R, G, B, so k = 0 reads byte 2 of the pixel, where Gradient
          // put red.
          const int in = PixelByte(b.fRows[y][x], 2 - k);  // R, G, B
          const int outv = d.Samples[(std::size_t(y) * w + x) * 3 + k];
          worst = std::max(worst, std::abs(in - outv));
        }
    // At quality 95 even a smooth picture may move a channel by a few levels; 4 is the allowed
    // error.
    EXPECT_LE(worst, 4) << w << " x " << h;
  }
}

TEST(JpegEncoder, NoDataPixelsAreWrittenWhite) {
  TBitmap32 b;
  b.SetSize(16, 16);
  b.FillAll(CTranspIntCol);
  const TDecoded d = Decode(EncodeJpeg(b, 100));
  ASSERT_EQ(d.Samples.size(), 16u * 16 * 3);
  // 254 leaves room for one level of rounding below white.
  for (std::uint8_t s : d.Samples) ASSERT_GE(s, 254);
}

TEST(JpegEncoder, StreamsLongerThanOneChunkAreWhole) {
  TBitmap32 b;
  Noise(b, 400, 300, 5);
  const Bytes got = EncodeJpeg(b, 100);
  // More than three 64 KiB chunks, so the stream reaches the writer in several pieces that must
  // join into the fixture's bytes.
  EXPECT_GT(got.size(), 3u * 64 * 1024);  // several chunks
  EXPECT_EQ(got, EncodeBitmapJpeg(b, 100));
  const TDecoded d = Decode(got);
  EXPECT_EQ(d.Width, 400);
  EXPECT_EQ(d.Height, 300);
}

TEST(JpegEncoder, AWriterThatFailsEndsTheEncodingWithItsOwnError) {
  TBitmap32 b;
  Noise(b, 400, 300, 9);
  const Bytes whole = EncodeJpeg(b, 100);
  // Failing on the first piece, on a later one, and on the last one (written when the
  // stream is finished).
  for (int failat : {1, 3, -1}) {
    Bytes got;
    int pieces = 0;
    std::size_t total = 0;
    auto write = [&](const std::uint8_t *data, std::size_t count) {
      ++pieces;
      total += count;
      // failat -1 fails on the piece that brings the total up to the whole stream's length, the
      // last one.
      if (pieces == failat || (failat < 0 && total == whole.size()))
        throw std::runtime_error("disk full at piece " + std::to_string(pieces));
      got.insert(got.end(), data, data + count);
    };
    try {
      EncodeJpegTo(b, 100, write);
      ADD_FAILURE() << "no error, fail at " << failat;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()).rfind("disk full at piece ", 0), 0u) << e.what();
      // The writer's own exception must come through without being wrapped in EKorviError.
      EXPECT_EQ(dynamic_cast<const EKorviError *>(&e), nullptr) << "passed on as it is";
    }
    // What reached the writer before the failure must be the start of the whole stream.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << "a prefix of the stream";
  }
  // The encoder is whole again afterwards.
  EXPECT_EQ(EncodeJpeg(b, 100), whole);

  TBitmap32 empty;
  int calls = 0;
  EXPECT_THROW(EncodeJpegTo(empty, 90, [&](const std::uint8_t *, std::size_t) { ++calls; }),
               EKorviError);
  // An empty picture is refused before the writer is called at all.
  EXPECT_EQ(calls, 0);
}

TEST(JpegEncoder, RefusesWhatCannotBeAJpegPicture) {
  struct Case {
    int w, h, quality;
    std::string message;
  };
  const Case cases[] = {
      {0, 0, 95, "Cannot write an empty picture (0 x 0) as JPEG"},
      {0, 7, 95, "Cannot write an empty picture (0 x 7) as JPEG"},
      {7, 0, 95, "Cannot write an empty picture (7 x 0) as JPEG"},
      {65501, 1, 95, "Picture size 65501 x 1 is too large for JPEG (at most 65500 pixels a side)"},
      {1, 65501, 95, "Picture size 1 x 65501 is too large for JPEG (at most 65500 pixels a side)"},
      {4, 4, 0, "JPEG quality must be from 1 to 100, not 0"},
      {4, 4, 101, "JPEG quality must be from 1 to 100, not 101"},
      {4, 4, -95, "JPEG quality must be from 1 to 100, not -95"},
  };
  for (const Case &c : cases) {
    TBitmap32 b;
    b.SetSize(c.w, c.h);
    try {
      EncodeJpeg(b, c.quality);
      ADD_FAILURE() << "no error for " << c.w << " x " << c.h << " q " << c.quality;
    } catch (const EKorviError &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The largest side libjpeg takes still works.
  TBitmap32 b;
  b.SetSize(65500, 1);
  EXPECT_EQ(Decode(EncodeJpeg(b, 50)).Width, 65500);
}

TEST(JpegEncoder, GetAsJpegUsesTheDefaultQuality) {
  TBitmap32 b;
  Gradient(b, 20, 10);
  // GetAsJpeg equals an explicit call at KDefaultJpegQuality and is refused for an empty picture
  // just the same.
  EXPECT_EQ(b.GetAsJpeg(), EncodeJpeg(b, KDefaultJpegQuality));
  TBitmap32 empty;
  EXPECT_THROW(empty.GetAsJpeg(), EKorviError);
}

// ---- files -----------------------------------------------------------------------

TEST(JpegEncoder, SaveJpegFileWritesTheStreamAndReplacesTheOldFile) {
  TTempDir dir;
  const std::string name = dir.File("shot.jpg");
  TBitmap32 b;
  Gradient(b, 30, 20);
  SaveJpegFile(b, name, 95);
  EXPECT_EQ(ReadFileBytes(name), EncodeJpeg(b, 95));

  Noise(b, 8, 8, 1);
  SaveJpegFile(b, name, 60);
  EXPECT_EQ(ReadFileBytes(name), EncodeJpeg(b, 60));
  // Only shot.jpg is left in the folder after it is replaced.
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"shot.jpg"});

  const std::string nofolder = dir.File("missing/shot.jpg");
  try {
    SaveJpegFile(b, nofolder, 95);
    ADD_FAILURE() << "no error";
  } catch (const EKorviError &e) {
    // The error names the path that could not be written.
    EXPECT_NE(std::string(e.what()).find(nofolder), std::string::npos) << e.what();
  }
}

TEST(JpegEncoder, FailedSaveKeepsTheOldFile) {
  TTempDir dir;
  const std::string name = dir.File("shot.jpg");
  TBitmap32 small;
  Gradient(small, 4, 4);
  SaveJpegFile(small, name, 95);
  const std::vector<unsigned char> before = ReadFileBytes(name);

  // The disk fills part-way through the new picture.
  TBitmap32 big;
  Noise(big, 200, 200, 3);
  std::string message;
  try {
    // The limit lives only inside the try block, so the writes later in the test are not held to
    // it.
    TFileSizeLimit limit(4096);
    SaveJpegFile(big, name, 95);
  } catch (const EKorviError &e) {
    message = e.what();
  }
  EXPECT_NE(message.find(name), std::string::npos) << message;
  // The old file keeps its bytes, and no partly written file is left beside it.
  EXPECT_EQ(ReadFileBytes(name), before);
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"shot.jpg"});

  // A picture that cannot be encoded touches nothing, not even a new name.
  TBitmap32 empty;
  EXPECT_THROW(SaveJpegFile(empty, name, 95), EKorviError);
  EXPECT_THROW(SaveJpegFile(small, dir.File("other.jpg"), 0), EKorviError);
  EXPECT_EQ(ReadFileBytes(name), before);
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"shot.jpg"});
}

}  // namespace
