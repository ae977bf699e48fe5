// The sum-data loader on any file: a record, or an error naming the file, and never an
// allocation larger than the file can fill.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "korvi_error.h"
#include "sum_images_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string &file = WriteScratchFile("sumdata", data, size);
  TRiSumImagesData record;
  try {
    record.LoadFromFile(file);
    // A loaded record holds exactly what its file announced.
    const std::int64_t cells = std::int64_t(record.FWidth) * record.FHeight;
    if (44 + 28 * cells > static_cast<std::int64_t>(size)) __builtin_trap();
    if (record.FPixels.size() != static_cast<std::size_t>(record.FHeight)) __builtin_trap();
  } catch (const EKorviError &e) {
    if (std::string(e.what()).find(file) == std::string::npos) __builtin_trap();
  }
  return 0;
}
