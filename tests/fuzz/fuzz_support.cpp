/*
 * Writes fuzz inputs to scratch files, one path per name that is reused for the life of the
 * process and removed at exit, and silences the av_log output of the media libraries.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::map<std::string, std::string> &ScratchNames() {
  static std::map<std::string, std::string> names;
  return names;
}

void RemoveScratchFiles() {
  for (const auto &n : ScratchNames()) ::unlink(n.second.c_str());
}

void NoLog(void *, int, const char *, va_list) {}

}  // namespace

const std::string &WriteScratchFile(const char *name, const std::uint8_t *data, std::size_t size) {
  auto &names = ScratchNames();
  auto it = names.find(name);
  if (it == names.end()) {
    // The exit hook is registered once, when the first name is added.
    if (names.empty()) std::atexit(RemoveScratchFiles);
    const char *dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    // /dev/shm wins over TMPDIR or /tmp whenever it is writable.
    if (::access("/dev/shm", W_OK) == 0) folder = "/dev/shm";
    // The process id keeps parallel fuzzing processes from sharing a file.
    it = names.emplace(name, folder + "/korvi-fuzz-" + std::to_string(::getpid()) + "-" + name)
             .first;
  }
  std::FILE *f = std::fopen(it->second.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write the scratch file " + it->second);
  // A size of 0 writes nothing, leaving an empty file.
  if (size > 0 && std::fwrite(data, 1, size, f) != size) {
    std::fclose(f);
    throw std::runtime_error("cannot write the scratch file " + it->second);
  }
  std::fclose(f);
  // The reference stays valid, since std::map entries never move.
  return it->second;
}

void SilenceLibraries() { av_log_set_callback(NoLog); }
