#pragma once
// JPEG encoding of 32-bit bitmaps with libjpeg: pixel bytes 0, 1, 2 are blue, green and
// red; byte 3 is ignored, so a "no data" pixel is written white.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap32.h"

// The quality GetAsJpeg uses: the default of a platform JPEG picture.
inline constexpr int KDefaultJpegQuality = 90;

// libjpeg takes no side longer than this.
inline constexpr std::int32_t KMaxJpegSide = 65500;

// Raises when the bitmap cannot be written as JPEG: an empty picture (no reader accepts
// a 0-pixel JPEG) or a side beyond KMaxJpegSide.
void CheckJpegPictureSize(const TBitmap32 &bitmap);

// Where the stream goes, piece by piece as it is made.
using TJpegWriter = std::function<void(const std::uint8_t *bytes, std::size_t count)>;

// Encodes the bitmap at quality 1..100 as one complete JPEG stream (SOI to EOI), handed
// to write in pieces. Raises EKorviError for a picture CheckJpegPictureSize refuses and
// a quality outside 1..100 (before anything is written) and for any fatal libjpeg error,
// with libjpeg's message. An exception that write raises ends the encoding and is
// passed on as it is.
void EncodeJpegTo(const TBitmap32 &bitmap, int quality, const TJpegWriter &write);

// The whole stream in memory.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap32 &bitmap, int quality);

// Encodes the bitmap into filename. The stream goes to a temporary file beside it that
// replaces the file only once complete, so a failed save keeps the old file and leaves
// no new one.
void SaveJpegFile(const TBitmap32 &bitmap, const std::string &filename, int quality);
