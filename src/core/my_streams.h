#pragma once
// Byte streams of our own: an abstract TStream with the raw number readers and writers,
// a growable memory stream, and TMyFileStream, the file stream that the sum-data file
// and the BMP files go through.
//
// Numbers travel as little-endian raw bytes (two's-complement integers of 4 and 8 bytes,
// IEEE 754 doubles of 8 bytes) with no header, tag or alignment. A read that comes up
// short and a write that does not land raise EKorviError: a truncated file must never
// turn into uninitialised values, and a full disk must never pass for a saved file.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korvi_error.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream &) = delete;
  TStream &operator=(const TStream &) = delete;

  // Transfer up to count bytes at the current position, advance by what moved and
  // return that count. They raise only for faults of the medium, never for a short count.
  virtual std::int64_t Read(void *buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void *buffer, std::int64_t count) = 0;
  // Moves the position and returns the new one; a position before the start is refused.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();
  // The name used in error messages; empty for a stream without one.
  virtual std::string Name() const { return {}; }

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Exactly count bytes or an error.
  void ReadBuffer(void *buffer, std::int64_t count);
  void WriteBuffer(const void *buffer, std::int64_t count);

  std::int32_t hfReadInt32();
  std::int64_t hfReadInt64();
  double hfReadDouble();
  void hfWriteInt32(std::int32_t value);
  void hfWriteInt64(std::int64_t value);
  void hfWriteDouble(double value);

 protected:
  [[noreturn]] void RaiseReadError() const;
  [[noreturn]] void RaiseWriteError(int err) const;
  [[noreturn]] void RaiseSeekError(int err) const;
};

// A stream over a byte vector that grows as it is written.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : FData(std::move(bytes)) {}

  std::int64_t Read(void *buffer, std::int64_t count) override;
  std::int64_t Write(const void *buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

  const std::vector<std::uint8_t> &Data() const { return FData; }

 private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

enum class TFileMode {
  fmCreate,   // a new file, or an existing one emptied; written
  fmOpenRead  // an existing file, read
};

// A buffered binary file. Opening failures raise "Cannot open file "<name>". <reason>"
// (or "Cannot create file ..."). A file opened for reading must be a regular file, as
// for TRegularInputFile, and opening it never waits. Written data reaches the disk only through
// Flush or Close, which raise when it does not; the destructor closes quietly, so a writer that
// cares about the result (every writer) calls Close.
class TMyFileStream : public TStream {
 public:
  TMyFileStream(const std::string &FileName, TFileMode Mode);
  ~TMyFileStream() override;

  std::int64_t Read(void *buffer, std::int64_t count) override;
  std::int64_t Write(const void *buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::string Name() const override { return FFileName; }

  void Flush();
  // Flush, then wait until the data is on the disk itself.
  void Sync();
  void Close();

 private:
  std::FILE *CheckOpen() const;

  std::string FFileName;
  std::FILE *FFile = nullptr;
  bool FWriting = false;
};

// Whether two file times (st_mtim, st_ctim) are the same to the nanosecond.
inline bool SameFileTime(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An open descriptor of an input file that must be a regular file, with its size when
// opened; closed when the object goes. A device or a FIFO would give endless bytes or
// block, and a folder gives none, so they are refused by name before anything is read.
class TRegularInputFile {
 public:
  // Raises "Cannot open file "<name>". <reason>" when the file cannot be opened or is no
  // regular file ("It is a FIFO, not a regular file").
  explicit TRegularInputFile(const std::string &filename);
  ~TRegularInputFile();
  TRegularInputFile(const TRegularInputFile &) = delete;
  TRegularInputFile &operator=(const TRegularInputFile &) = delete;

  int Handle() const { return FHandle; }
  std::int64_t Size() const { return FSize; }
  // Up to count bytes from offset on; fewer only at the end of the file (one that has
  // shrunk). Raises "Cannot read file "<name>". <reason>" on a read fault.
  std::size_t ReadAt(std::int64_t offset, void *buffer, std::size_t count) const;
  // The first Size() bytes (fewer if the file has shrunk since it was opened).
  std::vector<std::uint8_t> ReadAll() const;

 private:
  std::string FName;
  int FHandle = -1;
  std::int64_t FSize = 0;
};

// Raises as TRegularInputFile does when filename is no readable regular file.
void CheckRegularInputFile(const std::string &filename);

// The message of an error met while reading filename, led by 'The <kind> "<filename>": '
// unless it names the file already (the streams' own errors do), so that an error in one
// file among hundreds says which.
std::string MessageNamingFile(const std::string &message, const std::string &kind,
                              const std::string &filename);

// Creates or replaces the file filename with what write puts into the stream. An
// existing regular file (or a new one) is written under a temporary name beside it,
// synced to the disk, and renamed over it only when complete, so a failed save (or a
// power cut) never leaves a half-written or empty file in place of a good one; a folder
// that may not be written to is refused by name for that reason. A temporary file left
// by a killed save of the same target is removed. Otherwise the result is what writing
// in place gives: a link keeps naming the file it names, the file keeps its
// permissions, and a file that may not be written is refused, as is a target that is
// no regular file ("It is a FIFO, not a regular file"), which is left as it is. The
// errors raised name filename.
void SaveFileReplacing(const std::string &filename, const std::function<void(TStream &)> &write);
