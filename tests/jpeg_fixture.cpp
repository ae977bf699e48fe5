/*
 * Encodes pictures with libjpeg straight into memory, one sample callback per pixel, so tests get
 * JPEG inputs of known size, colour model, quality, comment and scan layout. The bitmap and
 * solid-colour helpers all go through EncodeJpeg. AppendBytes joins pictures into one stream, and
 * GreyLevels lists the grey levels a quantiser is expected to give.
 */
#include "jpeg_fixture.h"

#include <cstdlib>

// clang-format off
// jpeglib.h expects FILE to be declared before it.
#include <cstdio>
#include <jpeglib.h>

#include "bitmap32.h"
// clang-format on

std::vector<std::uint8_t> EncodeJpeg(int width, int height, int components, const TSampleFn &sample,
                                     int quality, const std::vector<std::uint8_t> &comment,
                                     bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *out = nullptr;
  unsigned long outsize = 0;
  // libjpeg allocates the output buffer itself and sets out and outsize once compression finishes;
  // the caller frees that buffer.
  jpeg_mem_dest(&cinfo, &out, &outsize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  // Must be set before jpeg_set_defaults, which chooses its defaults from the colour space; any
  // count other than 1 or 3 is taken as CMYK.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
  if (!comment.empty())
    jpeg_write_marker(&cinfo, JPEG_COM, comment.data(), static_cast<unsigned>(comment.size()));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) sample(x, y, &row[static_cast<std::size_t>(x) * components]);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied out before the compressor is destroyed, and the libjpeg buffer is then
  // released with free.
  std::vector<std::uint8_t> bytes(out, out + outsize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

std::vector<std::uint8_t> EncodeBitmapJpeg(const TBitmap32 &bitmap, int quality) {
  return EncodeJpeg(
      bitmap.FWidth, bitmap.FHeight, 3,
      [&](int x, int y, std::uint8_t *c) {
        const IntColor p = bitmap.fRows[y][x];
        c[0] = PixelByte(p, 2);
        c[1] = PixelByte(p, 1);
        c[2] = PixelByte(p, 0);
      },
      quality);
}

std::vector<std::uint8_t> EncodeSolidRgbJpeg(int width, int height, std::uint8_t r, std::uint8_t g,
                                             std::uint8_t b) {
  return EncodeJpeg(width, height, 3, [&](int, int, std::uint8_t *c) {
    c[0] = r;
    c[1] = g;
    c[2] = b;
  });
}

std::vector<std::uint8_t> EncodeSolidGreyJpeg(int width, int height, std::uint8_t v) {
  return EncodeJpeg(width, height, 1, [&](int, int, std::uint8_t *c) { c[0] = v; });
}

void AppendBytes(std::vector<std::uint8_t> &stream, const std::vector<std::uint8_t> &piece) {
  stream.insert(stream.end(), piece.begin(), piece.end());
}

std::vector<int> GreyLevels() {
  // libjpeg's one-pass quantiser spaces its levels evenly over 0..255.
  std::vector<int> levels;
  // Rounds j * 255 / 235 to the nearest integer. For example, j = 118 gives (30090 + 117) / 235 =
  // 128, and j = 235 gives 255.
  for (int j = 0; j < 236; ++j) levels.push_back((j * 255 + 235 / 2) / 235);
  return levels;
}
