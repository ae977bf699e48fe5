#include "assert_hook.h"

#include <cstdio>
#include <utility>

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
