#pragma once
// Small fixtures shared by the test targets.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;

  const std::filesystem::path &Path() const { return FPath; }
  std::string File(const std::string &name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

void WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes);
// A valid uncompressed BMP file of width x height pixels of bpp bits (1 or 24): its
// headers (and a black-and-white palette) are written, and its pixels, all 0, are a hole
// that takes no disk, so a huge picture costs a few KB and its decoding alone is large.
void WriteSparseBmp(const std::string &path, std::int32_t width, std::int32_t height, int bpp);
void WriteFileText(const std::string &path, const std::string &text);
std::vector<unsigned char> ReadFileBytes(const std::string &path);

// While it lives, files this process writes may not grow beyond bytes: a write past
// that fails part-way, as on a full disk (the signal such a write raises is ignored).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(long bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit &) = delete;
  TFileSizeLimit &operator=(const TFileSizeLimit &) = delete;

 private:
  long FOldCur;
  void (*FOldHandler)(int);
};

// The names in folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path &folder);

// What a program run printed (stderr joined to stdout) and its exit status (-1 when it
// did not exit normally or could not be started).
struct TProgramRun {
  int status = -1;
  std::string out;
};
TProgramRun RunProgram(const std::string &program, const std::string &args);

// The lines of a text file.
std::vector<std::string> FileLines(const std::string &path);

// Calls body, which reads fifo, a FIFO that nobody writes to; a reader must refuse it at
// once. Should body still wait after a few seconds, a writer comes and goes, so that the
// wait ends (the reader sees an end of file) and the test fails instead of hanging.
// Returns false when that was needed. What body raises passes on.
bool ReturnsWithoutAWriter(const std::string &fifo, const std::function<void()> &body);

// Calls body, which may open fifo for writing. Should body still wait after a few
// seconds (for a reader), a reader comes and drains it until body returns, so that the
// test fails instead of hanging. Returns false when that was needed.
bool ReturnsWithoutAReader(const std::string &fifo, const std::function<void()> &body);

// Runs body with the rights of an ordinary user. As root (where permissions do not
// apply), tree, a file or a folder with everything in it, is given to the user nobody
// (65534) and body runs in a child process that has given up root for that user; the
// child's failed expectations (printed by the child) fail the calling test. Otherwise
// body runs here.
void RunAsOrdinaryUser(const std::filesystem::path &tree, const std::function<void()> &body);

// Sets KORVI_MAX_MEMORY_MB for the scope (nullptr: unset) and restores it after.
class TMemoryLimitScope {
 public:
  explicit TMemoryLimitScope(const char *value) {
    if (const char *old = std::getenv("KORVI_MAX_MEMORY_MB")) FOld = old, FHad = true;
    if (value)
      setenv("KORVI_MAX_MEMORY_MB", value, 1);
    else
      unsetenv("KORVI_MAX_MEMORY_MB");
  }
  ~TMemoryLimitScope() {
    if (FHad)
      setenv("KORVI_MAX_MEMORY_MB", FOld.c_str(), 1);
    else
      unsetenv("KORVI_MAX_MEMORY_MB");
  }

 private:
  std::string FOld;
  bool FHad = false;
};

// How much a piece of work raises the process's resident memory at its peak. Made just
// before the work: the heap's free pages go back to the system and the peak is set back
// to what is resident, so that the peak afterwards, less that, is what the work took.
// Not measurable under a sanitizer's allocator (its quarantine and shadow memory are
// not the program's own) or where the system keeps a process from setting its peak back.
class TPeakMemoryGrowth {
 public:
  TPeakMemoryGrowth();
  // Why the growth cannot be measured here; empty when it can.
  const std::string &Unmeasurable() const { return FUnmeasurable; }
  // The peak resident bytes since construction, less those resident then.
  std::int64_t Bytes() const;

 private:
  std::string FUnmeasurable;
  std::int64_t FStart = 0;
};
