/*
 * Pins the printed and rounded forms of numbers with fixed tables, chosen around the points where
 * a form or a rounding changes. The tests share nothing but the two constants below, so they can
 * run in any order. Table rows are checked with EXPECT rather than ASSERT, so one bad row doesn't
 * hide the rows after it. The expected texts follow Python's repr, round and '%g', so a change
 * here means output that no longer matches Python.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "pyfmt/pyfmt.h"

namespace kdv::pyfmt {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal to itself, so tests can compare its printed text or an integer result, but
// a NaN result needs std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixed notation holds from 1e-4 up to, but not including, 1e16; outside that range the exponent
// has at least two digits. 9999999999999998 is the last double below 1e16, so it sits right at the
// switch. A whole number keeps ".0", and NaN prints without a sign.
TEST(ReprTest, Forms) {
  struct Case {
    double x;
    std::string want;
  };
  const Case cases[] = {
      {0, "0.0"},
      {-0.0, "-0.0"},
      {100, "100.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {1e15, "1000000000000000.0"},
      {9999999999999998, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345e22, "1.2345e+22"},
      {-2.5e-7, "-2.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "nan"},
      {-kNaN, "nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Repr(c.x), c.want);
  }
}

// Integer texts and float texts take different forms: "-0" becomes "0", but "-0.0" keeps its sign.
// A float too large for a double stays as written, one too small becomes a signed zero, and text
// that isn't a number comes back unchanged.
TEST(PyNumberTest, Forms) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"42", "42"},
      {"-17", "-17"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"12345678901234567890", "12345678901234567890"},
      {"1.0", "1.0"},
      {"1.50", "1.5"},
      {"1e2", "100.0"},
      {"2E-7", "2e-07"},
      {"-0.0", "-0.0"},
      {"1E400", "1E400"},
      {"-1E400", "-1E400"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.000000e999", "0.0"},
      {"2.5e-324", "5e-324"},
      {"14025.5", "14025.5"},
      {"", ""},
      {"abc", "abc"},
      {"1.5x", "1.5x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pyNumber(c.text), c.want);
  }
}

// 4503599627370497 is 2^52 + 1, where doubles are 1 apart: adding 0.5 and taking the floor would
// give ...498. NaN maps to 0 and the infinities to the ends of int64_t.
TEST(RoundTest, HalvesToEven) {
  struct Case {
    double x;
    int64_t want;
  };
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {0.49, 0},
      {0.51, 1},
      {-0.51, -1},
      {7, 7},
      {-7.2, -7},
      {1e18, 1000000000000000000},
      {4503599627370497.0, 4503599627370497},
      {kNaN, 0},
      {kInf, std::numeric_limits<int64_t>::max()},
      {-kInf, std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(Round(c.x), c.want);
  }
}

TEST(RoundToTest, Decimals) {
  struct Case {
    double x;
    int digits;
    double want;
  };
  const Case cases[] = {
      {2.675, 2, 2.67},  // 2.675 is a little below the half in binary
      {0.125, 2, 0.12},  // an exact half goes to even
      {0.375, 2, 0.38}, {1.005, 2, 1.0},   {-1.25, 1, -1.2},  {12.3456, 0, 12}, {0.5, 0, 0},
      {1.5, 0, 2},      {1e300, 2, 1e300}, {-0.001, 2, -0.0}, {kInf, 2, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const double got = RoundTo(c.x, c.digits);
    EXPECT_EQ(got, c.want);
    // -0.0 == 0.0 is true, so the comparison above can't see a lost sign. Rounding -0.001 to two
    // digits must give -0.0.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want));
  }
  EXPECT_TRUE(std::isnan(RoundTo(kNaN, 1)));
}

// Rounding comes before the choice of notation: 999999.5 rounds to 1000000, which has seven
// digits, so it prints as 1e+06. 123456.5 is an exact half and goes to the even 123456.
TEST(GTest, SixSignificantDigits) {
  struct Case {
    double x;
    std::string want;
  };
  const Case cases[] = {
      {5, "5"},           {0.15, "0.15"},           {100000, "100000"},
      {1e6, "1e+06"},     {1234567, "1.23457e+06"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {-2.5, "-2.5"},           {0, "0"},
      {-0.0, "-0"},       {123456.5, "123456"},     {999999.5, "1e+06"},
      {kInf, "inf"},      {-kInf, "-inf"},          {kNaN, "nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(G(c.x), c.want);
  }
}

// A zero total gives 0 whatever n is, so an empty group never prints as inf or nan.
TEST(PctTest, Shares) {
  struct Case {
    double n;
    double total;
    double want;
  };
  const Case cases[] = {{1, 4, 25}, {0, 0, 0}, {5, 0, 0}, {3, 3, 100}, {1, 3, 100.0 / 3}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Pct(c.n, c.total), c.want);
  }
}

// The ending depends on being exactly 1, so -1 takes the "s" as 0 does.
TEST(PluralTest, Endings) {
  EXPECT_EQ(Plural(1), "");
  EXPECT_EQ(Plural(0), "s");
  EXPECT_EQ(Plural(2), "s");
  EXPECT_EQ(Plural(-1), "s");
}

}  // namespace
}  // namespace kdv::pyfmt
