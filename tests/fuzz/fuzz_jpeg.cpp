// The JPEG decoder on any bytes: a picture or an EKorviError, never a fault, and a
// refusal before allocating when the declared size does not suit the bytes.
#include <cstdint>

#include "jpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    std::unique_ptr<TBitmap32> picture = DecodeJpegFromMemory(data, size);
    if (static_cast<std::int64_t>(picture->FWidth) * picture->FHeight >
        KMaxJpegPixelsPerByte * static_cast<std::int64_t>(size))
      __builtin_trap();  // the plausibility bound did not hold
  } catch (const EKorviError &) {
  }
  return 0;
}
