/*
 * Tests the folder listing: natural name order, masks that ignore case, and the recursive walk
 * with its rules on hidden folders, symbolic links, special files, missing paths and unreadable
 * subfolders. Touch and Relative build trees under a TTempDir and turn the listed absolute paths
 * back into short relative ones, so each expectation is a literal list in the exact order the
 * listing must return.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file_listing.h"
#include "test_support.h"

namespace fs = std::filesystem;
using TStrings = std::vector<std::string>;

namespace {

// Creates any parent folders first, so a nested name such as "s2/deep/z.bmp" takes one call; each
// file holds one byte.
void Touch(const TTempDir &dir, const std::string &relative) {
  const fs::path p = dir.Path() / relative;
  fs::create_directories(p.parent_path());
  WriteFileText(p.string(), "x");
}

// The listed paths with the temporary folder's prefix cut off.
TStrings Relative(const TTempDir &dir, const TStrings &paths) {
  const std::string prefix = dir.Path().string() + "/";
  TStrings out;
  for (const std::string &p : paths) {
    // Every result must start with the folder path and exactly one "/", so a doubled or missing
    // separator fails here before the lists are compared.
    EXPECT_EQ(p.compare(0, prefix.size(), prefix), 0) << p;
    out.push_back(p.substr(prefix.size()));
  }
  return out;
}

// Keeps names holding any odd digit, so "frame1.BMP" and "frame10.bmp" pass while "frame2.bmp" and
// ".hidden.bmp" do not.
bool OnlyOdd(const std::string &name) { return name.find_first_of("13579") != std::string::npos; }

}  // namespace

TEST(FileListing, NaturalOrder) {
  TStrings names = {"frame10.bmp", "frame2.bmp",  "Frame1.bmp",   "frame02.bmp", "frame1.bmp",
                    "a.bmp",       "frame1a.bmp", "frame100.bmp", "B.bmp",       "frame0.bmp"};
  // A fixed seed scrambles the input the same way on every run, so the sort and not the literal
  // order must produce the result.
  std::shuffle(names.begin(), names.end(), std::mt19937(7));
  std::sort(names.begin(), names.end(), NaturalLess);
  // Letters compare without case ("a" before "B") and digit runs by value (2, 10, 100); a tie on
  // case alone puts "Frame1" first, a name comes before its longer form ("frame1" before
  // "frame1a"), and an equal value with more leading zeros comes first ("frame02" before
  // "frame2").
  EXPECT_EQ(names,
            (TStrings{"a.bmp", "B.bmp", "frame0.bmp", "Frame1.bmp", "frame1.bmp", "frame1a.bmp",
                      "frame02.bmp", "frame2.bmp", "frame10.bmp", "frame100.bmp"}));
  // Long digit runs compare by value without overflowing.
  EXPECT_TRUE(NaturalLess("f99999999999999999999998", "f99999999999999999999999"));
  // The value 9 is below 10 even though this run has more digits.
  EXPECT_TRUE(NaturalLess("f9", "f000000000000000000000010"));
}

TEST(FileListing, MaskMatching) {
  const struct {
    const char *name, *mask;
    bool match;
  } cases[] = {
      {"a.bmp", "*.bmp", true},
      {"FRAME.BMP", "*.bmp", true},
      {"a.bmpx", "*.bmp", false},
      {"a.bm", "*.bmp", false},
      {".bmp", "*.bmp", true},
      {"f1.bmp", "f?.bmp", true},
      {"f12.bmp", "f?.bmp", false},
      {"f\xC3\xA9.bmp", "f?.bmp", true},
      {"abc", "*", true},
      {"", "*", true},
      {"abc", "a*b*c", true},
      {"abxc", "a*b*c", true},
      {"ab", "a*b*c", false},
      {"abc", "ABC", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
  };
  // Masks ignore case, "*" may match nothing (".bmp", the empty name), "?" takes exactly one
  // character, and several stars may each span any run; the last case has many stars and a letter
  // the name lacks, so it must give false.
  for (const auto &c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(FileListing, ListsMatchingFilesInNaturalOrder) {
  TTempDir dir;
  for (const char *n : {"frame10.bmp", "frame2.bmp", "frame1.BMP", ".hidden.bmp", "notes.txt"})
    Touch(dir, n);
  fs::create_directory(dir.Path() / "folder.bmp");  // a folder is never a file result
  mkfifo((dir.Path() / "pipe.bmp").c_str(), 0600);  // reading it would block
  // Hidden files are listed, the extension matches without case, and the folder and the FIFO are
  // left out.
  const TStrings files = GetFilesInDirWithChekcFunc(dir.Path().string(), "*.bmp", false, nullptr);
  EXPECT_EQ(Relative(dir, files),
            (TStrings{".hidden.bmp", "frame1.BMP", "frame2.bmp", "frame10.bmp"}));
  EXPECT_EQ(Relative(dir, GetFilesInDirWithChekcFunc(dir.Path().string(), "*.bmp", false, OnlyOdd)),
            (TStrings{"frame1.BMP", "frame10.bmp"}));
}

TEST(FileListing, TrailingSeparatorGivesASingleSeparator) {
  TTempDir dir;
  Touch(dir, "a.bmp");
  const std::string expected = dir.Path().string() + "/a.bmp";
  EXPECT_EQ(GetFilesInDirWithChekcFunc(dir.Path().string() + "/", "*.bmp", false, nullptr),
            TStrings{expected});
  EXPECT_EQ(GetFilesInDirWithChekcFunc(dir.Path().string() + "\\", "*.bmp", false, nullptr),
            TStrings{expected});
  // This call also records its digit range in the globals FBegDigChar and FLastDigChar, checked
  // below.
  EXPECT_EQ(GetFilesWithIntNumbersInDir(dir.Path().string() + "/", "*.bmp", 1, 2, false),
            TStrings{expected});
  EXPECT_EQ(FBegDigChar, 1);
  EXPECT_EQ(FLastDigChar, 2);
}

TEST(FileListing, RecursionListsSubFoldersFirstDepthFirst) {
  TTempDir dir;
  for (const char *n : {"top.bmp", "s10/x.bmp", "s2/y.bmp", "s2/deep/z.bmp", "s2/deep/w.txt",
                        ".git/hidden.bmp", "s2/.h.bmp"})
    Touch(dir, n);
  // Subfolders come before the folder's own files, in natural order (s2 before s10) and depth
  // first (s2/deep before s2's files); a hidden folder such as .git is skipped, while a hidden
  // file such as s2/.h.bmp is kept.
  const TStrings files = GetFilesInDirWithChekcFunc(dir.Path().string(), "*.bmp", true, nullptr);
  EXPECT_EQ(Relative(dir, files),
            (TStrings{"s2/deep/z.bmp", "s2/.h.bmp", "s2/y.bmp", "s10/x.bmp", "top.bmp"}));
  // Without recursion only the folder's own files.
  EXPECT_EQ(Relative(dir, GetFilesInDirWithChekcFunc(dir.Path().string(), "*.bmp", false, nullptr)),
            TStrings{"top.bmp"});
}

TEST(FileListing, SymbolicLinkToAFolderIsNotFollowed) {
  TTempDir dir;
  Touch(dir, "real/a.bmp");
  Touch(dir, "real/target.bmp");
  fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "real/loop");  // a cycle
  fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "link");
  fs::create_symlink(dir.Path() / "real/target.bmp", dir.Path() / "b.bmp");
  fs::create_symlink(dir.Path() / "missing.bmp", dir.Path() / "dangling.bmp");
  // Folder links ("link" and the cycle "real/loop") are not entered, a link to a file is listed
  // under its own name, and a dangling link is left out.
  const TStrings files = GetFilesInDirWithChekcFunc(dir.Path().string(), "*", true, nullptr);
  EXPECT_EQ(Relative(dir, files), (TStrings{"real/a.bmp", "real/target.bmp", "b.bmp"}));
}

TEST(FileListing, MissingOrEmptyFolderGivesAnEmptyList) {
  TTempDir dir;
  EXPECT_TRUE(GetFilesInDirWithChekcFunc("", "*.bmp", true, nullptr).empty());
  EXPECT_TRUE(GetFilesInDirWithChekcFunc(dir.File("nothing-here"), "*.bmp", true, nullptr).empty());
  EXPECT_TRUE(GetFilesInDirWithChekcFunc(dir.Path().string(), "*.bmp", true, nullptr).empty());
  Touch(dir, "plain.bmp");
  // A path naming a file instead of a folder also gives nothing.
  EXPECT_TRUE(GetFilesInDirWithChekcFunc(dir.File("plain.bmp"), "*", false, nullptr).empty());
}

TEST(FileListing, UnreadableSubFolderIsSkipped) {
  TTempDir dir;
  Touch(dir, "a.bmp");
  Touch(dir, "locked/b.bmp");
  RunAsOrdinaryUser(dir.Path(), [&] {
    fs::permissions(dir.Path() / "locked", fs::perms::none);
    const TStrings files = GetFilesInDirWithChekcFunc(dir.Path().string(), "*.bmp", true, nullptr);
    // Access is restored before the check, so the temporary folder can still be removed when the
    // expectation fails.
    fs::permissions(dir.Path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(Relative(dir, files), TStrings{"a.bmp"});
  });
}
