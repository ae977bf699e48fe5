/*
 * Checks the assert and beep hooks through their sinks: the exact report format, the return value
 * of KORVI_CHECK and its repository-relative file name, and sinks nesting through the previous
 * value that SetAssertSink returns. It also checks stderr output when the sink is empty and the
 * tones that STBeep and DBBeep send. The fixture captures reports for each test and restores the
 * prior sink in TearDown.
 */
#include "assert_hook.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Installs a capturing sink for one test and puts the previous one back.
class AssertHook : public ::testing::Test {
 protected:
  void SetUp() override {
    FPrevious = SetAssertSink([this](const std::string &text) { FTexts.push_back(text); });
  }
  void TearDown() override { SetAssertSink(FPrevious); }

  std::vector<std::string> FTexts;
  TAssertSink FPrevious;
};

}  // namespace

// An empty message becomes "Assertion failure"; otherwise the message takes its place, followed by
// the file and ", line N".
TEST_F(AssertHook, MessageTextIsExact) {
  MyAssertProc("", "MMagn", 969);
  MyAssertProc("frame count mismatch", "sum_images_data.cpp", 12);
  ASSERT_EQ(FTexts.size(), 2u);
  EXPECT_EQ(FTexts[0], "Algorithm assert error: Assertion failure MMagn, line 969");
  EXPECT_EQ(FTexts[1], "Algorithm assert error: frame count mismatch sum_images_data.cpp, line 12");
}

TEST_F(AssertHook, CheckReportsOnlyFailuresAndReturnsToTheCaller) {
  EXPECT_TRUE(KORVI_CHECK(1 + 1 == 2, "arithmetic"));
  EXPECT_TRUE(FTexts.empty());
  // The report names the line of the check, one below this one.
  const int line = __LINE__ + 1;
  EXPECT_FALSE(KORVI_CHECK(1 + 1 == 3, ""));
  ASSERT_EQ(FTexts.size(), 1u);
  // The file is named relative to the repository, whichever folder it was built in.
  EXPECT_EQ(FTexts[0],
            "Algorithm assert error: Assertion failure tests/core/assert_hook_test.cpp, "
            "line " +
                std::to_string(line));
}

TEST_F(AssertHook, SinksNestAndAnEmptySinkMeansStderr) {
  std::vector<std::string> inner;
  TAssertSink outer = SetAssertSink([&](const std::string &t) { inner.push_back(t); });
  MyAssertProc("a", "f", 1);
  SetAssertSink(outer);  // back to the fixture's sink
  MyAssertProc("b", "f", 2);
  EXPECT_EQ(inner, std::vector<std::string>{"Algorithm assert error: a f, line 1"});
  EXPECT_EQ(FTexts, std::vector<std::string>{"Algorithm assert error: b f, line 2"});

  // With an empty sink the same text goes to stderr with a trailing newline.
  SetAssertSink({});
  ::testing::internal::CaptureStderr();
  MyAssertProc("", "g", 3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Algorithm assert error: Assertion failure g, line 3\n");
}

TEST(Beeps, TonesGoThroughTheInstalledSink) {
  std::vector<std::pair<int, int>> tones;
  TBeepSink previous = SetBeepSink([&](int f, int ms) { tones.emplace_back(f, ms); });
  STBeep();
  DBBeep();
  DBNop();
  const TBeepSink mine = SetBeepSink(previous);
  EXPECT_EQ(tones, (std::vector<std::pair<int, int>>{{10000, 20}, {10000, 10}}));
  // SetBeepSink hands back the sink it replaces, here the test's own lambda.
  EXPECT_TRUE(static_cast<bool>(mine));

  // Without a sink the tones are silent and harmless.
  TBeepSink saved = SetBeepSink({});
  STBeep();
  DBBeep();
  SetBeepSink(saved);
  EXPECT_EQ(tones.size(), 2u);
}
