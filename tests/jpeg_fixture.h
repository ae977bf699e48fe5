#pragma once
// JPEG fixtures made with libjpeg's encoder, so that decoded values can be predicted.

#include <cstdint>
#include <functional>
#include <vector>

class TBitmap32;

// One pixel of the picture being encoded: its components in the input colour space.
using TSampleFn = std::function<void(int x, int y, std::uint8_t *components)>;

// Encodes a width x height picture of `components` components (1 grey, 3 RGB, 4 CMYK).
// A non-empty comment is written as a COM marker segment before the picture data;
// progressive pictures use libjpeg's standard progression of scans.
std::vector<std::uint8_t> EncodeJpeg(int width, int height, int components, const TSampleFn &sample,
                                     int quality = 100,
                                     const std::vector<std::uint8_t> &comment = {},
                                     bool progressive = false);

// A picture's colours given to libjpeg as R, G, B rows.
std::vector<std::uint8_t> EncodeBitmapJpeg(const TBitmap32 &bitmap, int quality);

std::vector<std::uint8_t> EncodeSolidRgbJpeg(int width, int height, std::uint8_t r, std::uint8_t g,
                                             std::uint8_t b);
std::vector<std::uint8_t> EncodeSolidGreyJpeg(int width, int height, std::uint8_t v);

// Appends the bytes of `piece` to `stream`.
void AppendBytes(std::vector<std::uint8_t> &stream, const std::vector<std::uint8_t> &piece);

// The 236 grey levels of the decoder's quantiser.
std::vector<int> GreyLevels();
