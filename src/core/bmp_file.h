#pragma once
// Windows BMP pictures: a strict reader and a 32-bit writer.
//
// The reader accepts the core (12-byte), info (40-byte), V4 (108) and V5 (124) headers;
// 1-, 4- and 8-bit palettes, 16-bit (5-5-5 or bit fields), 24-bit and 32-bit (plain or
// bit fields) pixels; RLE8 and RLE4; bottom-up and top-down rows. Every size is computed
// in 64 bits and checked against the file before anything is allocated, and every
// palette index, run and delta is checked against the picture and the data, so a
// damaged or hostile file is refused with "Bitmap image is not valid" and nothing is
// read or written out of bounds. Loaded pixels carry 0 in byte 3.

#include <cstdint>
#include <memory>

#include "bitmap32.h"
#include "my_streams.h"

inline constexpr const char *KInvalidBitmapMessage = "Bitmap image is not valid";

// A compressed picture can claim a huge size in a few bytes; RLE pictures with more
// pixels than this are refused so that a tiny file cannot make us allocate gigabytes.
inline constexpr std::int64_t KMaxRlePixels = std::int64_t(1) << 26;

// Below that, the declared size must also suit the file: runs, deltas and an early end
// of picture can leave large parts empty, so any picture up to 2048 x 2048 is taken, and
// larger ones only up to 256 pixels per byte of the file (a run of two bytes covers at
// most 255 pixels). A tiny file declaring 8192 x 8192 is refused before the picture is
// allocated and cleared.
inline constexpr std::int64_t KRlePixelsAlwaysAllowed = std::int64_t(4) << 20;
inline constexpr std::int64_t KRlePixelsPerByte = 256;

// Raises "Bitmap image is not valid: it declares W x H pixels, ..." when an RLE picture
// of that size cannot plausibly come from a file of filesize bytes.
void CheckRlePlausible(std::int64_t width, std::int64_t height, std::int64_t filesize);

// The size a BMP picture's headers declare, read without its palette or pixels; false
// when the headers are not those of a picture this reader takes.
bool ReadBmpDeclaredSize(TStream &stream, std::int32_t &width, std::int32_t &height);

// Reads the whole stream (from its start) as one BMP picture into a new bitmap.
std::unique_ptr<TBitmap32> ReadBmpPicture(TStream &stream);

// Raises when the bitmap cannot be written as a BMP picture: an empty picture would
// give a file that no reader accepts, and the format's sizes end at 4 GiB.
void CheckBmpPictureSize(const TBitmap32 &bitmap);

// Writes the bitmap as an uncompressed, bottom-up, 32-bit BMP picture at the stream's
// position. Byte 3 of each pixel is written as it is.
void WriteBmpPicture(TStream &stream, const TBitmap32 &bitmap);
