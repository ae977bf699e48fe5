/*
 * Tests reading and writing BMP files through TBitmap32. TBmpFixture assembles each input file
 * byte by byte in little-endian order, and each test writes it to a temporary folder, loads it
 * over a prefilled bitmap and compares the pixels in top-down order. Accepted files cover 1- to
 * 32-bit depths, 12-byte, 40-byte and larger headers, bit fields, and RLE4/RLE8; refused files
 * must give one fixed message and leave the size, row pointers and pixels as they were. Saving is
 * checked by reading back header fields and reloading, and a failed save must keep the earlier
 * file. Peak memory of a large load and the clipboard copy are checked as well.
 */
#include "bmp_file.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <limits>

#include "bitmap32.h"
#include "korvi_error.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of v, low byte first.
void Put16(Bytes &b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes &b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes at a position already written, used to fill in size and offset fields once
// they are known.
void Set32(Bytes &b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Builds a BMP file byte by byte, so each test states exactly what the file holds.
struct TBmpFixture {
  std::uint32_t HeaderSize = 40;
  std::int32_t Width = 1;
  std::int32_t Height = 1;
  std::uint16_t Planes = 1;
  std::uint16_t Bpp = 24;
  std::uint32_t Compression = 0;
  std::uint32_t ClrUsed = 0;
  std::vector<std::uint32_t> Masks;  // red, green, blue
  std::vector<IntColor> Palette;     // $00RRGGBB
  Bytes Pixels;
  std::int64_t OffsetShift = 0;  // moves the pixel data offset field away from the truth

  // File header: 'BM', the file size at offset 2, four reserved bytes and the pixel data offset at
  // offset 10, for 14 bytes in all.
  Bytes Build() const {
    Bytes f = {'B', 'M'};
    Put32(f, 0);  // file size, set below
    Put32(f, 0);
    Put32(f, 0);  // pixel data offset, set below
    // A 12-byte header stores width and height as 16 bits each and has no compression, colour
    // count or mask fields.
    const bool core = HeaderSize == 12;
    if (core) {
      Put32(f, 12);
      Put16(f, static_cast<std::uint32_t>(Width));
      Put16(f, static_cast<std::uint32_t>(Height));
      Put16(f, Planes);
      Put16(f, Bpp);
    } else {
      Put32(f, HeaderSize);
      Put32(f, static_cast<std::uint32_t>(Width));
      Put32(f, static_cast<std::uint32_t>(Height));
      Put16(f, Planes);
      Put16(f, Bpp);
      Put32(f, Compression);
      Put32(f, static_cast<std::uint32_t>(Pixels.size()));
      Put32(f, 2835);
      Put32(f, 2835);
      Put32(f, ClrUsed);
      Put32(f, 0);
      // For a header above 40 bytes, the three masks sit inside the header and the rest is
      // zero-filled up to 14 + HeaderSize. With a 40-byte header, masks are appended after it.
      if (HeaderSize > 40) {
        for (int i = 0; i < 3; ++i) Put32(f, i < static_cast<int>(Masks.size()) ? Masks[i] : 0);
        while (f.size() < 14 + HeaderSize) f.push_back(0);
      } else {
        for (std::uint32_t m : Masks) Put32(f, m);
      }
    }
    // Palette entries are stored blue, green, red, plus a zero byte except after a core header, so
    // a core palette entry takes 3 bytes.
    for (IntColor c : Palette) {
      f.push_back(static_cast<std::uint8_t>(c));
      f.push_back(static_cast<std::uint8_t>(c >> 8));
      f.push_back(static_cast<std::uint8_t>(c >> 16));
      if (!core) f.push_back(0);
    }
    // The offset is taken from the actual end of header and palette, then shifted by OffsetShift
    // so that tests can point it into the header or past the file end.
    Set32(f, 10, static_cast<std::uint32_t>(static_cast<std::int64_t>(f.size()) + OffsetShift));
    f.insert(f.end(), Pixels.begin(), Pixels.end());
    Set32(f, 2, static_cast<std::uint32_t>(f.size()));
    return f;
  }
};

// Flattens the pixels row by row from fRows[0], which is the top row, matching the expected lists
// in the tests.
std::vector<IntColor> PixelsOf(const TBitmap32 &b) {
  std::vector<IntColor> v;
  for (std::int32_t y = 0; y < b.FHeight; ++y)
    for (std::int32_t x = 0; x < b.FWidth; ++x) v.push_back(b.fRows[y][x]);
  return v;
}

// Returns the EKorviError text from a load, or a marker string if the load succeeds, so the exact
// message can be compared.
std::string LoadError(TBitmap32 &b, const std::string &file) {
  try {
    b.LoadImageFromFile(file);
  } catch (const EKorviError &e) {
    return e.what();
  }
  return "(no error)";
}

constexpr IntColor P0 = 0x00101010, P1 = 0x00A00000, P2 = 0x0000B000;

// A bitmap with content of its own, to show that a failed load leaves it alone.
void Prefill(TBitmap32 &b) {
  b.SetSize(2, 2);
  b.fRows[0][0] = 1;
  b.fRows[0][1] = 2;
  b.fRows[1][0] = 3;
  b.fRows[1][1] = CTranspIntCol;
}

// 24-bit rows take 9 bytes and are padded to 12. The bottom row comes first: BGR FF FF FF is
// white, 00 00 00 is black and 56 34 12 is 0x123456; the top row gives red, green and blue.
TBmpFixture Rgb24() {  // 3 x 2, bottom-up
  TBmpFixture f;
  f.Width = 3;
  f.Height = 2;
  f.Pixels = {0xFF, 0xFF, 0xFF, 0, 0,    0, 0x56, 0x34, 0x12, 0, 0, 0,   // bottom row + padding
              0,    0,    0xFF, 0, 0xFF, 0, 0xFF, 0,    0,    0, 0, 0};  // top row
  return f;
}
const std::vector<IntColor> KRgb24Picture = {0x00FF0000, 0x0000FF00, 0x000000FF,
                                             0x00FFFFFF, 0x00000000, 0x00123456};

TBmpFixture Indexed8(std::uint32_t headersize) {  // 3 x 2 over a full 256-entry palette
  TBmpFixture f;
  f.HeaderSize = headersize;
  f.Width = 3;
  f.Height = 2;
  f.Bpp = 8;
  // Entry i is built so that the colour of each index is distinct and Pal8 can recompute it.
  for (std::uint32_t i = 0; i < 256; ++i) f.Palette.push_back(i << 16 | (255 - i) << 8 | 7);
  // The bottom row 1 2 3 and the top row 0 128 255 are each padded by one byte to four.
  f.Pixels = {1, 2, 3, 0, 0, 128, 255, 0};
  return f;
}
IntColor Pal8(std::uint32_t i) { return i << 16 | (255 - i) << 8 | 7; }

}  // namespace

TEST(BmpFile, ReadsEveryAcceptedVariant) {
  struct Case {
    const char *name;
    TBmpFixture fixture;
    std::int32_t width, height;
    std::vector<IntColor> expected;  // top-down
  };
  std::vector<Case> cases;
  {
    TBmpFixture f;
    f.Width = 3;
    f.Height = 2;
    f.Bpp = 1;
    f.ClrUsed = 2;
    f.Palette = {0x00112233, 0x00AABBCC};
    // 0x60 is bits 0 1 1, so the bottom row reads palette 0, 1, 1. 0xA0 is 1 0 1 for the top row.
    // Each row is padded to four bytes.
    f.Pixels = {0x60, 0, 0, 0, 0xA0, 0, 0, 0};
    cases.push_back({"1-bit",
                     f,
                     3,
                     2,
                     {0x00AABBCC, 0x00112233, 0x00AABBCC, 0x00112233, 0x00AABBCC, 0x00AABBCC}});
  }
  {
    TBmpFixture f;
    f.Width = 3;
    f.Height = 2;
    f.Bpp = 4;
    f.ClrUsed = 3;
    f.Palette = {0x00010203, 0x00405060, 0x00FFFFFF};
    // Nibbles are read high first: the bottom row is 1 2 0 and the top row is 2 0 1. Index 2 is
    // white and must come through as an ordinary colour.
    f.Pixels = {0x12, 0x00, 0, 0, 0x20, 0x10, 0, 0};
    cases.push_back({"4-bit, white stays data",
                     f,
                     3,
                     2,
                     {0x00FFFFFF, 0x00010203, 0x00405060, 0x00405060, 0x00FFFFFF, 0x00010203}});
  }
  cases.push_back(
      {"8-bit", Indexed8(40), 3, 2, {Pal8(0), Pal8(128), Pal8(255), Pal8(1), Pal8(2), Pal8(3)}});
  cases.push_back({"8-bit, V4 header",
                   Indexed8(108),
                   3,
                   2,
                   {Pal8(0), Pal8(128), Pal8(255), Pal8(1), Pal8(2), Pal8(3)}});
  {
    TBmpFixture f;
    f.HeaderSize = 12;
    f.Width = 2;
    f.Height = 1;
    f.Bpp = 8;
    for (std::uint32_t i = 0; i < 256; ++i) f.Palette.push_back(i << 16 | i << 8 | (255 - i));
    f.Pixels = {10, 200, 0, 0};
    // Index 10 maps to 10<<16 | 10<<8 | 245 = 0x0A0AF5, read from 3-byte core palette entries.
    cases.push_back({"8-bit, core header", f, 2, 1, {0x000A0AF5, 0x00C8C837}});
  }
  {
    TBmpFixture f = Rgb24();
    f.HeaderSize = 12;
    cases.push_back({"24-bit, core header", f, 3, 2, KRgb24Picture});
  }
  {
    TBmpFixture f;
    f.Width = 2;
    f.Height = 2;
    f.Bpp = 16;
    // The words are 0x001F (blue), 0x4210 and, in the top row, 0xFC00 (red) and 0x03E0 (green).
    // 0x4210 holds 16 in each 5-bit channel, which is expected to scale to 0x84.
    f.Pixels = {0x1F, 0x00, 0x10, 0x42, 0x00, 0xFC, 0xE0, 0x03};  // top bit of 0xFC00 is unused
    cases.push_back({"16-bit 5-5-5", f, 2, 2, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00848484}});
  }
  {
    TBmpFixture f;
    f.Width = 3;
    f.Height = 1;
    f.Bpp = 16;
    f.Compression = 3;
    f.Masks = {0xF800, 0x07E0, 0x001F};
    // 0x0841 holds red 1 of 31, green 2 of 63 and blue 1 of 31; each is expected to scale to 8,
    // giving 0x080808.
    f.Pixels = {0x00, 0xF8, 0xE0, 0x07, 0x41, 0x08, 0, 0};
    cases.push_back({"16-bit 5-6-5 bit fields", f, 3, 1, {0x00FF0000, 0x0000FF00, 0x00080808}});
  }
  cases.push_back({"24-bit", Rgb24(), 3, 2, KRgb24Picture});
  {
    TBmpFixture f = Rgb24();
    f.Height = -2;
    f.Pixels = {0,    0,    0xFF, 0, 0xFF, 0, 0xFF, 0,    0,    0, 0, 0,
                0xFF, 0xFF, 0xFF, 0, 0,    0, 0x56, 0x34, 0x12, 0, 0, 0};
    cases.push_back({"24-bit, top-down", f, 3, 2, KRgb24Picture});
  }
  {
    TBmpFixture f = Rgb24();
    f.Pixels.resize(f.Pixels.size() - 3);  // the last row's padding left out
    cases.push_back({"24-bit without final padding", f, 3, 2, KRgb24Picture});
  }
  {
    TBmpFixture f;
    f.Width = 2;
    f.Height = 1;
    f.Bpp = 32;
    f.Pixels = {0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12};
    cases.push_back({"32-bit, byte 3 dropped", f, 2, 1, {0x00FFFFFF, 0x00345678}});
  }
  {
    TBmpFixture f;
    f.HeaderSize = 124;
    f.Width = 2;
    f.Height = 1;
    f.Bpp = 32;
    f.Compression = 3;
    // These masks take red from byte 1, green from byte 2 and blue from byte 3, so 0x11223344
    // becomes 0x00332211.
    f.Masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
    f.Pixels = {0x44, 0x33, 0x22, 0x11, 0xFF, 0, 0, 0};
    cases.push_back({"32-bit bit fields, V5 header", f, 2, 1, {0x00332211, 0x00000000}});
  }
  {
    TBmpFixture f;
    f.Width = 1;
    f.Height = 1;
    f.Bpp = 32;
    f.Compression = 3;
    f.Masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
    // Pixel 0x3FF80001 has red 0x3FF (full), green 0x200 of 0x3FF (expected as 0x80) and blue 1,
    // which is expected to scale to 0.
    f.Pixels = {0x01, 0x00, 0xF8, 0x3F};
    cases.push_back({"32-bit, 10-bit channels", f, 1, 1, {0x00FF8000}});
  }
  {
    TBmpFixture f;
    f.Width = 4;
    f.Height = 3;
    f.Bpp = 8;
    f.Compression = 1;
    f.ClrUsed = 3;
    f.Palette = {P0, P1, P2};
    // The decoding starts at the bottom row. Pixels that no code writes are expected to be 0.
    f.Pixels = {0x02, 0x01,                          // bottom row: two of P1
                0x00, 0x02, 0x01, 0x01,              // delta: one right, one up
                0x01, 0x02,                          // one P2
                0x00, 0x00,                          // end of line
                0x00, 0x03, 0x00, 0x01, 0x02, 0x00,  // literal P0 P1 P2, padded
                0x00, 0x01};                         // end of picture
    cases.push_back({"RLE8",
                     f,
                     4,
                     3,
                     {P0, P1, P2, 0,  //
                      0, 0, 0, P2,    //
                      P1, P1, 0, 0}});
  }
  {
    TBmpFixture f;
    f.Width = 6;
    f.Height = 2;
    f.Bpp = 4;
    f.Compression = 2;
    f.ClrUsed = 3;
    f.Palette = {P0, P1, P2};
    // A run of 3 with 0x12 alternates the two nibbles: 1 2 1. The literal of 5 nibbles takes 3
    // bytes plus one pad byte, and the run of one 0x10 uses only the high nibble, filling top-row
    // x = 5.
    f.Pixels = {0x03, 0x12,                          // 1 2 1
                0x00, 0x00,                          // end of line
                0x00, 0x05, 0x12, 0x01, 0x20, 0x00,  // literal 1 2 0 1 2, padded
                0x01, 0x10,                          // one of the high nibble
                0x00, 0x01};
    cases.push_back({"RLE4",
                     f,
                     6,
                     2,
                     {P1, P2, P0, P1, P2, P1,  //
                      P1, P2, P1, 0, 0, 0}});
  }

  // Each case reuses the same file name, overwriting the previous case's file. Loading over a
  // prefilled 2 x 2 bitmap shows that the size and pixels really come from the file.
  TTempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("pic.bmp");
    WriteFileBytes(file, c.fixture.Build());
    TBitmap32 b;
    Prefill(b);
    ASSERT_NO_THROW(b.LoadImageFromFile(file));
    EXPECT_EQ(b.FWidth, c.width);
    EXPECT_EQ(b.FHeight, c.height);
    EXPECT_EQ(b.FLastx, c.width - 1);
    // For example, height 2 gives FMidy 0.5 and width 3 gives FLastx 2.
    EXPECT_EQ(b.FMidy, (c.height - 1) * 0.5);
    EXPECT_EQ(PixelsOf(b), c.expected);
  }
}

// The starting pixels are already the right size but hold other values, so any pixel left
// unwritten would show.
TEST(BmpFile, LoadingOverASameSizedBitmapReplacesEveryPixel) {
  TTempDir dir;
  const std::string file = dir.File("pic.bmp");
  WriteFileBytes(file, Rgb24().Build());
  TBitmap32 b;
  b.SetSize(3, 2);
  for (PRow row : b.fRows) std::fill(row, row + 3, CTranspIntCol);
  b.LoadImageFromFile(file);
  EXPECT_EQ(PixelsOf(b), KRgb24Picture);
}

TEST(BmpFile, LoadingHoldsThePictureOnce) {
  // The loaded picture becomes the bitmap's own; it was decoded and then copied, which
  // held it twice at the peak (a folder of large frames read plainly took twice their size).
  if (const TPeakMemoryGrowth probe; !probe.Unmeasurable().empty())
    GTEST_SKIP() << probe.Unmeasurable();
  // The test skips when the probe reports that growth cannot be measured on this system.
  TTempDir dir;
  const std::string file = dir.File("large.bmp");
  const std::int32_t w = 4096, h = 4096;
  WriteSparseBmp(file, w, h, 1);
  // 4096 * 4096 * 4 bytes = 64 MiB. The measured growth must fall between 48 and 80 MiB, that is,
  // about one copy of the picture.
  const std::int64_t picture = std::int64_t(w) * h * 4;
  TBitmap32 b;
  const TPeakMemoryGrowth growth;
  b.LoadImageFromFile(file);
  const std::int64_t took = growth.Bytes();
  ASSERT_EQ(b.FWidth, w);
  ASSERT_EQ(b.FHeight, h);
  EXPECT_EQ(b.FLasty, h - 1);
  EXPECT_EQ(b.fRows[h - 1][w - 1], IntColor(0));
  EXPECT_LT(took, picture * 5 / 4);
  EXPECT_GT(took, picture * 3 / 4);  // what was measured is the picture
}

TEST(BmpFile, InvalidFilesAreRefusedAndChangeNothing) {
  struct Case {
    const char *name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  auto add = [&](const char *name, const TBmpFixture &f) { cases.push_back({name, f.Build()}); };
  // Builds a 4 x height RLE8 file over three palette colours from the raw RLE bytes given.
  auto addRle8 = [&](const char *name, Bytes data, std::int32_t height = 1) {
    TBmpFixture f;
    f.Width = 4;
    f.Height = height;
    f.Bpp = 8;
    f.Compression = 1;
    f.ClrUsed = 3;
    f.Palette = {P0, P1, P2};
    f.Pixels = std::move(data);
    add(name, f);
  };

  {
    Bytes b = Rgb24().Build();
    b.resize(b.size() - 4);
    cases.push_back({"truncated pixel data", b});
  }
  {
    Bytes b = Indexed8(40).Build();
    // 8-bit files declare 256 four-byte palette entries, or 1024 bytes, but the file is cut to 100
    // bytes after the header.
    b.resize(14 + 40 + 100);
    cases.push_back({"palette past the end of the file", b});
  }
  {
    TBmpFixture f = Indexed8(40);
    f.Palette.resize(2);  // 256 declared: the palette would run into the pixel data
    add("palette overlapping the pixel data", f);
  }
  {
    TBmpFixture f = Indexed8(40);
    // Only two colours are declared, but the pixels use indexes up to 255.
    f.ClrUsed = 2;
    f.Palette.resize(2);
    add("palette index out of range (8-bit)", f);
  }
  {
    TBmpFixture f;
    f.Bpp = 1;
    f.ClrUsed = 1;
    f.Palette = {P0};
    // Bit 1 in the first pixel selects index 1 from a one-colour palette.
    f.Pixels = {0x80, 0, 0, 0};
    add("palette index out of range (1-bit)", f);
  }
  addRle8("RLE8 run past the row end", {0x05, 0x01, 0x00, 0x01});
  addRle8("RLE8 literal past the row end", {0x00, 0x05, 0, 1, 2, 0, 1, 0, 0x00, 0x01});
  addRle8("RLE8 literal past the data", {0x00, 0x04, 0x01, 0x02});
  addRle8("RLE8 delta right of the picture", {0x00, 0x02, 0x05, 0x00, 0x00, 0x01});
  // A delta of up 3 from the bottom row of a 2-row picture lands outside it.
  addRle8("RLE8 delta above the picture", {0x00, 0x02, 0x00, 0x03, 0x00, 0x01}, 2);
  // With height 1, the end of line leaves no row for the following run.
  addRle8("RLE8 run above the top row", {0x00, 0x00, 0x01, 0x01, 0x00, 0x01});
  addRle8("RLE8 lines past the top", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  addRle8("RLE8 without end of picture", {0x02, 0x01});
  addRle8("RLE8 palette index out of range", {0x02, 0x07, 0x00, 0x01});
  // A negative height, meaning top-down order, is expected to be refused together with RLE.
  addRle8("RLE8 top-down", {0x00, 0x01}, -1);
  {
    TBmpFixture f;
    f.Width = 4;
    f.Bpp = 4;
    f.Compression = 2;
    f.ClrUsed = 3;
    f.Palette = {P0, P1, P2};
    f.Pixels = {0x05, 0x12, 0x00, 0x01};
    add("RLE4 run past the row end", f);
    f.Pixels = {0x00, 0x04, 0x12};
    add("RLE4 literal past the data", f);
    // Nibble 3 is an index past the three colours.
    f.Pixels = {0x02, 0x13, 0x00, 0x01};
    add("RLE4 palette index out of range", f);
  }
  {
    TBmpFixture f;
    f.Width = 10000;
    f.Height = 10000;
    f.Bpp = 8;
    f.Compression = 1;
    f.ClrUsed = 1;
    f.Palette = {P0};
    f.Pixels = {0x00, 0x01};
    // 100 million pixels declared against two bytes of data.
    add("RLE picture far larger than its data", f);
  }
  {
    TBmpFixture f = Rgb24();
    f.Width = KMaxBitmapSide + 1;
    add("width above the limit", f);
    f = Rgb24();
    f.Height = KMaxBitmapSide + 1;
    add("height above the limit", f);
    f = Rgb24();
    // -2^31 has no positive counterpart in an int32.
    f.Height = std::numeric_limits<std::int32_t>::min();
    add("height of -2^31", f);
    f = Rgb24();
    f.Width = 60000;
    f.Height = -60000;
    add("absurd size for the data", f);
    f = Rgb24();
    f.Width = -3;
    add("negative width", f);
    f = Rgb24();
    f.Width = 0;
    add("zero width", f);
    f = Rgb24();
    f.Height = 0;
    add("zero height", f);
    f = Rgb24();
    f.Planes = 2;
    add("two planes", f);
    f = Rgb24();
    f.Bpp = 2;
    add("2 bits per pixel", f);
    f = Rgb24();
    f.Compression = 4;
    add("JPEG compression", f);
    f = Rgb24();
    f.Compression = 1;
    add("RLE8 with 24 bits", f);
    f = Rgb24();
    f.HeaderSize = 64;
    add("unsupported header size", f);
    f = Rgb24();
    // Offsets of -2 and +1000 against the true start point into the header and past the end of the
    // file.
    f.OffsetShift = -2;
    add("pixel data offset inside the header", f);
    f = Rgb24();
    f.OffsetShift = 1000;
    add("pixel data offset past the end", f);
  }
  {
    TBmpFixture f;
    f.Width = 2;
    f.Bpp = 16;
    f.Compression = 3;
    // 0xF0F0 has a gap in its bits, and 0x1F0000 has bits above 16.
    f.Masks = {0xF0F0, 0x0F00, 0x000F};
    f.Pixels = {0, 0, 0, 0};
    add("bit field mask not contiguous", f);
    f.Masks = {0x1F0000, 0x07E0, 0x001F};
    add("bit field mask wider than the pixel", f);
    // With no masks and no pixels, the 40-byte header is followed directly by the end of the file.
    f.Masks = {};
    f.Pixels = {};
    add("bit fields missing", f);
  }
  {
    TBmpFixture f;
    f.HeaderSize = 12;
    f.Width = 1;
    f.Bpp = 32;
    f.Pixels = {1, 2, 3, 4};
    add("32 bits in a core header", f);
  }
  {
    Bytes b = Rgb24().Build();
    b[1] = 'A';
    cases.push_back({"bad magic", b});
  }
  cases.push_back({"PNG bytes", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,
                                 13,   'I', 'H', 'D', 'R',  0,    0,    0,    1,    0,    0,
                                 0,    1,   8,   2,   0,    0,    0,    0x90, 0x77, 0x53, 0xDE}});
  {
    const std::string text = "This is a text file, not a picture.\n";
    cases.push_back({"text file", Bytes(text.begin(), text.end())});
  }
  cases.push_back({"empty file", {}});
  cases.push_back({"just the magic", {'B', 'M', 0, 0}});

  TTempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("bad.bmp");
    WriteFileBytes(file, c.bytes);
    TBitmap32 b;
    Prefill(b);
    const std::vector<IntColor> before = PixelsOf(b);
    // The row pointer must also stay the same, so a failed load may not reallocate the rows.
    const PRow row0 = b.fRows[0];
    EXPECT_EQ(LoadError(b, file), "The BMP file \"" + file + "\": " + KInvalidBitmapMessage);
    EXPECT_EQ(b.FWidth, 2);
    EXPECT_EQ(b.FHeight, 2);
    EXPECT_EQ(b.FLastx, 1);
    EXPECT_EQ(b.fRows[0], row0);
    EXPECT_EQ(PixelsOf(b), before);
  }
}

TEST(BmpFile, MissingFileRaisesAFileErrorAndChangesNothing) {
  TTempDir dir;
  const std::string file = dir.File("nothere.bmp");
  TBitmap32 b;
  Prefill(b);
  EXPECT_EQ(LoadError(b, file), "Cannot open file \"" + file + "\". No such file or directory");
  EXPECT_EQ(b.FWidth, 2);
  EXPECT_EQ(b.fRows[1][1], CTranspIntCol);
}

TEST(BmpFile, SaveThenLoadRoundTrip) {
  TTempDir dir;
  const std::string file = dir.File("out.bmp");
  TBitmap32 a;
  a.SetSize(5, 3);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 5; ++x) a.fRows[y][x] = 0x01020304u * (x + 1) + 0x00100000u * y;
  a.fRows[0][0] = CTranspIntCol;
  a.fRows[2][4] = 0x00FFFFFF;
  a.SaveToBmpFile(file);

  const Bytes bytes = ReadFileBytes(file);
  // A 54-byte header plus 5 * 3 pixels of 4 bytes: 32-bit rows need no padding.
  ASSERT_EQ(bytes.size(), 54u + 5 * 3 * 4);
  TMemoryStream s(bytes);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  s.SetPosition(2);
  EXPECT_EQ(s.hfReadInt32(), 54 + 60);
  s.SetPosition(10);
  EXPECT_EQ(s.hfReadInt32(), 54);
  EXPECT_EQ(s.hfReadInt32(), 40);
  EXPECT_EQ(s.hfReadInt32(), 5);
  EXPECT_EQ(s.hfReadInt32(), 3);             // positive: bottom-up
  // Planes and bits per pixel are two 16-bit fields read together as one little-endian int32.
  EXPECT_EQ(s.hfReadInt32(), 1 | 32 << 16);  // one plane, 32 bits per pixel
  EXPECT_EQ(s.hfReadInt32(), 0);             // uncompressed
  s.SetPosition(54);
  // The first pixel written comes from fRows[2], the bottom row, because the height is positive.
  EXPECT_EQ(static_cast<IntColor>(s.hfReadInt32()), a.fRows[2][0]);  // bottom row first

  TBitmap32 b;
  b.LoadImageFromFile(file);
  ASSERT_EQ(b.FWidth, 5);
  ASSERT_EQ(b.FHeight, 3);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(b.fRows[y][x], a.fRows[y][x] & 0x00FFFFFFu) << x << "," << y;
  EXPECT_EQ(b.fRows[0][0], 0x00FFFFFFu);  // no-data written out comes back as white
}

TEST(BmpFile, SaveFailuresAreReported) {
  TTempDir dir;
  TBitmap32 empty;
  const std::string file = dir.File("empty.bmp");
  // An empty bitmap must not be saved, and no file may appear.
  EXPECT_THROW(empty.SaveToBmpFile(file), EKorviError);
  EXPECT_FALSE(std::filesystem::exists(file));

  TBitmap32 b;
  b.SetSize(4, 4);
  const std::string nofolder = dir.File("none/x.bmp");
  try {
    b.SaveToBmpFile(nofolder);
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EKorviError &e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + nofolder + "\". No such file or directory");
  }
  // Writing to /dev/full fails for lack of space; the save must report this rather than succeed
  // silently. The check runs only where that device exists.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_THROW(b.SaveToBmpFile("/dev/full"), EKorviError);
  }
}

TEST(BmpFile, FailedSaveKeepsTheOldPicture) {
  namespace fs = std::filesystem;
  TTempDir dir;
  const std::string name = dir.File("shot.bmp");
  TBitmap32 small;
  small.SetSize(2, 2);
  small.FillAll(0x00336699);
  small.SaveToBmpFile(name);
  const std::vector<unsigned char> before = ReadFileBytes(name);

  TBitmap32 big;
  big.SetSize(100, 100);
  std::string message;
  try {
    // The 100 x 100 picture needs 54 + 40000 bytes, far above this 4096 limit, so the save is
    // expected to fail while the limit object is alive.
    TFileSizeLimit limit(4096);
    big.SaveToBmpFile(name);
  } catch (const EKorviError &e) {
    message = e.what();
  }
  EXPECT_NE(message.find(name), std::string::npos) << message;
  EXPECT_EQ(ReadFileBytes(name), before);
  // The folder must hold only the original file afterwards, with nothing else left behind.
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"shot.bmp"});

  // Through a link the file it names is replaced, and the link stays.
  fs::create_symlink("shot.bmp", dir.File("link.bmp"));
  big.SaveToBmpFile(dir.File("link.bmp"));
  EXPECT_TRUE(fs::is_symlink(dir.File("link.bmp")));
  // The target now holds the 100 x 100 picture.
  EXPECT_EQ(ReadFileBytes(name).size(), 54u + 100 * 100 * 4);
}

TEST(BmpFile, CopyToClipboardIsOpaque) {
  TBitmap32 b;
  b.SetSize(3, 2);
  // The pixels include values with other top bytes, such as 0x12345678 and 0x80000001. On the
  // clipboard each must become 0xFF plus its low 24 bits, for example 0xFF000001.
  const IntColor pixels[6] = {0x00102030, CTranspIntCol, 0x12345678, 0, 0x00FFFFFF, 0x80000001};
  for (int i = 0; i < 6; ++i) b.fRows[i / 3][i % 3] = pixels[i];
  b.CopyToClipboard();
  const QImage image = QGuiApplication::clipboard()->image();
  ASSERT_EQ(image.width(), 3);
  ASSERT_EQ(image.height(), 2);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(image.pixel(i % 3, i / 3), 0xFF000000u | (pixels[i] & 0x00FFFFFFu)) << i;
}

TEST(BmpFile, RleSizesMustSuitTheFileBeforeThePictureIsMade) {
  // An RLE8 file of about a thousand bytes declaring 8192 x 8192 took 38 s and 7.4 GB in a
  // run; an RLE4 file of 159 bytes declared 264 x 65542.
  auto rle = [](std::int32_t w, std::int32_t h, int bpp, Bytes data) {
    TBmpFixture f;
    f.Width = w;
    f.Height = h;
    f.Bpp = static_cast<std::uint16_t>(bpp);
    f.Compression = bpp == 8 ? 1 : 2;
    f.ClrUsed = 2;
    f.Palette = {P0, P1};
    f.Pixels = std::move(data);
    return f.Build();
  };
  const Bytes ends = {0x02, 0x01, 0x00, 0x01};  // two pixels of index 1, end of picture
  struct TCase {
    const char *name;
    Bytes bytes;
    std::int32_t w, h;
  };
  Bytes padded = ends;
  // The file is 1000 bytes longer but still short of the 8192 * 8192 / 256 = 262144 bytes that
  // this size needs.
  padded.insert(padded.begin(), 1000, 0);  // 500 end-of-line codes before
  const TCase refused[] = {
      {"RLE8 8192 x 8192", rle(8192, 8192, 8, padded), 8192, 8192},
      {"RLE4 264 x 65542", rle(264, 65542, 4, ends), 264, 65542},
      {"RLE8 just above 2048 x 2048", rle(2048, 2049, 8, ends), 2048, 2049},
  };
  TTempDir dir;
  const std::string file = dir.File("rle.bmp");
  for (const TCase &c : refused) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(file, c.bytes);
    TBitmap32 b;
    // The message names the declared size and the file's byte count, and the untouched new bitmap
    // keeps width 0.
    EXPECT_EQ(LoadError(b, file), "The BMP file \"" + file + "\": " + KInvalidBitmapMessage +
                                      ": it declares " + std::to_string(c.w) + " x " +
                                      std::to_string(c.h) +
                                      " pixels, far more than a compressed file of " +
                                      std::to_string(c.bytes.size()) + " bytes can describe");
    EXPECT_EQ(b.FWidth, 0);
  }
  // Up to 2048 x 2048 any file will do; beyond, 256 pixels per byte of the file.
  struct TOk {
    const char *name;
    std::int32_t w, h;
    std::size_t filesize;  // the file is padded after its end of picture to this size
  };
  for (const TOk &c : {TOk{"RLE8 2048 x 2048 in a few bytes", 2048, 2048, 0},
                       TOk{"RLE8 4096 x 2048 in 32 KB", 4096, 2048, 4096 * 2048 / 256}}) {
    SCOPED_TRACE(c.name);
    Bytes bytes = rle(c.w, c.h, 8, ends);
    bytes.resize(std::max(bytes.size(), c.filesize), 0);
    WriteFileBytes(file, bytes);
    TBitmap32 b;
    ASSERT_NO_THROW(b.LoadImageFromFile(file));
    EXPECT_EQ(b.FWidth, c.w);
    EXPECT_EQ(b.FHeight, c.h);
  }
}
