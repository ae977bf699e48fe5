#include "my_streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "byte_order.h"

namespace {

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

std::string Reason(int err) { return err != 0 ? std::string(std::strerror(err)) : "Unknown error"; }

}  // namespace

// ---- TStream ----

std::int64_t TStream::Size() {
  const std::int64_t pos = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::RaiseReadError() const {
  const std::string name = Name();
  throw EKorviError(name.empty() ? "Read error: unexpected end of stream"
                                 : "Read error: unexpected end of file " + Quoted(name));
}

void TStream::RaiseWriteError(int err) const {
  const std::string name = Name();
  throw EKorviError(name.empty()
                        ? "Write error: cannot write to the stream. " + Reason(err)
                        : "Write error: cannot write to file " + Quoted(name) + ". " + Reason(err));
}

void TStream::RaiseSeekError(int err) const {
  const std::string name = Name();
  throw EKorviError(name.empty() ? "Seek error: " + Reason(err)
                                 : "Seek error on file " + Quoted(name) + ". " + Reason(err));
}

void TStream::ReadBuffer(void *buffer, std::int64_t count) {
  if (count <= 0) return;
  if (Read(buffer, count) != count) RaiseReadError();
}

void TStream::WriteBuffer(const void *buffer, std::int64_t count) {
  if (count <= 0) return;
  if (Write(buffer, count) != count) RaiseWriteError(ENOSPC);
}

std::int32_t TStream::hfReadInt32() {
  std::uint8_t b[4];
  ReadBuffer(b, sizeof b);
  return static_cast<std::int32_t>(GetLE<std::uint32_t>(b));
}

std::int64_t TStream::hfReadInt64() {
  std::uint8_t b[8];
  ReadBuffer(b, sizeof b);
  return static_cast<std::int64_t>(GetLE<std::uint64_t>(b));
}

double TStream::hfReadDouble() {
  std::uint8_t b[8];
  ReadBuffer(b, sizeof b);
  return std::bit_cast<double>(GetLE<std::uint64_t>(b));
}

void TStream::hfWriteInt32(std::int32_t value) {
  std::uint8_t b[4];
  PutLE(b, static_cast<std::uint32_t>(value));
  WriteBuffer(b, sizeof b);
}

void TStream::hfWriteInt64(std::int64_t value) {
  std::uint8_t b[8];
  PutLE(b, static_cast<std::uint64_t>(value));
  WriteBuffer(b, sizeof b);
}

void TStream::hfWriteDouble(double value) {
  std::uint8_t b[8];
  PutLE(b, std::bit_cast<std::uint64_t>(value));
  WriteBuffer(b, sizeof b);
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void *buffer, std::int64_t count) {
  const std::int64_t size = Size();
  if (count <= 0 || FPosition >= size) return 0;
  const std::int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void *buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // A position near the largest one leaves no room: refuse instead of overflowing.
  if (count > std::numeric_limits<std::int64_t>::max() - FPosition) RaiseWriteError(EFBIG);
  const std::int64_t end = FPosition + count;
  if (end > Size()) FData.resize(static_cast<std::size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPosition;
  if (origin == TSeekOrigin::soEnd) base = Size();
  if (offset < -base || offset > std::numeric_limits<std::int64_t>::max() - base)
    RaiseSeekError(EINVAL);
  FPosition = base + offset;
  return FPosition;
}

// ---- TRegularInputFile ----

namespace {

const char *FileKindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Opens filename for reading and gives its descriptor and size; raises by name when it
// cannot be opened or is no regular file. A device or a FIFO would give bytes without end
// or block, and a folder gives none. Opening does not wait: without O_NONBLOCK, opening a
// FIFO that nobody writes to would wait for ever.
int OpenRegularInputFile(const std::string &filename, std::int64_t &size) {
  const int handle = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (handle < 0) throw EKorviError("Cannot open file \"" + filename + "\". " + Reason(errno));
  struct stat st {};
  std::string problem;
  if (::fstat(handle, &st) != 0)
    problem = Reason(errno);
  else if (!S_ISREG(st.st_mode))
    problem = std::string("It is ") + FileKindText(st.st_mode) + ", not a regular file";
  if (problem.empty()) {
    // Reads of a regular file never wait; clear the flag anyway for plain semantics.
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags >= 0) ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    size = static_cast<std::int64_t>(st.st_size);
    return handle;
  }
  ::close(handle);
  throw EKorviError("Cannot open file \"" + filename + "\". " + problem);
}

}  // namespace

TRegularInputFile::TRegularInputFile(const std::string &filename) : FName(filename) {
  FHandle = OpenRegularInputFile(filename, FSize);
}

TRegularInputFile::~TRegularInputFile() { ::close(FHandle); }

std::size_t TRegularInputFile::ReadAt(std::int64_t offset, void *buffer, std::size_t count) const {
  std::size_t got = 0;
  auto *bytes = static_cast<std::uint8_t *>(buffer);
  while (got < count) {
    const ssize_t n = ::pread(FHandle, bytes + got, count - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EKorviError("Cannot read file \"" + FName + "\". " + Reason(errno));
    if (n == 0) break;  // the file has shrunk since it was opened
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::vector<std::uint8_t> TRegularInputFile::ReadAll() const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(FSize));
  bytes.resize(ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

void CheckRegularInputFile(const std::string &filename) { TRegularInputFile check(filename); }

std::string MessageNamingFile(const std::string &message, const std::string &kind,
                              const std::string &filename) {
  for (const std::string &named : {"\"" + filename + "\"", Quoted(filename)})
    if (message.find(named) != std::string::npos) return message;
  return "The " + kind + " \"" + filename + "\": " + message;
}

// ---- TMyFileStream ----

TMyFileStream::TMyFileStream(const std::string &FileName, TFileMode Mode) : FFileName(FileName) {
  FWriting = Mode == TFileMode::fmCreate;
  if (FWriting) {
    FFile = std::fopen(FileName.c_str(), "wb");
    if (!FFile) throw EKorviError("Cannot create file \"" + FileName + "\". " + Reason(errno));
    return;
  }
  std::int64_t size = 0;
  const int handle = OpenRegularInputFile(FileName, size);
  FFile = ::fdopen(handle, "rb");
  if (!FFile) {
    const int err = errno;
    ::close(handle);
    throw EKorviError("Cannot open file \"" + FileName + "\". " + Reason(err));
  }
}

TMyFileStream::~TMyFileStream() {
  if (FFile) std::fclose(FFile);
}

std::FILE *TMyFileStream::CheckOpen() const {
  if (!FFile) throw EKorviError("File " + Quoted(FFileName) + " is closed");
  return FFile;
}

std::int64_t TMyFileStream::Read(void *buffer, std::int64_t count) {
  std::FILE *f = CheckOpen();
  if (count <= 0) return 0;
  return static_cast<std::int64_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), f));
}

std::int64_t TMyFileStream::Write(const void *buffer, std::int64_t count) {
  std::FILE *f = CheckOpen();
  if (count <= 0) return 0;
  errno = 0;
  const std::size_t n = std::fwrite(buffer, 1, static_cast<std::size_t>(count), f);
  if (n != static_cast<std::size_t>(count)) RaiseWriteError(errno);
  return count;
}

std::int64_t TMyFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::FILE *f = CheckOpen();
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  // Seeking flushes pending output, so a failure here may be a failed write.
  errno = 0;
  if (!(origin == TSeekOrigin::soCurrent && offset == 0) && fseeko(f, offset, whence) != 0) {
    const int err = errno;
    if (FWriting && std::ferror(f)) RaiseWriteError(err);
    RaiseSeekError(err);
  }
  const std::int64_t pos = ftello(f);
  if (pos < 0) RaiseSeekError(errno);
  return pos;
}

void TMyFileStream::Flush() {
  std::FILE *f = CheckOpen();
  errno = 0;
  if (std::fflush(f) != 0 || (FWriting && std::ferror(f))) RaiseWriteError(errno);
}

void TMyFileStream::Sync() {
  std::FILE *f = CheckOpen();
  Flush();
  int res;
  do {
    res = ::fsync(fileno(f));
  } while (res != 0 && errno == EINTR);
  // A file that cannot be synced at all (EINVAL, ENOSYS) has still been written.
  if (res != 0 && errno != EINVAL && errno != ENOSYS) RaiseWriteError(errno);
}

void TMyFileStream::Close() {
  if (!FFile) return;
  std::FILE *f = std::exchange(FFile, nullptr);
  errno = 0;
  const bool failed = std::fflush(f) != 0 || (FWriting && std::ferror(f));
  const int err = errno;
  const bool closefailed = std::fclose(f) != 0;
  if (failed || closefailed) RaiseWriteError(failed ? err : errno);
}

// ---- Saving ----

namespace {

// The stream's errors name the temporary file; the caller knows only its own name.
[[noreturn]] void RaiseNamingTarget(const EKorviError &e, const std::string &tempname,
                                    const std::string &filename) {
  std::string message = e.what();
  for (std::size_t at = message.find(tempname); at != std::string::npos;
       at = message.find(tempname, at + filename.size()))
    message.replace(at, tempname.size(), filename);
  throw EKorviError(message);
}

// The temporary files of one target begin with ".~k", a tag of the target's name and of
// this machine, and "-"; then come the saving process's number, "-", a count and ".tmp".
// A short name, so that a target whose name is as long as the folder allows still gets
// one; the count keeps two saves of this process apart.
std::string TempPrefix(const std::filesystem::path &target) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::uint32_t hash = 2166136261u;  // FNV-1a
  const auto mix = [&hash](std::string_view text) {
    for (const unsigned char c : text) hash = (hash ^ c) * 16777619u;
  };
  mix(host);
  mix(std::string_view("/", 1));
  mix(target.filename().native());
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(hash));
  return std::string(".~k") + tag + "-";
}

// A save killed half-way leaves its temporary file behind, possibly a large one. One of
// this target whose process no longer exists is such a leftover and goes. One whose
// process lives (or whose number a new process has taken since) may be a save under way
// and stays; the machine's name in the tag keeps a process number from being looked up
// on a machine it does not belong to.
void RemoveStaleTemps(const std::string &folder, const std::string &prefix) {
  DIR *dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent *entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || rest.size() < dash + 6 ||
        rest.substr(rest.size() - 4) != ".tmp")
      continue;
    const std::string_view pidtext = rest.substr(0, dash);
    const std::string_view count = rest.substr(dash + 1, rest.size() - dash - 5);
    const auto digits = [](std::string_view t) {
      return std::all_of(t.begin(), t.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    if (!digits(pidtext) || count.empty() || !digits(count)) continue;
    const long pid = std::strtol(std::string(pidtext).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Makes a rename in folder last through a power cut. Some file systems cannot sync a
// folder; the file is in place by then, so a failure here is not the save's.
void SyncFolder(const std::string &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void SaveFileReplacing(const std::string &filename, const std::function<void(TStream &)> &write) {
  namespace fs = std::filesystem;
  fs::path target(filename);
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  const fs::file_status old = fs::status(target, ec);
  // A FIFO would block the save until something reads it, and a rename would put a file
  // in the place of a device or a folder: what is there is left alone.
  struct stat st {};
  if (!ec && fs::exists(old) && !fs::is_regular_file(old) && ::stat(target.c_str(), &st) == 0)
    throw EKorviError("Cannot create file \"" + filename + "\". It is " + FileKindText(st.st_mode) +
                      ", not a regular file");
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0)
    throw EKorviError("Cannot create file \"" + filename + "\". " + Reason(errno));
  // The new file is made beside the old one, so the folder must take it even when the
  // old file could be written: say so rather than leave the user puzzling over a file
  // that is plainly writable.
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  if (access(folder.c_str(), W_OK | X_OK) != 0 &&
      (errno == EACCES || errno == EPERM || errno == EROFS))
    throw EKorviError("Cannot create file \"" + filename + "\". The folder \"" + folder +
                      "\" is not writable (" + Reason(errno) + ")");

  const std::string prefix = TempPrefix(target);
  RemoveStaleTemps(folder, prefix);
  static std::atomic<unsigned> counter{0};
  const std::string tempname = fs::path(target)
                                   .replace_filename(prefix + std::to_string(getpid()) + "-" +
                                                     std::to_string(counter++) + ".tmp")
                                   .string();
  try {
    TMyFileStream f(tempname, TFileMode::fmCreate);
    write(f);
    // On disk before the rename: otherwise a power cut can leave the old name on an
    // empty file.
    f.Sync();
    f.Close();
  } catch (const EKorviError &e) {
    std::remove(tempname.c_str());
    RaiseNamingTarget(e, tempname, filename);
  } catch (...) {
    std::remove(tempname.c_str());
    throw;
  }
  if (!ec && fs::is_regular_file(old)) fs::permissions(tempname, old.permissions(), ec);
  fs::rename(tempname, target, ec);
  if (ec) {
    std::remove(tempname.c_str());
    throw EKorviError("Cannot create file \"" + filename + "\". " + ec.message());
  }
  SyncFolder(folder);
}
