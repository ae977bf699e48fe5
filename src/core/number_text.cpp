#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "korvi_error.h"
#include "text_helpers.h"

namespace {

// For an unsigned real text that passed the syntax check, whether its leading non-zero
// digit stands below the units place (-1) or not (+1). Huge exponents saturate.
int DecimalExponentSign(const char *p, const char *end) {
  std::int64_t position = 0;  // the power of ten of the current mantissa digit
  for (const char *r = p; r < end && IsDigitChar(*r); ++r) ++position;
  --position;
  std::int64_t lead = 0;
  bool found = false;
  const char *q = p;
  for (; q < end && (IsDigitChar(*q) || *q == KDecimalSeparator); ++q) {
    if (*q == KDecimalSeparator) continue;
    if (!found && *q != '0') {
      lead = position;
      found = true;
    }
    --position;
  }
  std::int64_t exponent = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    for (; q < end && IsDigitChar(*q); ++q)
      if (exponent < 1000000000) exponent = exponent * 10 + (*q - '0');
    if (negative) exponent = -exponent;
  }
  return lead + exponent < 0 ? -1 : 1;
}

}  // namespace

std::string FormatReal(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0.0) return "0";

  // Rounding to 15 significant digits first decides the exponent: 999999999999999.9
  // rounds up to 1E15 and is then written in the scientific form.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string sci(buf, res.ptr);  // "-d.ddddddddddddddde[+-]XX"
  {
    // Near the largest double, rounding to 15 digits can step past it, and that text
    // would not read back; there the digits are cut instead of rounded.
    double back = 0;
    const auto check = std::from_chars(buf, res.ptr, back);
    if (check.ec == std::errc::result_out_of_range && std::fabs(value) > 1) {
      const auto longer =
          std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 16);
      std::string full(buf, longer.ptr);
      const std::size_t e = full.find('e');
      sci = full.substr(0, e - 2) + full.substr(e);
    }
  }
  std::size_t p = 0;
  std::string out;
  if (sci[p] == '-') {
    out += '-';
    ++p;
  }
  std::string digits;
  for (; p < sci.size() && sci[p] != 'e'; ++p)
    if (IsDigitChar(sci[p])) digits += sci[p];
  const int exponent = std::atoi(sci.c_str() + p + 1);  // value = d.ddd x 10^exponent
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent >= -4 && exponent < 15) {
    if (exponent >= 0) {
      const std::size_t intLen = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
      } else {
        out += digits.substr(0, intLen);
        out += KDecimalSeparator;
        out += digits.substr(intLen);
      }
    } else {
      out += '0';
      out += KDecimalSeparator;
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += KDecimalSeparator;
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

bool TryParseInt32(const std::string &text, std::int32_t &value) {
  const char *p = text.data();
  const char *const end = p + text.size();
  while (p < end && IsBlankChar(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  if (p < end && *p == '$') {
    base = 16;
    ++p;
  } else if (p < end && (*p == 'x' || *p == 'X')) {
    base = 16;
    ++p;
  } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (p == end) return false;
  // Read the magnitude as unsigned 64 bits; from_chars itself rejects a sign here, so
  // "--5" or "-+5" fail, and it reports a magnitude too large for 64 bits.
  std::uint64_t magnitude = 0;
  const auto res = std::from_chars(p, end, magnitude, base);
  if (res.ec != std::errc() || res.ptr != end) return false;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (magnitude > limit) return false;
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return true;
}

std::int32_t StrToInt(const std::string &text) {
  std::int32_t value = 0;
  if (!TryParseInt32(text, value))
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

double StrToFloat(const std::string &text) {
  auto fail = [&text]() -> double {
    throw EConvertError("'" + text + "' is not a valid floating point value");
  };
  const char *p = text.data();
  const char *end = p + text.size();
  while (p < end && IsBlankChar(*p)) ++p;
  while (end > p && IsBlankChar(end[-1])) --end;

  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // Check the whole syntax here, so that from_chars never sees a text it would read
  // differently ("inf", "nan", hexadecimal forms).
  const char *q = p;
  int mantissaDigits = 0;
  while (q < end && IsDigitChar(*q)) ++q, ++mantissaDigits;
  if (q < end && *q == KDecimalSeparator) {
    ++q;
    while (q < end && IsDigitChar(*q)) ++q, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return fail();
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    int expDigits = 0;
    while (q < end && IsDigitChar(*q)) ++q, ++expDigits;
    if (expDigits == 0) return fail();
  }
  if (q != end) return fail();

  double magnitude = 0.0;
  const auto res = std::from_chars(p, end, magnitude, std::chars_format::general);
  if (res.ptr != end) return fail();
  if (res.ec == std::errc::result_out_of_range) {
    // Out of range is overflow or underflow; only overflow is an error, a value below
    // the smallest double reads as zero.
    if (DecimalExponentSign(p, end) >= 0) return fail();
    magnitude = 0.0;
  } else if (res.ec != std::errc()) {
    return fail();
  }
  return negative ? -magnitude : magnitude;
}
