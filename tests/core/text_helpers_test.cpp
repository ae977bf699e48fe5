/*
 * Pins down the blank, split, trim and file-name helpers by example; positions and indexes here
 * count from 1, and control characters count as blanks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simple_funcs.h"
#include "text_helpers.h"

using TStrings = std::vector<std::string>;

TEST(TextHelpers, StringFilled) {
  EXPECT_FALSE(StringFilled(""));
  EXPECT_FALSE(StringFilled(" \t \r\n\x01"));
  EXPECT_TRUE(StringFilled(" x "));
  EXPECT_TRUE(StringFilled("\xC3\xA9"));  // bytes above 127 are not blank
}

// Runs of blanks, tabs and line breaks all separate, and none yields an empty item.
TEST(TextHelpers, SeekStringsByBlanks) {
  EXPECT_EQ(SeekStrings("  a  bc d ", 20), (TStrings{"a", "bc", "d"}));
  EXPECT_EQ(SeekStrings("x\ty\r\nz", 20), (TStrings{"x", "y", "z"}));
  EXPECT_EQ(SeekStrings("last", 20), (TStrings{"last"}));
  EXPECT_TRUE(SeekStrings("", 20).empty());
  EXPECT_TRUE(SeekStrings(" \t ", 0).empty());
}

// Neighbouring separators give no empty item, and blanks inside an item are kept.
TEST(TextHelpers, SeekStringsBySeparator) {
  EXPECT_EQ(SeekStrings("1\t\t2\t", '\t', 20), (TStrings{"1", "2"}));
  EXPECT_EQ(SeekStrings("\t 3 \tx y", '\t', 20), (TStrings{" 3 ", "x y"}));
  EXPECT_TRUE(SeekStrings("\t\t", '\t', 20).empty());
  EXPECT_EQ(SeekStrings("a;b", ';', 20), (TStrings{"a", "b"}));
}

// A break at the very end adds no empty line, so "\n" gives one empty line and "a\r\n" just "a".
TEST(TextHelpers, SplitLinesAtEveryKindOfBreak) {
  using TLines = std::vector<std::string>;
  const struct {
    const char *text;
    TLines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two breaks
      {"a\r\n\r\n", {"a", ""}},
      {"\n", {""}},
      {"\r\r", {"", ""}},
      {"12 \t 5\r\n-3", {"12 \t 5", "-3"}},
  };
  for (const auto &c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

TEST(TextHelpers, CuttenString) {
  EXPECT_EQ(CuttenString(" \tab c\r\n"), "ab c");
  EXPECT_EQ(CuttenString("   "), "");
  EXPECT_EQ(CuttenString(""), "");
  EXPECT_EQ(CuttenString("x"), "x");
}

// A name qualifies only with exactly one run of digits followed by more text; in frame0012.bmp the
// run is at 6 to 9. Two runs set val to -2, while other failures, and success too, leave val as it
// was.
TEST(TextHelpers, ExtractIntDigitFromString) {
  const struct {
    const char *text;
    bool ok;
    int first, last, val;
  } cases[] = {
      {"frame0012.bmp", true, 6, 9, 77}, {"frame0012", false, -9, -9, 77},
      {"a1b2", false, -9, -9, -2},       {"12.bmp", true, 1, 2, 77},
      {"abc", false, -9, -9, 77},        {"", false, -9, -9, 77},
      {"7", false, -9, -9, 77},          {"f7 8.bmp", false, -9, -9, -2},
  };
  for (const auto &c : cases) {
    int first = -9, last = -9, val = 77;
    EXPECT_EQ(ExtractIntDigitFromString(c.text, first, last, val), c.ok) << c.text;
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
    EXPECT_EQ(val, c.val) << c.text;
  }
}

// Positions count from the start of the whole path, with either slash separating parts. In
// /data/v2/frame012.bmp the run 012 is at 15 to 17.
TEST(TextHelpers, ExtractIntDigitFromFileCountsInTheWholePath) {
  int first = 0, last = 0, val = 5;
  EXPECT_TRUE(ExtractIntDigitFromFile("C:\\d\\f7.bmp", first, last, val));
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 7);
  // Digits of the folders do not count as a second run.
  EXPECT_TRUE(ExtractIntDigitFromFile("/data/v2/frame012.bmp", first, last, val));
  EXPECT_EQ(first, 15);
  EXPECT_EQ(last, 17);
  EXPECT_EQ(val, 5);
  first = last = 0;
  EXPECT_FALSE(ExtractIntDigitFromFile("/data/v2/frame.bmp", first, last, val));
  EXPECT_FALSE(ExtractIntDigitFromFile("/data/v2/", first, last, val));
  EXPECT_FALSE(ExtractIntDigitFromFile("/d/f1x2.bmp", first, last, val));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(val, -2);
}

// An extension is replaced only when a dot stands among the name's last four characters. So
// abcd.bmp changes, but picture.jpeg and ab.cdef get the new one appended. A missing dot is added
// before ext.
TEST(TextHelpers, AddOrReplaceExt) {
  const struct {
    const char *name, *ext, *result;
  } cases[] = {
      {"x.bmp", ".jpg", "x.jpg"},
      {"out", "jpg", "out.jpg"},
      {"a.b", "jpg", "a.jpg"},
      {"picture.jpeg", "jpg", "picture.jpeg.jpg"},
      {"my.data\\res", "sd", "my.data\\res.sd"},
      {"x.bmp", "", "x."},
      {"/home/u/run.sd", "sd", "/home/u/run.sd"},
      {"abcd.bmp", "jpg", "abcd.jpg"},
      {"ab.cdef", "jpg", "ab.cdef.jpg"},
      {"a.b.c", "x.y.z", "a.y.z"},  // the first dot of the last four characters
      // The old extension is never looked for in a folder's name.
      {"/data/v1.2/r", "sd", "/data/v1.2/r.sd"},
      {"v1.2\\r", "sd", "v1.2\\r.sd"},
      {"d.x/ab", "sd", "d.x/ab.sd"},
      {"/d/a.bmp", "jpg", "/d/a.jpg"},
  };
  for (const auto &c : cases) EXPECT_EQ(AddOrReplaceExt(c.name, c.ext), c.result) << c.name;
}

// Only a lower-case bmp after the last dot of the last path part counts, with nothing after it,
// not even a blank.
TEST(TextHelpers, HasBmpExtensionTakesTheLastDotAndCase) {
  const struct {
    const char *name;
    bool bmp;
  } cases[] = {
      {"a.bmp", true},   {"/d/x.y/a.bmp", true}, {".bmp", true},      {"a.BMP", false},
      {"a.bmpx", false}, {"a.bmp.jpg", false},   {"a.jpg.bmp", true}, {"bmp", false},
      {"", false},       {"/d.bmp/a", false},  // the last dot is a folder's
      {"a.bm", false},   {"a.bmp ", false},
  };
  for (const auto &c : cases) EXPECT_EQ(HasBmpExtension(c.name), c.bmp) << c.name;
}

// Going by these cases, only the characters are checked, not their order, so "-" and "eE" pass
// while 0x10 and inf fail.
TEST(TextHelpers, StringCanBeDigitV) {
  for (const char *t : {"1.5e-3", " 12 ", "1,000.5", "+2D3", "-", "eE"})
    EXPECT_TRUE(StringCanBeDigitV(t)) << t;
  for (const char *t : {"", "x1", "1.5f", "0x10", "inf"}) EXPECT_FALSE(StringCanBeDigitV(t)) << t;
}

// Minus signs before the digits, repeated or followed by blanks, pass, and blanks may separate
// digits. A plus, a trailing minus, a dot, $ or no digit at all fails, and both functions agree on
// every case.
TEST(TextHelpers, StringCanBeIntDigit) {
  for (const char *t : {"- 12", "--5", "1 2", " 7\r", "-0"}) {
    EXPECT_TRUE(StringCanBeIntDigitV(t)) << t;
    EXPECT_TRUE(StringCanBeIntDigit(t)) << t;
  }
  for (const char *t : {"5-", "+5", "", "  ", "-", "1.0", "$10"}) {
    EXPECT_FALSE(StringCanBeIntDigitV(t)) << t;
    EXPECT_FALSE(StringCanBeIntDigit(t)) << t;
  }
}

// The tables are indexed by byte value; identifiers take letters and digits but not the
// underscore.
TEST(TextHelpers, CharacterTables) {
  EXPECT_TRUE(IdentChars['a'] && IdentChars['Z'] && IdentChars['5']);
  EXPECT_FALSE(IdentChars['_'] || IdentChars[' '] || IdentChars[0xE9]);
  EXPECT_TRUE(DigChars['0'] && DigChars['9']);
  EXPECT_FALSE(DigChars['a']);
}

// Replace writes source over s from the 1-based index, growing s where source runs past its end.
// An index past the end appends, and one below 1 inserts at the front.
TEST(SimpleFuncs, ReplaceOverwritesInPlace) {
  const struct {
    const char *source, *s;
    int index;
    const char *result;
  } cases[] = {
      {"042", "frame000.bmp", 6, "frame042.bmp"},
      {"1234", "frame000.bmp", 6, "frame1234bmp"},  // longer text overwrites further
      {"xyz", "abc", 3, "abxyz"},                   // fewer characters at the end
      {"xy", "abc", 4, "abcxy"},                    // past the end appends
      {"xy", "abc", 99, "abcxy"},
      {"xy", "abc", 0, "xyabc"},  // before the start inserts
      {"xy", "abc", -5, "xyabc"},
      {"", "abc", 2, "abc"},
      {"q", "", 1, "q"},
  };
  for (const auto &c : cases) {
    std::string s = c.s;
    Replace(c.source, s, c.index);
    EXPECT_EQ(s, c.result) << c.source << " into " << c.s << " at " << c.index;
  }
}
