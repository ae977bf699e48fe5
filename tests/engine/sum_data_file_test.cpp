/*
 * Tests the binary file of a TRiSumImagesData. The file holds a 24-byte header of six
 * little-endian int32 (width, height, then the window's left, right, top and bottom), then 28-byte
 * cells of three int64 sums and an int32 count, row by row. A 20-byte tail follows with the image
 * count, the cost and the smoothness coefficient as doubles. Expected bytes are built by hand with
 * the Put helpers and compared with what SaveToFile writes. LoadFromFile is fed cut, oversized and
 * non-regular inputs and must name the file while leaving the record untouched. The save tests
 * check that failures keep the old file, that links and modes are honoured, and that no extra
 * files remain.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "korvi_error.h"
#include "sum_images_data.h"
#include "test_support.h"

namespace {

using TBytes = std::vector<unsigned char>;

void PutLE(TBytes &bytes, std::uint64_t value, int size) {
  // Writes the low byte first, size bytes in all, as the file layout requires.
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void Put32(TBytes &bytes, std::int32_t v) { PutLE(bytes, static_cast<std::uint32_t>(v), 4); }
void Put64(TBytes &bytes, std::int64_t v) { PutLE(bytes, static_cast<std::uint64_t>(v), 8); }
// bit_cast keeps the exact bit pattern, so a NaN payload and the sign of -0.0 survive.
void PutDouble(TBytes &bytes, double v) { PutLE(bytes, std::bit_cast<std::uint64_t>(v), 8); }

// The window corners follow width and height in the order left, right, top, bottom.
TBytes Header(std::int32_t w, std::int32_t h, std::int32_t left = 0, std::int32_t right = 0,
              std::int32_t top = 0, std::int32_t bottom = 0) {
  TBytes b;
  for (std::int32_t v : {w, h, left, right, top, bottom}) Put32(b, v);
  return b;
}

void PutTail(TBytes &bytes, std::int32_t count, double qf, double smooth) {
  Put32(bytes, count);
  PutDouble(bytes, qf);
  PutDouble(bytes, smooth);
}

TRiSumImagesData Sample() {
  // Extreme values such as int64 limits, negative counts, a NaN payload and -0.0 would show any
  // rounding, sign loss or narrowing on the way through the file.
  TRiSumImagesData d = MakeSums(
      2, 1,
      {TRiSumPixel{-1, 0x0102030405060708LL, std::numeric_limits<std::int64_t>::min(), 10000},
       TRiSumPixel{std::numeric_limits<std::int64_t>::max(), 255, -65025, -7}},
      Rect(1, 2, 3, 4));
  d.FImagesCount = 10000;
  d.FSumQF = std::bit_cast<double>(std::uint64_t(0x7FF8000000000123ULL));  // NaN with payload
  d.FSumSmoothCoef = -0.0;
  return d;
}

}  // namespace

TEST(SumDataFile, BytesFollowTheLayoutExactly) {
  TTempDir dir;
  const std::string name = dir.File("a.sd");
  const TRiSumImagesData d = Sample();
  d.SaveToFile(name);

  TBytes expected = Header(2, 1, 1, 3, 2, 4);  // Left, Right, Top, Bottom
  for (const TRiSumPixel &p : d.FPixels[0]) {
    Put64(expected, p.r);
    Put64(expected, p.g);
    Put64(expected, p.b);
    Put32(expected, p.sumcount);
  }
  PutTail(expected, 10000, d.FSumQF, -0.0);
  const TBytes bytes = ReadFileBytes(name);
  // 100 = 24 header + 2 cells x 28 + 20 tail.
  ASSERT_EQ(bytes.size(), 100u);
  EXPECT_EQ(bytes, expected);
  // Spot checks against hand-written offsets.
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[12], 3);
  EXPECT_EQ(bytes[16], 2);
  EXPECT_EQ(bytes[20], 4);
  EXPECT_EQ(bytes[24], 0xFF);  // r = -1
  EXPECT_EQ(bytes[32], 0x08);  // g, low byte first
  // Offset 48 = 24 + 24, the count of the first cell, after its three 8-byte sums.
  EXPECT_EQ(bytes[48], 0x10);  // 10000 = 0x2710
  EXPECT_EQ(bytes[49], 0x27);
  // Offset 52 = 24 + 28 starts the second cell. Its r is the int64 maximum, so the low byte is
  // 0xFF and the top byte, at 59, is 0x7F.
  EXPECT_EQ(bytes[52], 0xFF);  // second cell
  EXPECT_EQ(bytes[59], 0x7F);
  // The tail holds the count at 80, the cost at 84 and the smoothness at 92, so bytes 92 to 99 are
  // -0.0.
  EXPECT_EQ(bytes[99], 0x80);  // -0.0: only the sign bit
  for (int i = 92; i < 99; ++i) EXPECT_EQ(bytes[i], 0) << i;
  // Only the target is left in the folder, so saving leaves no helper file behind.
  EXPECT_TRUE(std::filesystem::directory_iterator(dir.Path())->path() == name);  // no leftovers
}

TEST(SumDataFile, RoundTripIsBitForBit) {
  TTempDir dir;
  const std::string name = dir.File("b.sd");
  const TRiSumImagesData d = Sample();
  d.SaveToFile(name);

  TRiSumImagesData same = MakeSums(2, 1, {TRiSumPixel{9, 9, 9, 9}}, Rect(7, 7, 7, 7));
  same.FSumSmoothCoef = 4;
  // The target record starts with other content and the same size; the load must overwrite all of
  // it, window and coefficients included.
  same.LoadFromFile(name);
  EXPECT_TRUE(SameRecord(same, d));

  TRiSumImagesData other = MakeSums(5, 3, {}, Rect(0, 0, 4, 2));
  // A record of a different size is resized to the file's.
  other.LoadFromFile(name);
  EXPECT_TRUE(SameRecord(other, d));

  // An empty record is 44 bytes and empties the record it is loaded into.
  TRiSumImagesData empty = MakeSums(0, 0, {}, Rect(-1, -2, -3, -4));
  empty.FImagesCount = 3;
  empty.FSumQF = 0.5;
  empty.FSumSmoothCoef = 0.25;
  empty.SaveToFile(name);
  // 44 = 24 header + 20 tail, with no cells.
  EXPECT_EQ(ReadFileBytes(name).size(), 44u);
  other.LoadFromFile(name);
  EXPECT_TRUE(SameRecord(other, empty));
  EXPECT_TRUE(other.FPixels.empty());
}

TEST(SumDataFile, BytesAfterTheLastFieldAreIgnored) {
  TTempDir dir;
  const std::string name = dir.File("c.sd");
  // A valid 1 x 1 file followed by five extra bytes. The loader reads by the layout and stops at
  // the tail.
  TBytes bytes = Header(1, 1, 0, 0, 0, 0);
  Put64(bytes, 5);
  Put64(bytes, 6);
  Put64(bytes, 7);
  Put32(bytes, 1);
  PutTail(bytes, 1, 2.5, 3.5);
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  WriteFileBytes(name, bytes);
  TRiSumImagesData d;
  d.LoadFromFile(name);
  // Cell fields come in the order r, g, b, count.
  EXPECT_EQ(d.FPixels[0][0], (TRiSumPixel{5, 6, 7, 1}));
  EXPECT_EQ(d.FSumSmoothCoef, 3.5);
}

// Every rejected file names itself and leaves the record exactly as it was.
TEST(SumDataFile, MalformedFilesLeaveTheRecordUnchanged) {
  TTempDir dir;
  TBytes good = Header(2, 1);
  for (int i = 0; i < 2; ++i) {
    Put64(good, 1);
    Put64(good, 2);
    Put64(good, 3);
    Put32(good, 4);
  }
  PutTail(good, 1, 0, 0);
  // The good file is 100 bytes, so the cuts below fall at or inside each part: header 0-24, cells
  // 24-52 and 52-80, tail 80-100.
  ASSERT_EQ(good.size(), 100u);

  auto cut = [&good](std::size_t n) { return TBytes(good.begin(), good.begin() + n); };
  // The header is padded with zeros, so only its numbers are at fault, not the file's length.
  auto withheader = [](TBytes header, std::size_t extra) {
    header.resize(header.size() + extra, 0);
    return header;
  };
  struct TCase {
    const char *name;
    TBytes bytes;
  };
  const TCase cases[] = {
      {"empty", {}},
      {"header cut short", cut(23)},
      {"header only", cut(24)},
      {"cut inside the first cell", cut(40)},
      {"cut inside the second cell", cut(79)},
      {"cut before the tail", cut(80)},
      {"cut inside the tail", cut(99)},
      {"negative width", withheader(Header(-1, 1), 100)},
      {"negative height", withheader(Header(1, -5), 100)},
      {"smallest width", withheader(Header(std::numeric_limits<std::int32_t>::min(), 0), 100)},
      {"too wide", withheader(Header(100001, 0), 100)},
      {"too high with no columns", withheader(Header(0, 2000000000), 100)},
      {"overflowing cell count", withheader(Header(65536, 65536), 100)},
      {"more cells than bytes", withheader(Header(100000, 100000), 1000)},
  };
  for (const TCase &c : cases) {
    const std::string name = dir.File(std::string(c.name) + ".sd");
    WriteFileBytes(name, c.bytes);
    // A fresh sample each time, compared afterwards, shows that a failed load leaves nothing
    // changed.
    TRiSumImagesData d = Sample();
    try {
      d.LoadFromFile(name);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EKorviError &e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_TRUE(SameRecord(d, Sample())) << c.name;
  }

  // A missing file and a directory must both be refused with their names.
  for (const std::string &name : {dir.File("missing.sd"), dir.Path().string()}) {
    TRiSumImagesData d = Sample();
    try {
      d.LoadFromFile(name);
      ADD_FAILURE() << name << ": accepted";
    } catch (const EKorviError &e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_TRUE(SameRecord(d, Sample()));
  }
}

TEST(SumDataFile, LoadTakesOnlyRegularFilesAndNeverWaits) {
  // A FIFO chosen in the open dialog froze the program: nobody ever writes to it.
  TTempDir dir;
  const std::string fifo = dir.File("pipe.sd");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto &[path, kind] :
       {std::pair<std::string, std::string>{fifo, "a FIFO"}, {"/dev/zero", "a character device"}}) {
    TRiSumImagesData d = Sample();
    std::string error = "(no error)";
    EXPECT_TRUE(ReturnsWithoutAWriter(fifo,
                                      [&] {
                                        try {
                                          d.LoadFromFile(path);
                                        } catch (const EKorviError &e) {
                                          error = e.what();
                                        }
                                      }))
        << path << " waited for a writer";
    // The message is checked in full, including the kind of file found.
    EXPECT_EQ(error, "Cannot open file \"" + path + "\". It is " + kind + ", not a regular file");
    EXPECT_TRUE(SameRecord(d, Sample())) << path;
  }
}

TEST(SumDataFile, FailedSaveKeepsTheOldFileAndLeavesNothingBehind) {
  TTempDir dir;
  const std::string name = dir.File("good.sd");
  Sample().SaveToFile(name);
  const TBytes before = ReadFileBytes(name);

  // A file-size limit makes the write fail part-way, as a full disk would.
  TRiSumImagesData big = MakeSums(100, 100);
  std::string message;
  try {
    // The limit lives only inside the try, so later file operations in the test run without it.
    TFileSizeLimit limit(4096);
    big.SaveToFile(name);
  } catch (const EKorviError &e) {
    message = e.what();
  }
  EXPECT_NE(message.find(name), std::string::npos) << message;
  EXPECT_EQ(ReadFileBytes(name), before);

  // A folder that does not exist, and a target that is a folder.
  const std::string nofolder = dir.File("none/x.sd");
  EXPECT_THROW(Sample().SaveToFile(nofolder), EKorviError);
  std::filesystem::create_directory(dir.File("folder.sd"));
  try {
    Sample().SaveToFile(dir.File("folder.sd"));
    ADD_FAILURE() << "saved over a folder";
  } catch (const EKorviError &e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("folder.sd")), std::string::npos) << e.what();
  }
  // Exactly these two entries remain: no partial or helper file survives the failures.
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"folder.sd", "good.sd"}));
}

// Saving replaces what writing in place would: through a link, keeping the old mode,
// and for any name the folder accepts.
TEST(SumDataFile, SaveActsLikeWritingInPlace) {
  namespace fs = std::filesystem;
  TTempDir dir;
  const TRiSumImagesData d = Sample();
  const std::string real = dir.File("real.sd");
  const std::string link = dir.File("link.sd");
  WriteFileBytes(real, {1, 2, 3});
  // The mode rw-r----- is checked after the save to show it is kept.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real.sd", link);
  d.SaveToFile(link);
  EXPECT_TRUE(fs::is_symlink(link));
  // The link is still a link and the file it names now holds the full 100-byte record.
  EXPECT_EQ(ReadFileBytes(real).size(), 100u);
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The name is 253 bytes, close to the usual 255-byte limit, so a save that needed a longer name
  // beside it would fail here.
  const std::string longname = dir.File(std::string(250, 'n') + ".sd");
  d.SaveToFile(longname);
  TRiSumImagesData back;
  back.LoadFromFile(longname);
  EXPECT_TRUE(SameRecord(back, d));

  EXPECT_EQ(FolderNames(dir.Path()),
            (std::vector<std::string>{"link.sd", std::string(250, 'n') + ".sd", "real.sd"}));
}

TEST(SumDataFile, SaveRefusesAFileThatMayNotBeWritten) {
  namespace fs = std::filesystem;
  TTempDir dir;
  const TRiSumImagesData d = Sample();
  const std::string locked = dir.File("locked.sd");
  WriteFileBytes(locked, {7});
  // Only the owner may read the file, and nobody may write it.
  fs::permissions(locked, fs::perms::owner_read);
  // The folder stays writable: the refusal is the file's own.
  RunAsOrdinaryUser(dir.Path(), [&] {
    EXPECT_THROW(d.SaveToFile(locked), EKorviError);
    // The refused save left the file's single byte in place.
    EXPECT_EQ(ReadFileBytes(locked), TBytes{7});
  });
}
