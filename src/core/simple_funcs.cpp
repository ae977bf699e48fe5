/*
 * Converts reals to integers, raising through RaiseInvalidOp for NaN, the infinities and results
 * that do not fit, and reads and splices integer and string text.
 */
#include "simple_funcs.h"

#include "korvi_error.h"
#include "number_text.h"
#include "text_helpers.h"

namespace {

// Floor of a finite value; NaN and the infinities have none.
double CheckedFloor(double Float) {
  if (!std::isfinite(Float)) RaiseInvalidOp();
  return std::floor(Float);
}

}  // namespace

std::int32_t truncup(double Float) {
  const double f = CheckedFloor(Float);
  // The bounds make f + 1 fit in 32 bits: a floor of 2147483646 gives 2147483647, and -2147483649
  // gives -2147483648. Anything beyond would make the cast undefined.
  if (f < -2147483649.0 || f > 2147483646.0) RaiseInvalidOp();
  return static_cast<std::int32_t>(f + 1.0);
}

std::int32_t truncdown(double Float) {
  const double f = CheckedFloor(Float);
  if (f < -2147483648.0 || f > 2147483647.0) RaiseInvalidOp();
  return static_cast<std::int32_t>(f);
}

std::int64_t Round(double Float) {
  const double r = std::nearbyint(Float);
  // The test is written negated so that NaN fails it too. 2^63 itself is excluded because it does
  // not fit int64, while -2^63 does.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) RaiseInvalidOp();
  return static_cast<std::int64_t>(r);
}

bool TryStrToInt(const std::string &str, std::int32_t &resval) {
  const std::string text = CuttenString(str);
  if (text.empty()) return false;
  return TryParseInt32(text, resval);
}

void Replace(const std::string &Source, std::string &S, int Index) {
  const std::size_t size = S.size();
  if (Index >= 1 && static_cast<std::size_t>(Index) <= size)
    S.erase(static_cast<std::size_t>(Index) - 1, Source.size());
  std::size_t at = Index < 1 ? 0 : static_cast<std::size_t>(Index) - 1;
  if (at > S.size()) at = S.size();
  S.insert(at, Source);
}
