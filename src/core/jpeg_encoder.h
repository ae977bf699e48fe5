#pragma once
// JPEG encoding of 32-bit bitmaps with libjpeg: pixel bytes 0, 1, 2 are blue, green and
// red; byte 3 is ignored, so a "no data" pixel is written white.

#include <cstdint>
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

// The complete JPEG stream (SOI to EOI) of the bitmap at quality 1..100. Raises
// EKorviError for a picture CheckJpegPictureSize refuses, a quality outside 1..100 and
// any fatal libjpeg error, with libjpeg's message.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap32 &bitmap, int quality);

// Encodes the bitmap and writes it to filename, replacing the file only once the whole
// stream is written, so a failed save keeps the old file. Nothing is created when
// encoding fails.
void SaveJpegFile(const TBitmap32 &bitmap, const std::string &filename, int quality);
