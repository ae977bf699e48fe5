#pragma once
// What the headless runners share: usage errors, comma lists, the peak memory line,
// the grid file and the way a runner reports a failure.

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "korvi_error.h"

class EUsageError : public EKorviError {
 public:
  using EKorviError::EKorviError;
};

inline std::vector<std::string> SplitCommas(const std::string &text) {
  std::vector<std::string> parts(1);
  for (char ch : text) {
    if (ch == ',')
      parts.emplace_back();
    else
      parts.back() += ch;
  }
  return parts;
}

inline void PrintPeakMemory() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0)
    std::printf("peak-rss-kib: %ld\n", static_cast<long>(usage.ru_maxrss));
}

// Writes the report rows as the grid shows them (cells joined by TAB, a line a row).
inline void WriteGridFile(const std::string &filename, const std::string &gridtext) {
  std::ofstream out(filename, std::ios::binary | std::ios::trunc);
  out << gridtext;
  out.close();
  if (!out) throw EKorviError("Cannot write the grid file " + filename);
}

// Runs a runner's body; a failure is one line on stderr (with the usage after a usage
// error) and exit code 1.
template <class TRun>
int RunBench(const char *name, const char *usage, TRun run) {
  try {
    return run();
  } catch (const EUsageError &e) {
    std::fprintf(stderr, "%s: %s\n%s", name, e.what(), usage);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", name, ErrorText(e).c_str());
  }
  return 1;
}
