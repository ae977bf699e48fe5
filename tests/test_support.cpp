/*
 * Gives the tests scratch folders and files, including sparse BMP pictures whose pixel area takes
 * no disk, and scoped changes to process limits. It also runs programs, drops root for a check,
 * and measures peak memory. Both FIFO helpers go through ReturnsUnaided. It runs the body on the
 * calling thread while a watcher thread waits five seconds and then applies an aid over and over
 * until the body returns. TPeakMemoryGrowth must be built just before the work it measures,
 * because its constructor trims the heap and resets the peak that Bytes later reads.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

TTempDir::TTempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so templ holds the created folder's path
  // afterwards.
  std::string templ = (std::filesystem::temp_directory_path() / "korvi-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary folder");
  FPath = templ;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(FPath, ec);
}

void WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

void WriteSparseBmp(const std::string &path, std::int32_t width, std::int32_t height, int bpp) {
  if (bpp != 1 && bpp != 24) throw std::invalid_argument("1 or 24 bits per pixel");
  // A 1-bit picture needs a two-entry palette of 4 bytes each; 54 is the 14-byte file header plus
  // the 40-byte info header.
  const std::uint32_t palette = bpp == 1 ? 2 * 4 : 0;
  const std::uint32_t offbits = 54 + palette;
  // Each row is padded to a multiple of 4 bytes: width 10 at 24 bpp is 240 bits, (240+31)/32*4 =
  // 28 bytes.
  const std::uint64_t stride = (std::uint64_t(width) * std::uint64_t(bpp) + 31) / 32 * 4;
  const std::uint64_t size = offbits + stride * std::uint64_t(height);
  std::vector<unsigned char> b(offbits, 0);
  auto put = [&b](std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  // The 4-byte size field cannot hold a file of 4 GiB or more, so 0 is written then.
  put(2, size <= 0xFFFFFFFFu ? size : 0, 4);
  put(10, offbits, 4);
  put(14, 40, 4);
  put(18, std::uint32_t(width), 4);
  put(22, std::uint32_t(height), 4);
  // The compression field at 30 stays 0 (uncompressed) from the zero fill, as do the remaining
  // header fields.
  put(26, 1, 2);
  put(28, std::uint32_t(bpp), 2);
  if (bpp == 1) put(58, 0xFFFFFF, 4);  // colour 1 white, colour 0 black
  WriteFileBytes(path, b);
  // Extending past the written headers leaves a zero-filled hole, so the pixel data costs no disk.
  std::filesystem::resize_file(path, size);
}

void WriteFileText(const std::string &path, const std::string &text) {
  WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> ReadFileBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

TFileSizeLimit::TFileSizeLimit(long bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
    throw std::runtime_error("cannot read the file-size limit");
  FOldCur = static_cast<long>(limit.rlim_cur);
  // A write past the limit would otherwise kill the process with SIGXFSZ; ignored, the write fails
  // with EFBIG instead.
  FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    // The old handler is put back so a failed constructor leaves the process as it was.
    std::signal(SIGXFSZ, FOldHandler);
    throw std::runtime_error("cannot set the file-size limit");
  }
}

TFileSizeLimit::~TFileSizeLimit() {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  // Only the soft limit was changed, so only it is restored; the hard limit was never touched.
  limit.rlim_cur = static_cast<rlim_t>(FOldCur);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, FOldHandler);
}

std::vector<std::string> FolderNames(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TProgramRun RunProgram(const std::string &program, const std::string &args) {
  TProgramRun r;
  // Only program is quoted; args reach the shell as they are, so callers quote them themselves.
  const std::string cmd = "\"" + program + "\" " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<std::string> FileLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> res;
  for (std::string line; std::getline(in, line);) res.push_back(line);
  return res;
}

namespace {

// Calls body. Should it still run after a few seconds, aid runs on another thread every
// few milliseconds until body returns (it says whether it did anything). Returns false
// when aid did something. What body raises passes on.
bool ReturnsUnaided(const std::function<void()> &body, const std::function<bool()> &aid) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool aided = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // If body finishes within the grace period, the watcher returns without calling aid at all.
    if (changed.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
    while (!done) {
      // The lock is released during aid so the body's thread can set done without waiting on it.
      lock.unlock();
      const bool did = aid();
      lock.lock();
      if (did) aided = true;
      changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; });
    }
  });
  std::exception_ptr error;
  try {
    // The exception is captured so done is still set and the thread joined, since destroying a
    // joinable std::thread terminates.
    body();
  } catch (...) {
    error = std::current_exception();
  }
  {
    // Setting done under the mutex keeps the watcher's predicate wait from missing the
    // notification.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  watch.join();
  if (error) std::rethrow_exception(error);
  return !aided;
}

}  // namespace

bool ReturnsWithoutAWriter(const std::string &fifo, const std::function<void()> &body) {
  // Opening the writing end succeeds only while a reader has the FIFO open; closing it
  // again ends that reader's wait. Repeated, in case the reader opens it once more.
  return ReturnsUnaided(body, [&] {
    const int handle = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With no reader, the non-blocking open fails, so this round reports no aid.
    if (handle < 0) return false;
    ::close(handle);
    return true;
  });
}

bool ReturnsWithoutAReader(const std::string &fifo, const std::function<void()> &body) {
  int handle = -1;
  const bool unaided = ReturnsUnaided(body, [&] {
    // The handle is opened once and kept across rounds, so the body keeps seeing a reader.
    if (handle < 0) handle = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char buffer[4096];
    if (handle >= 0)
      while (::read(handle, buffer, sizeof buffer) > 0) {
      }
    // Always true: any round after the grace period makes the result false, even if the open
    // failed.
    return true;
  });
  if (handle >= 0) ::close(handle);
  return unaided;
}

void RunAsOrdinaryUser(const std::filesystem::path &tree, const std::function<void()> &body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  constexpr uid_t KNobody = 65534;
  namespace fs = std::filesystem;
  // lchown changes a symlink itself, not its target; a failed ASSERT returns from this function.
  ASSERT_EQ(lchown(tree.c_str(), KNobody, KNobody), 0) << tree;
  // symlink_status keeps a link to a folder from being descended.
  if (fs::is_directory(fs::symlink_status(tree))) {
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tree))
      ASSERT_EQ(lchown(entry.path().c_str(), KNobody, KNobody), 0) << entry.path();
  }
  // Flushing before fork keeps buffered output from being printed by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    int status = 3;
    // Supplementary groups and the group go first, because after setuid the process can no longer
    // change them.
    if (setgroups(0, nullptr) == 0 && setgid(KNobody) == 0 && setuid(KNobody) == 0 &&
        geteuid() == KNobody) {
      try {
        body();
        // HasFailure sees the failures recorded in this child's own copy of the test state.
        status = testing::Test::HasFailure() ? 1 : 0;
      } catch (const std::exception &e) {
        std::printf("unexpected exception: %s\n", e.what());
        status = 2;
      } catch (...) {
        std::printf("unexpected exception\n");
        status = 2;
      }
    } else {
      std::printf("could not become the user nobody\n");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);  // no exit handlers: they belong to the parent
  }
  int status = -1;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the check as the user nobody failed (status " << status << ")";
}

namespace {

// A "<key>: <n> kB" line of /proc/self/status, in bytes; -1 when absent.
std::int64_t StatusBytes(const std::string &key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1) * 1024;
  return -1;
}

}  // namespace

TPeakMemoryGrowth::TPeakMemoryGrowth() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  FUnmeasurable = "a sanitizer's allocator holds memory of its own";
  return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  FUnmeasurable = "a sanitizer's allocator holds memory of its own";
  return;
#endif
#endif
  // Returning free heap pages first keeps them out of the starting resident size.
  malloc_trim(0);
  // 5 sets the peak back to the resident size (Linux 4.0 and later).
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
  reset.close();
  FStart = StatusBytes("VmRSS");
  // If after the reset the peak still exceeds the resident size by more than 4 MiB, the reset did
  // not take.
  if (!reset || FStart < 0 || StatusBytes("VmHWM") > FStart + (std::int64_t(4) << 20))
    FUnmeasurable = "this system does not let a process set its peak memory back";
}

// Meaningful only when Unmeasurable() is empty.
std::int64_t TPeakMemoryGrowth::Bytes() const { return StatusBytes("VmHWM") - FStart; }
