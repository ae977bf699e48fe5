#pragma once
// Text helpers: fields, trimming, the number in a file name, extensions and number
// syntax tests. Texts are UTF-8; positions are 1-based byte positions. A character is
// blank when its code is 32 or less; a digit is '0'..'9' only.

#include <array>
#include <string>
#include <vector>

// A character is blank when its code is 32 or less (spaces, tabs, line breaks and every
// other control character); a digit is one of '0'..'9' only.
inline bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }
inline bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Character classes by one-byte code: letters and digits, and digits alone.
inline constexpr std::array<bool, 256> IdentChars = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  return t;
}();
inline constexpr std::array<bool, 256> DigChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  return t;
}();

// True when str holds at least one non-blank character.
bool StringFilled(const std::string &str);

// The maximal runs of non-blank characters, in order. defaultnum is the list's starting
// capacity only.
std::vector<std::string> SeekStrings(const std::string &str, int defaultnum);
// The maximal runs of characters other than sepchar, in order; empty runs are dropped
// and blanks inside a run are kept.
std::vector<std::string> SeekStrings(const std::string &str, char sepchar, int defaultnum);

// The lines of a text: a line ends at CR LF, a lone CR or a lone LF, and a break at the
// very end starts no further line ("" has none; "a\r\n\r\n" has "a" and "").
std::vector<std::string> SplitLines(const std::string &text);

// str without leading and trailing blanks.
std::string CuttenString(const std::string &str);

// Locates the one run of digits in a name such as "frame0012.bmp". True only when there
// is exactly one run and at least one non-digit follows it; then firstdigchar and
// lastdigchar receive its 1-based first and last positions. A second run sets val to -2;
// val is otherwise never written (the number itself is not computed).
bool ExtractIntDigitFromString(const std::string &str, int &firstdigchar, int &lastdigchar,
                               int &val);
// The same test on the file-name part of a path (after the last '/'), positions counted
// in the whole path.
bool ExtractIntDigitFromFile(const std::string &fname, int &firstdigchar, int &lastdigchar,
                             int &val);

// name with its short extension (a dot among the last four characters, or anywhere in a
// name of four characters or fewer, never before the last '/' or '\') replaced by ext,
// or with ext added. ext loses everything up to its first dot.
std::string AddOrReplaceExt(const std::string &name, const std::string &ext);

// True when name, from its last dot on, is exactly ".bmp" (case counts): the rule by
// which a chosen file is read as a BMP picture.
bool HasBmpExtension(const std::string &name);

// True when str is not empty and holds only blanks, digits, 'D', 'E', 'd', 'e', '+',
// '-' and the decimal and thousands separators; the order is not checked.
bool StringCanBeDigitV(const std::string &str);
// True when str, blanks skipped, holds at least one digit and otherwise only minus signs
// before the first digit ("- 12", "--5" and "1 2" pass; "5-", "+5" and "" do not).
bool StringCanBeIntDigitV(const std::string &str);
bool StringCanBeIntDigit(std::string str);
