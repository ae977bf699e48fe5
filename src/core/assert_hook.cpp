#include "assert_hook.h"

#include <cstdio>
#include <string_view>
#include <utility>

// A build that keeps the build machine's folders in __FILE__ would put them into every
// failed check's report; the build maps the repository root away.
static_assert(std::string_view(__FILE__) == "src/core/assert_hook.cpp",
              "build with -fmacro-prefix-map=<repository root>/=");

namespace {

void StderrSink(const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); }

TAssertSink &AssertSink() {
  static TAssertSink sink = StderrSink;
  return sink;
}

TBeepSink &BeepSink() {
  static TBeepSink sink;
  return sink;
}

}  // namespace

TAssertSink SetAssertSink(TAssertSink sink) {
  if (!sink) sink = StderrSink;
  return std::exchange(AssertSink(), std::move(sink));
}

void MyAssertProc(const std::string &Message, const std::string &Filename, int LineNumber) {
  const std::string msg = Message.empty() ? std::string("Assertion failure") : Message;
  AssertSink()("Algorithm assert error: " + msg + " " + Filename + ", line " +
               std::to_string(LineNumber));
  DBNop();
}

TBeepSink SetBeepSink(TBeepSink sink) { return std::exchange(BeepSink(), std::move(sink)); }

void STBeep() {
  if (BeepSink()) BeepSink()(10000, 20);
}

void DBBeep() {
  if (BeepSink()) BeepSink()(10000, 10);
}
