// The number parsers on any text, and the round trip of the number text: every finite
// double that FormatReal writes, StrToFloat reads back (to the 15 digits written), and
// writing that again gives the same text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "korvi_error.h"
#include "number_text.h"

namespace {

void CheckRoundTrip(double value) {
  if (!std::isfinite(value)) return;
  const std::string text = FormatReal(value);
  double back = 0;
  try {
    back = StrToFloat(text);
  } catch (const EConvertError &) {
    __builtin_trap();  // written but not readable
  }
  const double tolerance =
      std::max(std::fabs(value) * 1e-14, std::numeric_limits<double>::denorm_min());
  if (!(std::fabs(back - value) <= tolerance)) __builtin_trap();
  // A subnormal loses digits when read; a normal value writes the same text again.
  if (std::fabs(value) >= std::numeric_limits<double>::min() && FormatReal(back) != text)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::int32_t i = 0;
  if (TryParseInt32(text, i)) {
    if (StrToInt(text) != i) __builtin_trap();
  }
  try {
    CheckRoundTrip(StrToFloat(text));
  } catch (const EConvertError &e) {
    // (what() ends at the first NUL of the text)
    const std::string expected = "'" + text + "' is not a valid floating point value";
    if (std::string(e.what()) != expected.c_str()) __builtin_trap();
  }
  // The first eight bytes as the bits of a double, so every finite double is reachable.
  if (size >= 8) {
    double value;
    std::memcpy(&value, data, 8);
    CheckRoundTrip(value);
  }
  return 0;
}
