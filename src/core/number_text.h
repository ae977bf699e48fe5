#pragma once
// The one number text of the system: reals written for edits and grid cells, and the
// strict parsers that read edits back. Both ignore the process locale: "." is always the
// decimal separator and there is no thousands separator in what is written.

#include <cstdint>
#include <string>

// The separators of the number format. Nothing is ever written with a thousands
// separator and the parsers reject it; only the character-set test for written reals
// (StringCanBeDigitV) admits it.
inline constexpr char KDecimalSeparator = '.';
inline constexpr char KThousandSeparator = ',';

// The general real-to-text form: at most 15 significant digits, no trailing zeros,
// fixed point for 0.0001 <= |v| < 1e15, otherwise one digit, optional fraction, "E" and a
// plain exponent ("1E-5", "1.5E20"). Zero (also -0) is "0". NaN is "NAN", the infinities
// "INF" and "-INF".
std::string FormatReal(double value);

// Strict 32-bit integer syntax: leading blanks (codes up to 32), an optional sign, then
// decimal digits or a hexadecimal number introduced by '$', 'x' or "0x"; nothing may
// follow and the value must fit the signed 32-bit range (hexadecimal included, so
// "$80000000" fails while "-$80000000" is the smallest value). False leaves value alone.
bool TryParseInt32(const std::string &text, std::int32_t &value);

// TryParseInt32, failing with EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string &text);

// Strict real syntax: blanks around the number, an optional sign, digits with an
// optional "." (at least one digit in all), an optional exponent e/E with optional sign
// and at least one digit. Texts such as "inf" or "nan" and values beyond the double
// range fail; a value too small for a double becomes a zero of its sign. Failures raise
// EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(const std::string &text);
