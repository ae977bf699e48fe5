// The BMP reader on any bytes: a picture, or "Bitmap image is not valid", never a fault,
// and never more memory than the bytes can describe.
#include <cstdint>
#include <vector>

#include "bmp_file.h"
#include "korvi_error.h"
#include "my_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  try {
    std::unique_ptr<TBitmap32> picture = ReadBmpPicture(stream);
    // Touch every row, so a row table that does not match the size is seen.
    std::uint64_t sum = 0;
    for (std::int32_t y = 0; y < picture->FHeight; ++y)
      sum += picture->fRows[y][picture->FWidth - 1];
    if (sum == 1) return 0;
  } catch (const EKorviError &) {
  }
  return 0;
}
