#pragma once
// JPEG decoding into 32-bit bitmaps with libjpeg: the floating-point inverse DCT; colour
// pictures as byte 0 blue, 1 green, 2 red, 3 zero; grey pictures quantised to 236 grey
// levels with Floyd-Steinberg dithering, each level written to all three colour bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap32.h"
#include "korvi_error.h"

// The most pixels a picture may have: a header can claim a huge picture in a few hundred
// bytes (libjpeg fills missing data rather than failing), so the pixel count is bounded as
// well as each side. This still takes pictures of more than 100 megapixels, and at most
// 512 MB for the bitmap.
inline constexpr std::int64_t KMaxJpegPixels = std::int64_t(1) << 27;

// A JPEG picture declaring more pixels than this per byte of its data is refused before
// anything is allocated. Real pictures stay far below it: each 8 x 8 block takes at least
// two bits of Huffman data (DC and end of block), a few hundred pixels per byte even for
// a flat grey picture, and the headers and tables add some hundreds of bytes.
inline constexpr std::int64_t KMaxJpegPixelsPerByte = 1024;

// A picture that libjpeg rejects, or one that this decoder cannot turn into RGB.
class EJpegError : public EKorviError {
 public:
  using EKorviError::EKorviError;
};

// Decodes the JPEG stream that starts at data[0]. Throws EJpegError on a fatal libjpeg
// error; warnings (corrupt or missing entropy data) are tolerated as libjpeg does.
std::unique_ptr<TBitmap32> DecodeJpegFromMemory(const std::uint8_t *data, std::size_t size);

// The size of the picture the JPEG stream at data[0] declares, read from its headers
// without decoding it; false when the decoder would refuse the stream.
bool JpegDeclaredSize(const std::uint8_t *data, std::size_t size, std::int32_t &width,
                      std::int32_t &height);

// Reads the whole file and decodes it; a file that cannot be read throws EKorviError.
std::unique_ptr<TBitmap32> DecodeJpegFile(const std::string &filename);

// The whole content of a regular file, as long as it was when opened; throws EKorviError
// naming the file when it cannot be read or is no regular file.
std::vector<std::uint8_t> ReadWholeFile(const std::string &filename);
