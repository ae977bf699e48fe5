#pragma once
// The process-wide assertion handler. A failed internal check reports through an
// installable sink (a message box in the window, stderr before it exists, a capturing
// sink in tests) and then returns to the check, which decides what happens next.

#include <functional>
#include <string>

using TAssertSink = std::function<void(const std::string &text)>;

// Installs a sink and returns the previous one. An empty sink restores stderr.
TAssertSink SetAssertSink(TAssertSink sink);

// Builds "Algorithm assert error: <Message> <Filename>, line <LineNumber>" and hands it
// to the sink. An empty message stands for "Assertion failure".
void MyAssertProc(const std::string &Message, const std::string &Filename, int LineNumber);

// Checks a condition; on failure reports it under the given file name and line and yields
// false so the caller can react.
#define KORVI_CHECK_AT(cond, msg, file, line) \
  ((cond) ? true : (MyAssertProc((msg), (file), (line)), false))
// As KORVI_CHECK_AT at the check itself. Every build maps the repository root out of
// __FILE__, so the report names the file relative to the repository, the same on every
// machine, never where it was built.
#define KORVI_CHECK(cond, msg) KORVI_CHECK_AT(cond, msg, __FILE__, __LINE__)

// The module that the frame sources and the engine report a few of their checks under,
// where users have always read that name rather than a file of ours.
inline constexpr const char *KEngineModuleName = "MMagn";

// Short tones: STBeep when a search stops at its iteration limit, DBBeep for debug
// growth. The window installs a real tone; by default they do nothing.
using TBeepSink = std::function<void(int frequency, int durationMs)>;
TBeepSink SetBeepSink(TBeepSink sink);
void STBeep();
void DBBeep();
inline void DBNop() {}
