// Writes the seed corpora of the fuzz targets into <folder>/<target>/: small valid inputs
// of every kind the tests make (BMP pictures of each depth and compression, JPEG
// pictures, MJPEG files, videos, sum-data files, number texts), made here rather than
// checked in.
//   make_fuzz_seeds <folder>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "jpeg_fixture.h"
#include "my_streams.h"
#include "sum_images_data.h"
#include "video_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The folder named on the command line; every writer below builds its paths from it, so main must
// set it first.
fs::path GRoot;

// Creates <root>/<target> as needed and replaces any file of the same name; a failed write throws,
// and main turns that into exit code 1.
void Write(const std::string &target, const std::string &name, const Bytes &bytes) {
  const fs::path dir = GRoot / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

// Little-endian, as BMP fields are: the low byte comes first, and only the low 16 bits of v are
// kept.
void Put16(Bytes &b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0x11223344 is written as 44 33 22 11.
void Put32(Bytes &b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// An info-header (40-byte) or core-header (12-byte) BMP file.
Bytes Bmp(bool core, std::int32_t w, std::int32_t h, int bpp, std::uint32_t compression,
          const std::vector<std::uint32_t> &palette, const Bytes &pixels,
          const std::vector<std::uint32_t> &masks = {}) {
  // Holds everything after the 14-byte file header: the info or core header, then any masks, then
  // the palette. Its size decides the pixel offset.
  Bytes head;
  if (core) {
    // Core headers store width and height in 16 bits and have no compression, size or
    // palette-count fields, so the compression argument is not written.
    Put32(head, 12);
    Put16(head, static_cast<std::uint32_t>(w));
    Put16(head, static_cast<std::uint32_t>(h));
    Put16(head, 1);
    Put16(head, static_cast<std::uint32_t>(bpp));
  } else {
    Put32(head, 40);
    Put32(head, static_cast<std::uint32_t>(w));
    Put32(head, static_cast<std::uint32_t>(h));
    Put16(head, 1);
    Put16(head, static_cast<std::uint32_t>(bpp));
    // BMP compression codes as the seeds pass them: 0 uncompressed, 1 RLE8, 2 RLE4, 3 bit fields.
    Put32(head, compression);
    Put32(head, static_cast<std::uint32_t>(pixels.size()));
    Put32(head, 2835);
    Put32(head, 2835);
    Put32(head, static_cast<std::uint32_t>(palette.size()));
    Put32(head, 0);
  }
  // Bit-field masks go straight after the header and before any palette.
  for (std::uint32_t m : masks) Put32(head, m);
  // Colours are given as 0xRRGGBB and stored blue, green, red. Info-header palettes add a fourth
  // zero byte per entry; core palettes use three bytes.
  for (std::uint32_t c : palette) {
    head.push_back(static_cast<std::uint8_t>(c));
    head.push_back(static_cast<std::uint8_t>(c >> 8));
    head.push_back(static_cast<std::uint8_t>(c >> 16));
    if (!core) head.push_back(0);
  }
  Bytes f = {'B', 'M'};
  // Pixels start after the file header and head. For pal8.bmp, head is 40 + 4 * 4 = 56 bytes, so
  // off is 70 and the file size field is 78.
  const std::uint32_t off = 14 + static_cast<std::uint32_t>(head.size());
  Put32(f, off + static_cast<std::uint32_t>(pixels.size()));
  Put32(f, 0);
  Put32(f, off);
  f.insert(f.end(), head.begin(), head.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

void BmpSeeds() {
  const std::vector<std::uint32_t> pal2 = {0x000000, 0xFFFFFF};
  const std::vector<std::uint32_t> pal4 = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  // Rows are padded to four bytes: three 24-bit pixels take 9 bytes, padded to 12, hence 2 * 12.
  Write("fuzz_bmp", "rgb24.bmp", Bmp(false, 3, 2, 24, 0, {}, Bytes(2 * 12, 0x5A)));
  Write("fuzz_bmp", "pal8.bmp", Bmp(false, 4, 2, 8, 0, pal4, {0, 1, 2, 3, 3, 2, 1, 0}));
  // Five 4-bit pixels need three bytes, padded to four, so each row ends in a zero byte.
  Write("fuzz_bmp", "pal4.bmp",
        Bmp(false, 5, 2, 4, 0, pal4, {0x01, 0x23, 0x10, 0, 0x32, 0x10, 0x30, 0}));
  // Nine 1-bit pixels need two bytes, padded to four.
  Write("fuzz_bmp", "mono.bmp", Bmp(false, 9, 2, 1, 0, pal2, {0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0}));
  // Two 24-bit pixels take 6 bytes, padded to 8.
  Write("fuzz_bmp", "core24.bmp", Bmp(true, 2, 2, 24, 0, {}, Bytes(2 * 8, 0x33)));
  // A core palette of two three-byte entries makes head 12 + 6 = 18 bytes and off 32.
  Write("fuzz_bmp", "core8.bmp", Bmp(true, 2, 1, 8, 0, {0x112233, 0x445566}, {0, 1, 0, 0}));
  // Compression 3 with 5-6-5 masks, so the reader must take channels from the masks rather than
  // the 5-5-5 layout of rgb555.bmp.
  Write("fuzz_bmp", "bitfields16.bmp",
        Bmp(false, 2, 1, 16, 3, {}, {0x1F, 0xF8, 0xE0, 0x07}, {0xF800, 0x07E0, 0x001F}));
  Write("fuzz_bmp", "rgb555.bmp", Bmp(false, 2, 1, 16, 0, {}, {0x1F, 0x7C, 0xE0, 0x03}));
  Write("fuzz_bmp", "rgb32.bmp", Bmp(false, 2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
  // RLE8: a run, a literal, a delta, end of line, end of picture.
  Write("fuzz_bmp", "rle8.bmp",
        Bmp(false, 6, 3, 8, 1, pal4,
            {0x03, 0x01, 0x00, 0x03, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01,
             0x02, 0x02, 0x00, 0x01}));
  // In RLE4 a run alternates the two indices of its second byte: {0x04, 0x12} gives four pixels 1,
  // 2, 1, 2.
  Write("fuzz_bmp", "rle4.bmp",
        Bmp(false, 6, 2, 4, 2, pal4,
            {0x04, 0x12, 0x00, 0x03, 0x23, 0x10, 0x00, 0x00, 0x06, 0x31, 0x00, 0x01}));
  // Korvi's own writer: 32-bit, bottom-up.
  TBitmap32 picture;
  picture.SetSize(3, 2);
  for (std::int32_t y = 0; y < 2; ++y)
    for (std::int32_t x = 0; x < 3; ++x) picture.fRows[y][x] = 0x00102030u * (x + 1) + y;
  TMemoryStream stream;
  WriteBmpPicture(stream, picture);
  Write("fuzz_bmp", "written32.bmp", stream.Data());
}

// Components vary with x and y, so the encoder gets varied blocks. Only the first components
// values are copied, so the constant 9 is used only for CMYK.
Bytes PatternJpeg(int w, int h, bool progressive = false, int components = 3) {
  return EncodeJpeg(
      w, h, components,
      [components](int x, int y, std::uint8_t *c) {
        // The casts wrap; at x = 36, y = 22 the first value is 274, stored as 18.
        const std::uint8_t v[4] = {static_cast<std::uint8_t>(x * 7 + y),
                                   static_cast<std::uint8_t>(y * 5),
                                   static_cast<std::uint8_t>(x ^ y), 9};
        std::memcpy(c, v, static_cast<std::size_t>(components));
      },
      90, {}, progressive);
}

void JpegSeeds() {
  Write("fuzz_jpeg", "solid_rgb.jpg", EncodeSolidRgbJpeg(16, 16, 200, 100, 50));
  Write("fuzz_jpeg", "solid_grey.jpg", EncodeSolidGreyJpeg(8, 8, 128));
  Write("fuzz_jpeg", "pattern.jpg", PatternJpeg(37, 23));
  Write("fuzz_jpeg", "progressive.jpg", PatternJpeg(24, 17, true));
  Write("fuzz_jpeg", "grey_pattern.jpg", PatternJpeg(19, 9, false, 1));
  Write("fuzz_jpeg", "cmyk.jpg", PatternJpeg(8, 8, false, 4));
  // The comment segment holds FF D9, the JPEG end-of-image marker. A reader that finds the end by
  // scanning bytes, instead of walking segments, stops too early here.
  Write("fuzz_jpeg", "comment.jpg",
        EncodeJpeg(8, 8, 3, [](int, int, std::uint8_t *c) { c[0] = c[1] = c[2] = 40; }, 100,
                   {'x', 0xFF, 0xD9, 'y'}));
  Bytes cut = PatternJpeg(32, 32);
  // Two thirds of the bytes are kept, so the file ends before its end-of-image marker.
  cut.resize(cut.size() * 2 / 3);
  Write("fuzz_jpeg", "cut.jpg", cut);
}

void MjpegSeeds() {
  // Three complete grey pictures back to back, with nothing between them.
  Bytes three;
  for (int v : {10, 20, 30})
    AppendBytes(three, EncodeSolidGreyJpeg(16, 16, static_cast<std::uint8_t>(v)));
  Write("fuzz_mjpeg", "three.mjpg", three);
  Bytes mixed = PatternJpeg(16, 8);
  // Two stray bytes between pictures, so a reader cannot assume each picture starts where the last
  // one ended.
  AppendBytes(mixed, {'\r', '\n'});
  AppendBytes(mixed, PatternJpeg(16, 8, true));
  AppendBytes(mixed, EncodeSolidRgbJpeg(8, 8, 1, 2, 3));  // another size
  Write("fuzz_mjpeg", "mixed.mjpg", mixed);
  // A plain picture followed by one whose comment holds FF D9, so a byte scan would cut the second
  // picture short.
  Bytes withthumb = EncodeSolidGreyJpeg(8, 8, 60);
  AppendBytes(withthumb,
              EncodeJpeg(8, 8, 3, [](int, int, std::uint8_t *c) { c[0] = c[1] = c[2] = 40; }, 100,
                         {'x', 0xFF, 0xD9, 'y'}));
  Write("fuzz_mjpeg", "embedded_end.mjpg", withthumb);
}

void VideoSeeds() {
  // Videos are written to a working folder under the root, copied into fuzz_video, and the folder
  // is removed at the end; an exception leaves it behind.
  const fs::path tmp = GRoot / "video-work";
  fs::create_directories(tmp);
  auto make = [&](const std::string &name, TVideoPlan plan) {
    // WriteTestVideo writes to a path, so each video goes to a file and is read back whole.
    const std::string path = (tmp / name).string();
    WriteTestVideo(path, plan);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Write("fuzz_video", name, bytes);
  };
  TVideoPlan ffv1;
  ffv1.segments = {{16, 12, 3}};
  ffv1.pixel = [](int f, int x, int y) { return ::Pattern(f, x, y); };
  make("ffv1.mkv", ffv1);
  TVideoPlan bframes;
  bframes.format = "avi";
  bframes.codec = TTestCodec::Mpeg4;
  // MPEG-4 with B-frames allowed, so decode order differs from display order and the decoder must
  // reorder pictures.
  bframes.max_b_frames = 2;
  bframes.segments = {{32, 24, 5}};
  bframes.pixel = [](int f, int, int) { return SolidColour(f); };
  make("bframes.avi", bframes);
  TVideoPlan resized;
  resized.format = "m4v";
  resized.codec = TTestCodec::Mpeg4;
  resized.segments = {{16, 16, 2}, {32, 16, 2}};
  resized.pixel = [](int f, int, int) { return SolidColour(f); };
  make("resized.m4v", resized);
  TVideoPlan nut;
  nut.format = "nut";
  // Adds an audio stream beside the video, so readers must pass over packets of another stream.
  nut.with_audio = true;
  nut.segments = {{8, 8, 2}};
  nut.pixel = [](int f, int x, int y) { return ::Pattern(f, x, y); };
  make("audio.nut", nut);
  fs::remove_all(tmp);
}

void SumDataSeeds() {
  const fs::path tmp = GRoot / "sum-work";
  fs::create_directories(tmp);
  // everycell: every cell has data and the window is the empty one (the whole grid), so
  // that the record can be deblurred.
  auto save = [&](const std::string &name, std::int32_t w, std::int32_t h, bool everycell = false) {
    TRiSumImagesData record;
    // std::max keeps a zero width or height from putting -1 into the rectangle.
    record.SetSize(w, h, everycell ? TRect{} : TRect{0, std::max(w - 1, 0), 0, std::max(h - 1, 0)});
    // k numbers the cells from 1 in storage order, so every cell holds different values, and g is
    // negative.
    std::int64_t k = 1;
    for (TRiSumPixelRow &row : record.FPixels)
      for (TRiSumPixel &p : row) {
        p.r = 100 * k;
        p.g = -3 * k;
        p.b = k * k;
        // Without everycell every fifth count is 0 (k = 1..5 gives 1, 2, 3, 4, 0); with it, counts
        // run 1 to 5 and no cell is empty.
        p.sumcount = static_cast<std::int32_t>(k++ % 5 + (everycell ? 1 : 0));
      }
    record.FImagesCount = 4;
    record.FSumQF = 1.25;
    record.FSumSmoothCoef = 0.5;
    const std::string path = (tmp / name).string();
    record.SaveToFile(path);
    std::ifstream in(path, std::ios::binary);
    Write("fuzz_sumdata", name,
          Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  };
  save("three_by_two.sum", 3, 2);
  // With no cells the pixel loop never runs, so these seeds hold only the header values.
  save("empty.sum", 0, 0);
  save("one.sum", 1, 1);
  save("zero_by_five.sum", 0, 5);
  save("five_by_zero.sum", 5, 0);
  save("twelve_by_ten.sum", 12, 10, true);
  fs::remove_all(tmp);
}

void NumberSeeds() {
  const char *texts[] = {"0",
                         "-1.5E-7",
                         " 12 ",
                         "$7FFFFFFF",
                         "-$80000000",
                         "0x1F",
                         "x10",
                         "1.79769313486231E308",
                         "4.94065645841247E-324",
                         "2.2250738585072E-308",
                         "1e-400",
                         "1E15",
                         "123456789012345678901234567890",
                         ".5",
                         "5.",
                         "+3.25e+2",
                         "1,5"};
  // n runs on through both loops so the names never clash: text0 to text16, then double17 to
  // double22.
  int n = 0;
  for (const char *t : texts)
    Write("fuzz_numbers", "text" + std::to_string(n++), Bytes(t, t + std::strlen(t)));
  for (double d : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::denorm_min(), -0.0, 0.1, 999999999999999.9}) {
    // Each double is stored as its eight raw bytes in this machine's byte order.
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    Write("fuzz_numbers", "double" + std::to_string(n++), b);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Exit code 2 for a wrong argument count, 1 when any seed fails to be written, 0 when every
  // corpus is done.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
    return 2;
  }
  try {
    // Set before any writer runs, since all of them build their paths from it.
    GRoot = argv[1];
    BmpSeeds();
    JpegSeeds();
    MjpegSeeds();
    VideoSeeds();
    SumDataSeeds();
    NumberSeeds();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
