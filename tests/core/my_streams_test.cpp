/*
 * Tests the binary streams: TMemoryStream and TMyFileStream share TStream's little-endian int32,
 * int64 and double readers and writers, along with Seek, Position and Size. The file stream is
 * checked for exact bit round trips, short reads, full-disk errors passed on through its write
 * buffer, open errors that name the file, and refusal to read anything but a regular file. ErrorOf
 * turns an expected EKorviError into its message, so exact texts can be compared.
 */
#include "my_streams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <functional>
#include <filesystem>
#include <limits>

#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Only EKorviError is caught, so any other exception leaves the test; "(no error)" stands for an
// action that returned.
std::string ErrorOf(const std::function<void()> &action) {
  try {
    action();
  } catch (const EKorviError &e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(MyStreams, WritersProduceRawLittleEndianBytes) {
  TMemoryStream s;
  s.hfWriteInt32(-2);
  s.hfWriteInt64(1);
  s.hfWriteDouble(1.0);
  // -2 is FE FF FF FF, 1 as an int64 is 01 then seven zero bytes, and 1.0 as a double is
  // 3FF0000000000000 stored low byte first; 4 + 8 + 8 bytes give position 20.
  const Bytes expected = {0xFE, 0xFF, 0xFF, 0xFF,                          //
                          0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};
  EXPECT_EQ(s.Data(), expected);
  EXPECT_EQ(s.Position(), 20);
}

TEST(MyStreams, FileRoundTripKeepsEveryBit) {
  TTempDir dir;
  const std::string name = dir.File("values.sd");
  // A NaN with a chosen bit pattern, so the test sees whether any bit changes on the way through
  // the file.
  const double nan = std::bit_cast<double>(std::uint64_t(0x7FF8000000000123ull));
  {
    TMyFileStream w(name, TFileMode::fmCreate);
    w.hfWriteInt32(std::numeric_limits<std::int32_t>::min());
    w.hfWriteInt64(std::numeric_limits<std::int64_t>::max());
    w.hfWriteDouble(-0.0);
    w.hfWriteInt32(7);
    w.hfWriteInt64(-1234567890123ll);
    w.hfWriteDouble(nan);
    // Two rounds of 4 + 8 + 8 bytes make 40.
    EXPECT_EQ(w.Size(), 40);
    w.Close();
  }
  EXPECT_EQ(std::filesystem::file_size(name), 40u);
  TMyFileStream r(name, TFileMode::fmOpenRead);
  EXPECT_EQ(r.Size(), 40);
  EXPECT_EQ(r.hfReadInt32(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(r.hfReadInt64(), std::numeric_limits<std::int64_t>::max());
  const double z = r.hfReadDouble();
  EXPECT_EQ(z, 0.0);
  // -0.0 compares equal to 0.0, so the sign bit is checked on its own.
  EXPECT_TRUE(std::signbit(z));
  EXPECT_EQ(r.Position(), 20);
  EXPECT_EQ(r.hfReadInt32(), 7);
  EXPECT_EQ(r.hfReadInt64(), -1234567890123ll);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.hfReadDouble()), 0x7FF8000000000123ull);
  r.Close();
}

TEST(MyStreams, SeekPositionAndSize) {
  TTempDir dir;
  const std::string name = dir.File("seek.bin");
  TMemoryStream mem;
  TMyFileStream file(name, TFileMode::fmCreate);
  // The same steps run on both kinds of stream, which must agree byte for byte.
  for (TStream *s : {static_cast<TStream *>(&mem), static_cast<TStream *>(&file)}) {
    s->hfWriteInt64(0);
    s->hfWriteInt32(5);
    EXPECT_EQ(s->Seek(2, TSeekOrigin::soBeginning), 2);
    s->hfWriteInt32(-1);  // overwrites bytes 2..5
    EXPECT_EQ(s->Position(), 6);
    // The int64 and the int32 make 12 bytes; the overwrite ends inside them, so the size stays 12.
    EXPECT_EQ(s->Size(), 12);
    EXPECT_EQ(s->Position(), 6);  // Size does not move the position
  }
  file.Close();
  const Bytes expected = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(mem.Data(), expected);
  EXPECT_EQ(ReadFileBytes(name), expected);
  TMyFileStream back(name, TFileMode::fmOpenRead);
  for (TStream *s : {static_cast<TStream *>(&mem), static_cast<TStream *>(&back)}) {
    // From the end of 12 bytes, -4 gives 8; reading the int32 there moves to 12, and -10 from
    // there comes back to 2.
    EXPECT_EQ(s->Seek(-4, TSeekOrigin::soEnd), 8);
    EXPECT_EQ(s->hfReadInt32(), 5);
    EXPECT_EQ(s->Seek(-10, TSeekOrigin::soCurrent), 2);
    EXPECT_EQ(s->hfReadInt32(), -1);
  }
}

TEST(MyStreams, MemoryWritePastTheLargestPositionIsRefused) {
  TMemoryStream s(Bytes(4, 0));
  const std::int64_t last = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(s.Seek(last - 2, TSeekOrigin::soBeginning), last - 2);
  // Four bytes from max - 2 would pass the largest int64 position, so the write is refused and
  // neither size nor position changes.
  EXPECT_THROW(s.hfWriteInt32(1), EKorviError);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Position(), last - 2);
  EXPECT_THROW(s.hfReadInt32(), EKorviError);
}

TEST(MyStreams, SeekBeforeTheStartIsRefused) {
  TMemoryStream s(Bytes(4, 0));
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EKorviError);
  EXPECT_THROW(s.Seek(-5, TSeekOrigin::soEnd), EKorviError);
  // Both refused seeks leave the position where it was.
  EXPECT_EQ(s.Position(), 0);
}

// A truncated file must fail loudly, never hand back stale or uninitialised bytes.
TEST(MyStreams, ShortReadsRaiseNamingTheFile) {
  TTempDir dir;
  const std::string name = dir.File("short.sd");
  WriteFileBytes(name, {1, 0, 0, 0, 9, 9});  // one int32 and two stray bytes
  struct Case {
    const char *what;
    std::function<void(TStream &)> read;
  };
  const Case cases[] = {
      {"int32", [](TStream &s) { s.hfReadInt32(); }},
      {"int64", [](TStream &s) { s.hfReadInt64(); }},
      {"double", [](TStream &s) { s.hfReadDouble(); }},
  };
  for (const Case &c : cases) {
    TMyFileStream f(name, TFileMode::fmOpenRead);
    // After the first int32 only the two stray bytes remain, fewer than any of the three reads
    // needs.
    EXPECT_EQ(f.hfReadInt32(), 1);
    EXPECT_EQ(ErrorOf([&] { c.read(f); }), "Read error: unexpected end of file '" + name + "'")
        << c.what;
    TMemoryStream m(ReadFileBytes(name));
    m.SetPosition(4);
    // A memory stream reports the same end without a file name.
    EXPECT_EQ(ErrorOf([&] { c.read(m); }), "Read error: unexpected end of stream") << c.what;
  }
  TMemoryStream empty;
  EXPECT_THROW(empty.hfReadInt32(), EKorviError);
}

TEST(MyStreams, FullDiskIsNeverReportedAsSuccess) {
  // Writes to /dev/full fail with "No space left on device", which gives a real write error
  // whenever a test needs one.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string expected =
      "Write error: cannot write to file '/dev/full'. No space left on device";
  {
    // A small write sits in the buffer; Close must report that it never landed.
    TMyFileStream f("/dev/full", TFileMode::fmCreate);
    f.hfWriteInt32(1);
    EXPECT_EQ(ErrorOf([&] { f.Close(); }), expected);
    f.Close();  // already closed: nothing more to report
  }
  {
    TMyFileStream f("/dev/full", TFileMode::fmCreate);
    f.hfWriteDouble(2.0);
    EXPECT_EQ(ErrorOf([&] { f.Flush(); }), expected);
  }
  {
    // Enough data to overflow the buffer: the writer itself raises.
    TMyFileStream f("/dev/full", TFileMode::fmCreate);
    std::string error = "(no error)";
    // Writes until the buffer overflows and the stream raises, stopping at the first error; a
    // million int64 values bound the loop.
    for (int i = 0; i < 1000000 && error == "(no error)"; ++i)
      error = ErrorOf([&] { f.hfWriteInt64(i); });
    EXPECT_EQ(error, expected);
  }
}

TEST(MyStreams, OpenFailuresNameTheFile) {
  TTempDir dir;
  const std::string missing = dir.File("missing.sd");
  EXPECT_EQ(ErrorOf([&] { TMyFileStream f(missing, TFileMode::fmOpenRead); }),
            "Cannot open file \"" + missing + "\". No such file or directory");
  const std::string nofolder = dir.File("nofolder/new.sd");
  EXPECT_EQ(ErrorOf([&] { TMyFileStream f(nofolder, TFileMode::fmCreate); }),
            "Cannot create file \"" + nofolder + "\". No such file or directory");
}

TEST(MyStreams, ReadingTakesOnlyRegularFilesAndNeverWaits) {
  // Opened with a plain fopen, a FIFO that nobody writes to froze the program, and a
  // device was read as a file of whatever it gives.
  TTempDir dir;
  const std::string fifo = dir.File("pipe.sd");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path, kind;
  } cases[] = {
      {fifo, "a FIFO"},
      {"/dev/zero", "a character device"},
      {dir.Path().string(), "a folder"},
  };
  for (const auto &c : cases) {
    std::string error;
    // ReturnsWithoutAWriter must report true for each open, the FIFO that no one writes to
    // included.
    EXPECT_TRUE(ReturnsWithoutAWriter(
        fifo, [&] { error = ErrorOf([&] { TMyFileStream f(c.path, TFileMode::fmOpenRead); }); }))
        << c.path << " waited for a writer";
    EXPECT_EQ(error,
              "Cannot open file \"" + c.path + "\". It is " + c.kind + ", not a regular file");
  }
  // Reading a regular file is unchanged by the check.
  const std::string plain = dir.File("plain.sd");
  WriteFileBytes(plain, {1, 0, 0, 0});
  TMyFileStream f(plain, TFileMode::fmOpenRead);
  EXPECT_EQ(f.hfReadInt32(), 1);
}

TEST(MyStreams, CreateEmptiesAnExistingFile) {
  TTempDir dir;
  const std::string name = dir.File("old.sd");
  WriteFileText(name, "previous contents");
  TMyFileStream f(name, TFileMode::fmCreate);
  f.hfWriteInt32(3);
  f.Close();
  // Only the four new bytes remain; nothing of the 17 old bytes survives past them.
  EXPECT_EQ(ReadFileBytes(name), (Bytes{3, 0, 0, 0}));
}
