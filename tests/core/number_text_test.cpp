/*
 * Pins down how numbers become text and back, and how doubles become integers. FormatReal writes
 * at most 15 significant digits. StrToInt and StrToFloat accept only whole, well-formed text and
 * throw EConvertError quoting it. truncup, truncdown and Round throw EMathError when the result
 * leaves its integer type. One test switches LC_NUMERIC to a decimal-comma locale to show that
 * none of this follows the process locale.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cmath>
#include <limits>
#include <string>

#include "korvi_error.h"
#include "number_text.h"
#include "simple_funcs.h"
#include "test_support.h"

namespace {

// Turns a conversion into its error message so the tables can compare strings; text that converts
// gives "(accepted)", which never equals an expected message and reads clearly in a failure.
std::string IntError(const std::string &text) {
  try {
    StrToInt(text);
  } catch (const EConvertError &e) {
    return e.what();
  }
  return "(accepted)";
}

std::string FloatError(const std::string &text) {
  try {
    StrToFloat(text);
  } catch (const EConvertError &e) {
    return e.what();
  }
  return "(accepted)";
}

}  // namespace

TEST(FormatReal, GeneralForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // The E form is chosen by decimal exponent: 0.0001 stays plain while 0.00001 becomes 1E-5, and
  // the 15-digit 123456789012345 stays plain while 1e15 becomes 1E15; exponents have no plus sign
  // and no leading zeros.
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {100.0, "100"},
      {-0.5, "-0.5"},
      {1e50, "1E50"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-2.5e-7, "-2.5E-7"},
      {1.5e20, "1.5E20"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {999999999999999.9, "1E15"},  // rounding to 15 digits reaches the next power
      {0.00009999999999999999, "0.0001"},
      {1234567.125, "1234567.125"},
      {0.000123, "0.000123"},
      {-123.456, "-123.456"},
      {1e-300, "1E-300"},
      {std::numeric_limits<double>::max(), "1.79769313486231E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::nan(""), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
  };
  // Rounding to 15 digits hides binary error: 0.1 + 0.2 is 0.30000000000000004 as a double yet
  // prints as 0.3.
  for (const auto &c : cases) EXPECT_EQ(FormatReal(c.value), c.text) << c.text;
}

// $, 0x, 0X and x all mark hexadecimal, with any sign before the mark. The lowest value is written
// -2147483647 - 1 because the literal 2147483648 does not fit an int.
TEST(StrToInt, AcceptedForms) {
  const struct {
    const char *text;
    int value;
  } cases[] = {
      {"42", 42},
      {"  42", 42},
      {"\t7", 7},
      {"-17", -17},
      {"+5", 5},
      {"007", 7},
      {"$1F", 31},
      {"0x1F", 31},
      {"x1f", 31},
      {"0X10", 16},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$7FFFFFFF", 2147483647},
      {"-$80000000", -2147483647 - 1},
      {"0", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  }
}

// Anything after the number, even one blank, is refused. So is every value outside the signed
// 32-bit range, hexadecimal included: $80000000 is not read as the negative number with that bit
// pattern.
TEST(StrToInt, RejectedFormsNameTheText) {
  const char *rejected[] = {
      "",           "   ",         "42 ",       "4 2",       "- 5",
      "--5",        "+-5",         "-",         "$",         "0x",
      "x",          "1.5",         "1e3",       "abc",       "12a",
      "2147483648", "-2147483649", "$80000000", "$FFFFFFFF", "99999999999999999999999",
      "$G",         "0x-1"};
  for (const char *t : rejected)
    EXPECT_EQ(IntError(t), std::string("'") + t + "' is not a valid integer value") << t;
}

// Values too small for a double read as zero, keeping a minus sign. This holds even with a
// 400-digit fraction or an exponent too long for any integer.
TEST(StrToFloat, AcceptedForms) {
  const struct {
    const char *text;
    double value;
  } cases[] = {
      {"1.5", 1.5},     {"  -2.25  ", -2.25},
      {"+3", 3.0},      {"1.5e1", 15.0},
      {"1.5E+1", 15.0}, {"25e-1", 2.5},
      {".5", 0.5},      {"5.", 5.0},
      {"0", 0.0},       {"1e308", 1e308},
      {"\t7\r\n", 7.0}, {"0.1", 0.1},
      {"1e-400", 0.0},  {"0.000000000000000000001e-390", 0.0},
  };
  for (const auto &c : cases) EXPECT_EQ(StrToFloat(c.text), c.value) << c.text;
  EXPECT_TRUE(std::signbit(StrToFloat("-1e-400")));
  EXPECT_EQ(StrToFloat("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_EQ(StrToFloat("1e-999999999999999999999"), 0.0);
}

// Infinities, NaN, hexadecimal floats, a D exponent and a decimal comma are refused. So is any
// value above the largest double, whereas underflow reads as zero.
TEST(StrToFloat, RejectedFormsNameTheText) {
  const char *rejected[] = {"",      "  ",  ".",     "e5",    "1e",   "1e+", "1,5",
                            "1.5.2", "--1", "+-1",   "inf",   "-inf", "nan", "INF",
                            "1e400", "1 5", "0x1p3", "1.5d3", "abc",  "1e5x"};
  for (const char *t : rejected)
    EXPECT_EQ(FloatError(t), std::string("'") + t + "' is not a valid floating point value") << t;
  // Beyond the double range without an exponent, and with a saturating one.
  const std::string huge = "1" + std::string(400, '0');
  EXPECT_EQ(FloatError(huge), "'" + huge + "' is not a valid floating point value");
  EXPECT_EQ(FloatError("1e999999999999999999999"),
            "'1e999999999999999999999' is not a valid floating point value");
}

TEST(NumberText, IgnoresTheProcessLocale) {
  // Restores the numeric locale however the test ends.
  struct TRestore {
    // A copy of the name is kept because the string setlocale returns may be overwritten by the
    // later setlocale calls.
    std::string name;
    ~TRestore() {
      std::setlocale(LC_NUMERIC, name.c_str());
      unsetenv("LOCPATH");
    }
  } restore{std::setlocale(LC_NUMERIC, nullptr)};
  bool switched = false;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) {
      switched = true;
      break;
    }
  // A fresh machine has no such locale installed: compile one into a temporary folder.
  TTempDir locdir;
  // localedef compiles the German definition into the temporary folder, and LOCPATH points the
  // next setlocale there.
  if (!switched &&
      std::system(("localedef -i de_DE -f UTF-8 " + locdir.File("de_DE.UTF-8") + " >/dev/null 2>&1")
                      .c_str()) == 0) {
    setenv("LOCPATH", locdir.Path().c_str(), 1);
    switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma is available";
  // Confirms the C library really uses a comma before the checks that matter.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(FormatReal(-1234.5), "-1234.5");
  EXPECT_EQ(FormatReal(2.5e-7), "2.5E-7");
  EXPECT_EQ(StrToFloat("1.25"), 1.25);
  EXPECT_EQ(FloatError("1,25"), "'1,25' is not a valid floating point value");
  EXPECT_EQ(StrToInt("-12"), -12);
}

// Fifteen written digits keep the relative error below 1e-14. For example, 1/7 is written
// 0.142857142857143, about 1.4e-16 away.
TEST(FormatReal, RoundTripsThroughStrToFloatWithin15Digits) {
  for (double v : {1.0 / 7.0, -98765.4321, 6.02214076e23, 1.6e-19, 0.5, 12345678.9}) {
    const double back = StrToFloat(FormatReal(v));
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << FormatReal(v);
  }
}

// Plain rounding of the largest double to 15 digits gives 1.79769313486232E308, which lies above
// it and would be refused on reading. So the text ends in 1 there, while just below the edge
// rounding is as usual.
TEST(FormatReal, EveryFiniteExtremeReadsBack) {
  // What the program writes it must read back, up to the 15 digits it writes.
  using L = std::numeric_limits<double>;
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {L::max(), "1.79769313486231E308"},  // rounding would step past the largest
      {-L::max(), "-1.79769313486231E308"},
      {std::nextafter(L::max(), 0.0), "1.79769313486231E308"},
      {1.7976931348623e308, "1.7976931348623E308"},  // rounded as usual below the edge
      {L::min(), "2.2250738585072E-308"},            // smallest normal
      {-L::min(), "-2.2250738585072E-308"},
      {L::denorm_min(), "4.94065645841247E-324"},  // smallest subnormal
      {-L::denorm_min(), "-4.94065645841247E-324"},
      {-0.0, "0"},
      {1e15, "1E15"},
      {999999999999999.9, "1E15"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = FormatReal(c.value);
    EXPECT_EQ(text, c.text);
    double back = 0;
    ASSERT_NO_THROW(back = StrToFloat(text));
    // For subnormals a relative bound alone, such as 4.9e-324 * 1e-14, is below one representable
    // step, so at least denorm_min is allowed.
    const double tolerance = std::max(std::fabs(c.value) * 1e-14, L::denorm_min());
    EXPECT_LE(std::fabs(back - c.value), tolerance);
    EXPECT_EQ(FormatReal(back), text);  // and writing it again gives the same text
  }
}

TEST(TruncUpDown, FloorBased) {
  const struct {
    double x;
    int up, down;
  } cases[] = {
      {-2.5, -2, -3},
      {-2.0, -1, -2},
      {0.0, 1, 0},
      {-0.0, 1, 0},
      {3.0, 4, 3},
      {2.7, 3, 2},
      {-1e-300, 0, -1},
      {2147483646.5, 2147483647, 2147483646},
      {-2147483648.0, -2147483647, -2147483647 - 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(truncup(c.x), c.up) << c.x;
    EXPECT_EQ(truncdown(c.x), c.down) << c.x;
  }
}

// The range check is on each function's own result. 2147483647.5 floors to INT_MAX, which
// truncdown returns but truncup cannot exceed. -2147483648.5 floors below INT_MIN, which truncdown
// refuses, while truncup reaches INT_MIN exactly.
TEST(TruncUpDown, OutOfRangeIsAnInvalidOperation) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {std::nan(""), inf, -inf, 2147483648.0, 1e300, -1e300}) {
    EXPECT_THROW(truncdown(x), EMathError) << x;
    EXPECT_THROW(truncup(x), EMathError) << x;
  }
  EXPECT_THROW(truncdown(-2147483648.5), EMathError);
  // Floor fits but Floor + 1 does not.
  EXPECT_EQ(truncdown(2147483647.5), 2147483647);
  try {
    truncup(2147483647.5);
    FAIL() << "no error";
  } catch (const EMathError &e) {
    EXPECT_STREQ(e.what(), "Invalid floating point operation");
  }
  // Floor + 1 fits although Floor alone does not.
  EXPECT_EQ(truncup(-2147483648.5), -2147483647 - 1);
}

// 0.49999999999999994, the largest double below one half, must give 0, which floor(x + 0.5) would
// not, since that sum rounds to 1.0. -2^63 fits the 64-bit result, but 2^63 does not.
TEST(RoundTiesToEven, TiesGoToEvenAndOutOfRangeIsAnInvalidOperation) {
  const struct {
    double x;
    std::int64_t r;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {127.5, 128},
      {0.49999999999999994, 0},
      {4611686018427387904.0, 4611686018427387904},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto &c : cases) EXPECT_EQ(Round(c.x), c.r) << c.x;
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {std::nan(""), inf, -inf, 9223372036854775808.0, -1e19})
    EXPECT_THROW(Round(x), EMathError) << x;
}

// Unlike StrToInt, trailing blanks are accepted here. The target keeps its sentinel 12345 whenever
// the answer is false, overflow included.
TEST(TryStrToInt, TrimsBlanksAndLeavesTheTargetOnFailure) {
  const struct {
    const char *text;
    bool ok;
    int value;
  } cases[] = {
      {"  42 ", true, 42},       {"\t-7\r\n", true, -7}, {"$10", true, 16},
      {"4 2", false, 0},         {"", false, 0},         {"   ", false, 0},
      {"99999999999", false, 0}, {"4a", false, 0},       {"- 4", false, 0},
  };
  for (const auto &c : cases) {
    std::int32_t r = 12345;
    EXPECT_EQ(TryStrToInt(c.text, r), c.ok) << c.text;
    EXPECT_EQ(r, c.ok ? c.value : 12345) << c.text;
  }
}

// Safe moves a value of magnitude below 1e-10 out to 1e-10, keeping its sign except that both
// zeros go to +1e-10. Equal counts a difference of 1e-11 as equal but not 2e-10.
TEST(SimpleFuncs, SafeAndEqual) {
  EXPECT_EQ(Safe(0.0), 1e-10);
  EXPECT_EQ(Safe(-0.0), 1e-10);
  EXPECT_EQ(Safe(-5e-11), -1e-10);
  EXPECT_EQ(Safe(2e-10), 2e-10);
  EXPECT_TRUE(Equal(1.0, 1.0 + 1e-11));
  EXPECT_FALSE(Equal(0.0, 2e-10));
  EXPECT_EQ(SafeSqrt(-4.0), 0.0);
  EXPECT_EQ(SafeSqrt(4.0), 2.0);
  EXPECT_EQ(csqrt2, std::sqrt(2.0));
  EXPECT_EQ(csqrt3, std::sqrt(3.0));
  EXPECT_EQ(csqrt5, std::sqrt(5.0));
  EXPECT_EQ(csqrt7, std::sqrt(7.0));
  EXPECT_EQ(csqrt10, std::sqrt(10.0));
}

// -9223372036854774784 is -2^63 + 1024, the nearest double above the int64 minimum, so it must
// convert exactly. 2.4999999999999996 is the double just below 2.5 and is no tie.
TEST(RoundTiesToEven, HalvesGoToTheEvenNeighbour) {
  const struct {
    double x;
    std::int64_t r;
  } cases[] = {{0.5, 0},
               {1.5, 2},
               {2.5, 2},
               {3.5, 4},
               {-0.5, 0},
               {-1.5, -2},
               {-2.5, -2},
               {20.5, 20},
               {21.5, 22},
               {151.5, 152},
               {2.4999999999999996, 2},
               {-9223372036854774784.0, -9223372036854774784}};
  for (const auto &c : cases) EXPECT_EQ(Round(c.x), c.r) << c.x;
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {std::nan(""), inf, -inf, 9223372036854775808.0, -1e19}) {
    try {
      Round(x);
      ADD_FAILURE() << x << ": no error";
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
  }
  EXPECT_EQ(Round(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
}
