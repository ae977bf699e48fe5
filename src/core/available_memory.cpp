#include "available_memory.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr std::int64_t KMiB = std::int64_t(1) << 20;

// A "<key>: <n> kB" line of /proc/meminfo, in bytes; -1 when absent.
std::int64_t MemInfoBytes(const std::string &key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::int64_t value = 0;
  std::string unit;
  while (in >> name >> value) {
    std::getline(in, unit);
    if (name == key + ":") return value * 1024;
  }
  return -1;
}

// The first number in a file, or -1 (also for "max").
std::int64_t FileNumber(const char *path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return -1;
  std::int64_t v = -1;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  return res.ec == std::errc() ? v : -1;
}

// Room left under the memory control group's limit, or -1 when there is none.
std::int64_t CgroupRoom() {
  // cgroup v2 at the usual mount, then cgroup v1.
  std::int64_t limit = FileNumber("/sys/fs/cgroup/memory.max");
  std::int64_t used = FileNumber("/sys/fs/cgroup/memory.current");
  if (limit < 0) {
    limit = FileNumber("/sys/fs/cgroup/memory/memory.limit_in_bytes");
    used = FileNumber("/sys/fs/cgroup/memory/memory.usage_in_bytes");
  }
  if (limit <= 0 || limit >= (std::int64_t(1) << 60)) return -1;  // no limit set
  return std::max<std::int64_t>(limit - std::max<std::int64_t>(used, 0), 0);
}

}  // namespace

std::int64_t AvailableMemoryBytes() {
  std::int64_t room = MemInfoBytes("MemAvailable");
  const std::int64_t group = CgroupRoom();
  if (group >= 0 && (room < 0 || group < room)) room = group;
  if (const char *env = std::getenv("KORVI_MAX_MEMORY_MB")) {
    const std::string text(env);
    std::int64_t mb = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), mb);
    if (res.ec == std::errc() && res.ptr == text.data() + text.size() && mb > 0 &&
        mb < (std::int64_t(1) << 40)) {
      const std::int64_t limit = mb * KMiB;
      if (room < 0 || limit < room) room = limit;
    }
  }
  return room;
}
