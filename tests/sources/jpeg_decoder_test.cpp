#include "jpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "jpeg_fixture.h"
#include "test_support.h"

namespace {

int Channel(IntColor c, int k) { return PixelByte(c, k); }

std::unique_ptr<TBitmap32> Decode(const std::vector<std::uint8_t> &bytes) {
  return DecodeJpegFromMemory(bytes.data(), bytes.size());
}

struct TSolidCase {
  int width, height;
  std::uint8_t r, g, b;
  int tolerance;  // R = G = B survives the colour conversion exactly
};

TEST(JpegDecoder, SolidColourPicturesDecodeToUniformBgrPixels) {
  const TSolidCase cases[] = {
      {16, 16, 0, 0, 0, 0},   {16, 8, 255, 255, 255, 0}, {24, 16, 100, 100, 100, 0},
      {13, 7, 77, 77, 77, 0}, {16, 16, 255, 0, 0, 2},    {16, 16, 0, 255, 0, 2},
      {16, 16, 0, 0, 255, 2}, {17, 9, 200, 120, 40, 2},
  };
  for (const TSolidCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rgb " << int(c.r) << ","
                                    << int(c.g) << "," << int(c.b));
    auto bmp = Decode(EncodeSolidRgbJpeg(c.width, c.height, c.r, c.g, c.b));
    ASSERT_TRUE(bmp);
    ASSERT_EQ(bmp->FWidth, c.width);
    ASSERT_EQ(bmp->FHeight, c.height);
    const IntColor first = bmp->fRows[0][0];
    EXPECT_NEAR(Channel(first, 0), c.b, c.tolerance);
    EXPECT_NEAR(Channel(first, 1), c.g, c.tolerance);
    EXPECT_NEAR(Channel(first, 2), c.r, c.tolerance);
    EXPECT_EQ(Channel(first, 3), 0);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) ASSERT_EQ(bmp->fRows[y][x], first) << x << "," << y;
  }
}

TEST(JpegDecoder, ColourPictureKeepsItsLayout) {
  // Left half red, right half blue, on 8x8-aligned blocks without chroma subsampling
  // trouble at the 16-pixel boundary.
  auto bytes = EncodeJpeg(32, 16, 3, [](int x, int, std::uint8_t *c) {
    c[0] = x < 16 ? 255 : 0;
    c[1] = 0;
    c[2] = x < 16 ? 0 : 255;
  });
  auto bmp = Decode(bytes);
  ASSERT_TRUE(bmp);
  EXPECT_GT(Channel(bmp->fRows[5][2], 2), 240);  // red in byte 2
  EXPECT_LT(Channel(bmp->fRows[5][2], 0), 15);
  EXPECT_GT(Channel(bmp->fRows[5][29], 0), 240);  // blue in byte 0
  EXPECT_LT(Channel(bmp->fRows[5][29], 2), 15);
}

TEST(JpegDecoder, GreyPicturesAreQuantisedTo236DitheredLevels) {
  const std::vector<int> levels = GreyLevels();
  const std::set<int> levelset(levels.begin(), levels.end());
  ASSERT_EQ(levelset.size(), 236u);
  ASSERT_FALSE(levelset.count(121));  // one of the values between two levels

  // Every pixel lands on a level within 2 of the value (libjpeg's quantiser may pick the
  // level below a value that is itself a level); a value between two levels is dithered
  // over more than one level, and the picture averages close to the value.
  for (int v : {0, 255, 128, 3, 6, 121, 249}) {
    SCOPED_TRACE(v);
    auto bmp = Decode(EncodeSolidGreyJpeg(64, 64, static_cast<std::uint8_t>(v)));
    ASSERT_TRUE(bmp);
    std::map<int, int> seen;
    double sum = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const IntColor p = bmp->fRows[y][x];
        ASSERT_EQ(Channel(p, 0), Channel(p, 1));
        ASSERT_EQ(Channel(p, 1), Channel(p, 2));
        ASSERT_EQ(Channel(p, 3), 0);
        ++seen[Channel(p, 0)];
        sum += Channel(p, 0);
      }
    for (const auto &[value, count] : seen) {
      EXPECT_TRUE(levelset.count(value)) << value;
      EXPECT_LE(std::abs(value - v), 2) << value;
    }
    if (!levelset.count(v)) {
      EXPECT_GE(seen.size(), 2u) << "no dithering";
    }
    EXPECT_NEAR(sum / (64 * 64), v, 0.5);
  }

  // A ramp through every value only ever lands on the levels.
  auto bmp = Decode(EncodeJpeg(256, 16, 1, [](int x, int, std::uint8_t *c) { c[0] = x; }));
  ASSERT_TRUE(bmp);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x)
      ASSERT_TRUE(levelset.count(Channel(bmp->fRows[y][x], 0))) << x << "," << y;
}

TEST(JpegDecoder, BadStreamsRaiseEnglishErrors) {
  const std::vector<std::uint8_t> good = EncodeSolidRgbJpeg(16, 16, 10, 20, 30);
  const std::string text = "This is a text file, not a picture.\n";
  struct TBadCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    const char *expect;  // a part of the message
  };
  const TBadCase cases[] = {
      {"empty", {}, "Empty input"},
      {"text", std::vector<std::uint8_t>(text.begin(), text.end()), "Not a JPEG file"},
      {"end marker only", {0xFF, 0xD9}, "Not a JPEG file"},
      {"start marker only", {0xFF, 0xD8}, ""},
      {"header cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), ""},
      {"CMYK",
       EncodeJpeg(16, 16, 4, [](int, int, std::uint8_t *c) { c[0] = c[1] = c[2] = c[3] = 9; }),
       "CMYK JPEG pictures are not supported"},
  };
  for (const TBadCase &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Decode(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const EJpegError &e) {
      EXPECT_NE(std::string(e.what()), "");
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

// The picture with its frame header claiming another size; the scan data stays that of
// the small picture, which libjpeg would stretch over the whole claimed size.
std::vector<std::uint8_t> WithClaimedSize(std::vector<std::uint8_t> bytes, int width, int height) {
  for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(height);
      bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
  ADD_FAILURE() << "no baseline frame header";
  return bytes;
}

TEST(JpegDecoder, HugeClaimedSizesAreRefusedBeforeAllocating) {
  // A few hundred bytes must not make the decoder allocate gigabytes.
  const std::vector<std::uint8_t> small = EncodeSolidGreyJpeg(16, 16, 100);
  ASSERT_LT(small.size(), 1000u);
  struct TCase {
    int width, height;
  };
  for (const TCase &c : {TCase{65500, 65500}, TCase{16000, 16000}, TCase{65000, 2100}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    try {
      Decode(WithClaimedSize(small, c.width, c.height));
      ADD_FAILURE() << "no error";
    } catch (const EJpegError &e) {
      EXPECT_EQ(std::string(e.what()), "JPEG picture size " + std::to_string(c.width) + " x " +
                                           std::to_string(c.height) + " is not supported");
    }
  }
  // A claimed size within the bounds still decodes (filled where data is missing).
  auto bmp = Decode(WithClaimedSize(small, 300, 200));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->FWidth, 300);
  EXPECT_EQ(bmp->FHeight, 200);
}

TEST(JpegDecoder, CorruptScanDataStillGivesAWholePicture) {
  // libjpeg tolerates damaged or missing entropy data (it warns and fills); the picture
  // keeps its declared size and nothing reads past the buffer.
  const std::vector<std::uint8_t> good = EncodeJpeg(64, 64, 3, [](int x, int y, std::uint8_t *c) {
    c[0] = x * 4;
    c[1] = y * 4;
    c[2] = 50;
  });
  std::vector<std::uint8_t> cut(good.begin(), good.end() - good.size() / 3);
  auto bmp = Decode(cut);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->FWidth, 64);
  EXPECT_EQ(bmp->FHeight, 64);

  std::vector<std::uint8_t> damaged = good;
  for (std::size_t i = damaged.size() / 2; i < damaged.size() - 2; i += 7) damaged[i] ^= 0x5A;
  try {
    auto b2 = Decode(damaged);
    if (b2) {
      EXPECT_EQ(b2->FWidth, 64);
    }
  } catch (const EJpegError &) {
    // a fatal error is an acceptable outcome too
  }
}

TEST(JpegDecoder, FilesAreReadWholeAndMissingOnesNamed) {
  TTempDir dir;
  WriteFileBytes(dir.File("a.jpg"), EncodeSolidRgbJpeg(8, 8, 60, 60, 60));
  auto bmp = DecodeJpegFile(dir.File("a.jpg"));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->fRows[3][3], 0x003C3C3Cu);

  for (const std::string &bad : {dir.File("missing.jpg"), dir.Path().string()}) {
    try {
      DecodeJpegFile(bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const EJpegError &) {
      ADD_FAILURE() << "a file error was expected for " << bad;
    } catch (const EKorviError &e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

TEST(JpegDecoder, EndlessScansAreCutOff) {
  // A progressive picture whose last scan is repeated: a few hundred scans still decode,
  // a stream of thousands is refused instead of keeping the decoder busy.
  const auto ramp = [](int x, int y, std::uint8_t *c) {
    c[0] = static_cast<std::uint8_t>(x * 8 + y);
  };
  const std::vector<std::uint8_t> pic = EncodeJpeg(32, 32, 1, ramp, 90, {}, true);
  std::size_t lastsos = 0;
  for (std::size_t i = 0; i + 1 < pic.size(); ++i)
    if (pic[i] == 0xFF && pic[i + 1] == 0xDA) lastsos = i;
  ASSERT_GT(lastsos, 0u);
  ASSERT_EQ(pic[pic.size() - 2], 0xFF);
  const std::vector<std::uint8_t> scan(pic.begin() + lastsos, pic.end() - 2);
  const auto withRepeats = [&](int n) {
    std::vector<std::uint8_t> out(pic.begin(), pic.end() - 2);
    for (int i = 0; i < n; ++i) AppendBytes(out, scan);
    AppendBytes(out, {0xFF, 0xD9});
    return out;
  };
  EXPECT_TRUE(Decode(withRepeats(300)));
  try {
    Decode(withRepeats(2000));
    ADD_FAILURE() << "no error";
  } catch (const EJpegError &e) {
    EXPECT_STREQ(e.what(), "JPEG picture has too many scans");
  }
}

}  // namespace
