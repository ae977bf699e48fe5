#pragma once
// What the headless runners share: usage errors, the option parsing, comma lists, the
// window option, the peak memory line, the grid file and the way a runner reports a
// failure.

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korvi_error.h"
#include "my_rect.h"
#include "simple_funcs.h"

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

// Reads the options: each name of values takes the next argument into its string, each
// name of switches stands alone and sets its flag. An unknown name or a missing value is
// a usage error.
inline void ParseOptions(int argc, char **argv, const std::map<std::string, std::string *> &values,
                         const std::map<std::string, bool *> &switches) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (const auto s = switches.find(name); s != switches.end()) {
      *s->second = true;
      continue;
    }
    const auto v = values.find(name);
    if (v == values.end()) throw EUsageError("unknown option " + name);
    if (i + 1 >= argc) throw EUsageError("option " + name + " needs a value");
    *v->second = argv[++i];
  }
}

// The --window option's "L,T,R,B": four integers.
inline TRect ParseWindowOption(const std::string &text) {
  const std::vector<std::string> w = SplitCommas(text);
  std::int32_t v[4];
  if (w.size() != 4) throw EUsageError("--window takes L,T,R,B");
  for (int i = 0; i < 4; ++i)
    if (!TryStrToInt(w[i], v[i])) throw EUsageError("--window: '" + w[i] + "' is not an integer");
  return Rect(v[0], v[1], v[2], v[3]);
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
