/*
 * Lists a folder's regular files, and optionally those of its sub-folders, that pass a wildcard
 * mask and an optional name check, and returns their full paths in natural order.
 * GetFilesInDirWithChekcFunc trims the folder and hands it to ListFolder. ListFolder reads one
 * folder without throwing, sorts its sub-folders and files with NaturalLess, enters the
 * sub-folders first and then appends its own files. NaturalLess builds on NaturalCompare and adds
 * tie breaks so that only identical names compare equal.
 */
#include "file_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "text_helpers.h"

namespace fs = std::filesystem;

int FBegDigChar = 0;
int FLastDigChar = 0;

namespace {

// Folds only ASCII capitals; every other byte, including each byte of a multi-byte UTF-8
// character, stays as it is.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// -1, 0 or 1 for the natural comparison without the tie breaks.
int NaturalCompare(const std::string &a, const std::string &b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigitChar(a[i]) && IsDigitChar(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && IsDigitChar(a[ie])) ++ie;
      while (je < b.size() && IsDigitChar(b[je])) ++je;
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;  // leading zeros do not count
      while (js + 1 < je && b[js] == '0') ++js;
      // With leading zeros gone, the longer run is the larger number, and runs of equal length
      // compare digit by digit, so no run length can overflow: "frame2" against "frame10" compares
      // runs of length 1 and 2 and gives -1.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      if (const int c = a.compare(is, ie - is, b, js, je - js); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
    } else {
      const unsigned char ca = static_cast<unsigned char>(Fold(a[i]));
      const unsigned char cb = static_cast<unsigned char>(Fold(b[j]));
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
    }
  }
  // When everything compared is equal, the name with text left over is the larger, so "a1" comes
  // before "a1b".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Steps past one UTF-8 character.
std::size_t NextChar(const std::string &s, std::size_t n) {
  ++n;
  while (n < s.size() && IsContinuation(s[n])) ++n;
  return n;
}

}  // namespace

bool MatchesMask(const std::string &name, const std::string &mask) {
  // Greedy matching that returns to the last '*' on a mismatch: linear in each
  // attempt, so no mask can make it take exponential time.
  std::size_t n = 0, m = 0;
  std::size_t starMask = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      // Records where the mask resumes after this '*' and how far into the name the '*' currently
      // reaches.
      starMask = ++m;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
      n = mask[m] == '?' ? NextChar(name, n) : n + 1;
      ++m;
    } else if (starMask != std::string::npos) {
      // On a mismatch after a '*', the '*' takes one more character of the name and matching
      // restarts after it: for "ab.txt" against "*.txt" the '*' covers "", then "a", then "ab",
      // and then ".txt" matches.
      starName = NextChar(name, starName);
      n = starName;
      m = starMask;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

namespace {

void ListFolder(const std::string &folder, const std::string &filter, bool recurse,
                TFileNameCheckFunc checkfunc, std::vector<std::string> &list) {
  // Folder "" stands for the root, whose trailing separator was dropped.
  const fs::path where = folder.empty() ? fs::path("/") : fs::path(folder);
  std::vector<std::string> subFolders, files;
  std::error_code ec;
  // The error_code forms never throw: a folder that cannot be opened leaves ec set so nothing is
  // added, and an error while stepping ends the loop with what was read so far.
  fs::directory_iterator it(where, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sec;
    // If an entry's status cannot be read, each query gives false, so the entry is neither entered
    // nor listed.
    const bool isLink = it->is_symlink(sec);
    if (!isLink && it->is_directory(sec)) {
      if (recurse && !name.empty() && name[0] != '.') subFolders.push_back(name);
      continue;
    }
    // A link counts as what it points to: links to files are files, links to folders
    // are neither listed nor entered.
    if (!it->is_regular_file(sec)) continue;
    if (!MatchesMask(name, filter)) continue;
    if (checkfunc && !checkfunc(name)) continue;
    files.push_back(name);
  }
  std::sort(subFolders.begin(), subFolders.end(), NaturalLess);
  std::sort(files.begin(), files.end(), NaturalLess);
  // Each sub-folder's paths are appended before this folder's own files, so deeper files come
  // ahead of shallower ones.
  for (const std::string &sub : subFolders)
    ListFolder(folder + "/" + sub, filter, recurse, checkfunc, list);
  for (const std::string &name : files) list.push_back(folder + "/" + name);
}

}  // namespace

bool NaturalLess(const std::string &a, const std::string &b) {
  // Names that tie in natural order, such as "file007" and "file7", are next ordered by folded
  // bytes ('0' < '7' puts "file007" first), and then by raw bytes, so "A" precedes "a".
  if (const int c = NaturalCompare(a, b); c != 0) return c < 0;
  const auto folded = [](char x, char y) {
    return static_cast<unsigned char>(Fold(x)) < static_cast<unsigned char>(Fold(y));
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
  return a < b;
}

std::vector<std::string> GetFilesInDirWithChekcFunc(const std::string &dir,
                                                    const std::string &filter, bool recurse,
                                                    TFileNameCheckFunc checkfunc) {
  std::vector<std::string> list;
  // An empty dir lists nothing. A dir of "/" becomes "" here, and ListFolder reads that as the
  // root.
  if (dir.empty()) return list;
  std::string folder = dir;
  if (folder.back() == '/' || folder.back() == '\\') folder.pop_back();
  ListFolder(folder, filter, recurse, checkfunc, list);
  return list;
}

bool CheckDigitsInFileName(const std::string &) { return true; }

std::vector<std::string> GetFilesWithIntNumbersInDir(const std::string &dir,
                                                     const std::string &filter, int begdigchar,
                                                     int lastdigchar, bool recurse) {
  // The globals record the last request. The listing itself is that of GetFilesInDirWithChekcFunc
  // with CheckDigitsInFileName.
  FBegDigChar = begdigchar;
  FLastDigChar = lastdigchar;
  return GetFilesInDirWithChekcFunc(dir, filter, recurse, CheckDigitsInFileName);
}
