/*
 * Splits text into fields and lines, trims blanks, finds the single run of digits in a file name,
 * swaps file extensions and checks whether text could be read as a number. Both SeekStrings
 * overloads hand a character test to one shared splitter. ExtractIntDigitFromFile drops the folder
 * from a path, reuses the string version and shifts its positions back into the whole path. The
 * helpers keep no state and may be called in any order.
 */
#include "text_helpers.h"

#include <utility>

#include "number_text.h"

namespace {

// inField decides for each character whether it belongs to a field. Each field is a maximal run of
// accepted characters, so separators next to each other yield no empty field.
template <class InField>
std::vector<std::string> SplitFields(const std::string &str, int defaultnum, InField inField) {
  std::vector<std::string> list;
  // A zero or negative defaultnum leaves the capacity alone; it never limits how many fields are
  // returned.
  if (defaultnum > 0) list.reserve(static_cast<std::size_t>(defaultnum));
  std::size_t start = 0;
  bool inside = false;
  // The position past the end is never inside a field, which closes a final run.
  for (std::size_t q = 0; q <= str.size(); ++q) {
    const bool now = q < str.size() && inField(str[q]);
    if (now && !inside) start = q;
    if (!now && inside) list.push_back(str.substr(start, q - start));
    inside = now;
  }
  return list;
}

}  // namespace

bool StringFilled(const std::string &str) {
  for (char c : str)
    if (!IsBlankChar(c)) return true;
  return false;
}

std::vector<std::string> SeekStrings(const std::string &str, int defaultnum) {
  return SplitFields(str, defaultnum, [](char c) { return !IsBlankChar(c); });
}

std::vector<std::string> SeekStrings(const std::string &str, char sepchar, int defaultnum) {
  return SplitFields(str, defaultnum, [sepchar](char c) { return c != sepchar; });
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string is valid but unspecified, so it is emptied before the next line
      // collects into it.
      line.clear();
      // A CR directly followed by LF is one break: the LF is skipped so it does not end an extra
      // empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string CuttenString(const std::string &str) {
  std::size_t first = 0;
  while (first < str.size() && IsBlankChar(str[first])) ++first;
  // Returning here for an all-blank string also guarantees that the backward scan below meets a
  // non-blank character before index 0.
  if (first == str.size()) return std::string();
  std::size_t last = str.size();
  while (IsBlankChar(str[last - 1])) --last;
  return str.substr(first, last - first);
}

bool ExtractIntDigitFromString(const std::string &str, int &firstdigchar, int &lastdigchar,
                               int &val) {
  int first = -1, last = -1;
  bool closed = false;
  for (std::size_t i = 0; i < str.size(); ++i) {
    // q is the 1-based position: in "ab12.x" the run covers positions 3 and 4, and the '.' closes
    // it.
    const int q = static_cast<int>(i) + 1;
    if (IsDigitChar(str[i])) {
      if (closed) {
        val = -2;  // a second run of digits
        return false;
      }
      last = q;
      if (first < 0) first = q;
    } else if (last >= 0) {
      closed = true;
    }
  }
  // A run that reaches the end never closes, so "frame12" fails and leaves both positions
  // unwritten.
  if (!closed) return false;
  firstdigchar = first;
  lastdigchar = last;
  return true;
}

bool ExtractIntDigitFromFile(const std::string &fname, int &firstdigchar, int &lastdigchar,
                             int &val) {
  const std::size_t sep = fname.rfind('/');
  const std::size_t folderLen = sep == std::string::npos ? 0 : sep + 1;
  int first = 0, last = 0;
  if (!ExtractIntDigitFromString(fname.substr(folderLen), first, last, val)) return false;
  // For "d/a1.b", folderLen is 2, so the digit at position 2 of "a1.b" becomes position 4 in the
  // path.
  firstdigchar = first + static_cast<int>(folderLen);
  lastdigchar = last + static_cast<int>(folderLen);
  return true;
}

std::string AddOrReplaceExt(const std::string &name, const std::string &ext) {
  std::string e = ext;
  if (const std::size_t dot = e.find('.'); dot != std::string::npos) e.erase(0, dot + 1);
  // Only the last four characters (or all of a short name) may hold the old extension,
  // and never a folder's part of the path: 'v1.2/r' has no extension.
  std::size_t start = name.size() >= 5 ? name.size() - 4 : 0;
  if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string::npos && sep + 1 > start)
    start = sep + 1;
  std::string result = name;
  // The first dot at or after start is cut off with everything after it: "img.bmp" with "png"
  // gives "img.png".
  if (const std::size_t dot = name.find('.', start); dot != std::string::npos) result.erase(dot);
  return result + "." + e;
}

bool HasBmpExtension(const std::string &name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".bmp") == 0;
}

bool StringCanBeDigitV(const std::string &str) {
  if (str.empty()) return false;
  for (char c : str) {
    const bool ok = IsBlankChar(c) || IsDigitChar(c) || c == 'D' || c == 'E' || c == 'd' ||
                    c == 'e' || c == KDecimalSeparator || c == KThousandSeparator || c == '+' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

bool StringCanBeIntDigitV(const std::string &str) {
  bool digitSeen = false;
  for (char c : str) {
    if (IsBlankChar(c)) continue;
    if (c == '-') {
      if (digitSeen) return false;
    } else if (IsDigitChar(c)) {
      digitSeen = true;
    } else {
      return false;
    }
  }
  return digitSeen;
}

bool StringCanBeIntDigit(std::string str) { return StringCanBeIntDigitV(str); }
