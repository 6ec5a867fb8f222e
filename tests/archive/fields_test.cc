/*
 * Checks three parsers that turn text into values: a time, a floating-point number and an optional
 * integer. The first two return a Result whose error message quotes the text that was refused,
 * while ParseOpt reports no error and gives an empty Opt for what it cannot read. Tables of texts
 * cover the accepted forms, the limits and the near misses.
 */
#include <string>

#include <gtest/gtest.h>

#include "archive/archive.h"

namespace kdv::archive {
namespace {

using std::chrono::microseconds;

TEST(ParseTimeTest, ReadsEveryForm) {
  const Time day = FromCivil(2025, 3, 1);
  struct Case {
    std::string text;
    Time want;
  };
  // Date and time may be separated by T, a blank or an underscore. A fraction may have up to nine
  // digits and is cut to microseconds, not rounded: .1 gives 100000, .1234567 gives 123456, and
  // .999999999 gives 999999 instead of moving on to the next second.
  const Case cases[] = {
      {"2025-03-01", day},
      {"2025-03-01T12:34", FromCivil(2025, 3, 1, 12, 34)},
      {"2025-03-01 12:34", FromCivil(2025, 3, 1, 12, 34)},
      {"2025-03-01 12:34:56", FromCivil(2025, 3, 1, 12, 34, 56)},
      {"2025-03-01_23:59:59", FromCivil(2025, 3, 1, 23, 59, 59)},
      {"2025-03-01 12:34:56.1", FromCivil(2025, 3, 1, 12, 34, 56) + microseconds(100000)},
      {"2025-03-01 12:34:56.1234567", FromCivil(2025, 3, 1, 12, 34, 56) + microseconds(123456)},
      {"2025-03-01T00:00:00.999999999", day + microseconds(999999)},
      {"2024-02-29", FromCivil(2024, 2, 29)},
      {"1970-01-01 00:00:01", FromCivil(1970, 1, 1, 0, 0, 1)},
      {"2024-02-29 01:02:03", FromCivil(2024, 2, 29, 1, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Time> got = ParseTime(c.text);
    ASSERT_TRUE(got) << got.error().Message;
    // Compared as text first, so that a mismatch shows readable times; the next line compares the
    // values themselves.
    EXPECT_EQ(FormatDateTime(*got), FormatDateTime(c.want));
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseTimeTest, RefusesOtherTextsWithTheirMessage) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The first ten characters are judged as the date before the rest. If they fail, the message
  // quotes just those ten: "2025-04-31x" is reported as "2025-04-31", day out of range. A text
  // shorter than ten characters, or one with a good date and a bad rest, is quoted whole as an
  // invalid isoformat string.
  const Case cases[] = {
      {"", R"(invalid isoformat string: "")"},
      {"2025-03-0", R"(invalid isoformat string: "2025-03-0")"},
      {"2025-03-01 ", R"(invalid isoformat string: "2025-03-01 ")"},
      {"2025-03-01 1", R"(invalid isoformat string: "2025-03-01 1")"},
      {"2025-03-01 12:3", R"(invalid isoformat string: "2025-03-01 12:3")"},
      {"2025-03-01 12:34:5", R"(invalid isoformat string: "2025-03-01 12:34:5")"},
      {"2025-03-01 12:34:56.", R"(invalid isoformat string: "2025-03-01 12:34:56.")"},
      {"2025-03-01 12:34:56.1234567890",
       R"(invalid isoformat string: "2025-03-01 12:34:56.1234567890")"},
      {"2025-03-01 24:00", R"(invalid isoformat string: "2025-03-01 24:00")"},
      {"2025-03-01 12:60", R"(invalid isoformat string: "2025-03-01 12:60")"},
      {"2025-03-01 12:34:60", R"(invalid isoformat string: "2025-03-01 12:34:60")"},
      {"2025-03-01 12-34", R"(invalid isoformat string: "2025-03-01 12-34")"},
      {"2025-03-01 12:34:56,5", R"(invalid isoformat string: "2025-03-01 12:34:56,5")"},
      {"2025-03-01\t\"x\"\x01", R"(invalid isoformat string: "2025-03-01\t\"x\"\x01")"},
      {"2025-03-01 \xc3\xa9", "invalid isoformat string: \"2025-03-01 \xc3\xa9\""},
      {"2025-03-01 \xff", R"(invalid isoformat string: "2025-03-01 \xff")"},
      {"2025-13-01", R"(parsing time "2025-13-01": month out of range)"},
      {"2025-02-29 10:00", R"(parsing time "2025-02-29": day out of range)"},
      {"2025-04-31x", R"(parsing time "2025-04-31": day out of range)"},
      {"2025/03/01 12:00", R"(parsing time "2025/03/01": not a date of the form YYYY-MM-DD)"},
      {"20x5-03-01", R"(parsing time "20x5-03-01": not a date of the form YYYY-MM-DD)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Time> got = ParseTime(c.text);
    ASSERT_FALSE(got);
    // Quotes, control characters and bytes that are not valid UTF-8 appear escaped in the message,
    // so the raw strings above hold a real backslash. The two bytes of a valid é pass through
    // unchanged.
    EXPECT_EQ(got.error().Message, c.want);
  }
}

TEST(ParseFloatTest, ReadsDecimalNumbersWithBlanksAround) {
  struct Case {
    std::string text;
    double want;
  };
  // The values are compared exactly, so the parser has to round as the compiler does for the same
  // literal. 12345678901234567 lies above 2^53, where doubles are 2 apart, and both must arrive at
  // 12345678901234568.
  const Case cases[] = {
      {"14025.5", 14025.5}, {" 7001.2\t", 7001.2}, {"+3.5", 3.5}, {"-1e3", -1000},
      {"1800", 1800},       {".5", 0.5},
      {"0.1", 0.1},         {"5.", 5},
      {"0007.125", 7.125},  {"123456789012345", 123456789012345.0},
      {"99999999999999.9", 99999999999999.9},
      {"1234567890.123456", 1234567890.123456},
      {"12345678901234567", 12345678901234567.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<double> got = ParseFloat(c.text);
    ASSERT_TRUE(got) << got.error().Message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseFloatTest, RefusesWhatIsNoNumber) {
  // The whole text has to be one finite decimal number. strtod alone would be too generous: it
  // takes nan, inf and 0x10, turns 1e999 into infinity, and stops quietly at the second point of
  // "1.2.3".
  for (std::string text : {"", "  ", "abc", "1.2.3", "14,025", "++1", "+-1", "1 2", "nan", "inf",
                           "1e999", "0x10", ".", "-", "1.2."}) {
    SCOPED_TRACE(text);
    Result<double> got = ParseFloat(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message, "invalid number: \"" + text + "\"");
  }
}

TEST(ParseOptTest, ReadsSignedIntegersOrNothing) {
  struct Case {
    std::string text;
    // The flag tells a zero that was read from no number at all: "0" and "-0" give {0, true}, "x"
    // gives {}.
    Opt want;
  };
  // Underscores between digits are skipped, so "1_000" is 1000, but "_" alone has no digit and
  // gives nothing. The range is that of a 32-bit int, and 2147483648 gives an empty Opt instead of
  // wrapping round. The lowest value is written as -2147483647 - 1 because 2147483648 is no int
  // literal, even with a minus in front.
  const Case cases[] = {
      {"12", {12, true}},        {" -5 ", {-5, true}},  {"+7", {7, true}},
      {"1_000", {1000, true}},   {" 1_2 ", {12, true}}, {"0", {0, true}},
      {"", {}},                  {" ", {}},             {"_", {}},
      {"x", {}},                 {"1.5", {}},           {"3000000000", {}},
      {"--1", {}},               {"+", {}},
      {"-0", {0, true}},         {"-", {}},             {"999999999", {999999999, true}},
      {"-2147483648", {-2147483647 - 1, true}},         {"2147483648", {}},
      {"1-2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseOpt(c.text), c.want);
  }
}

}  // namespace
}  // namespace kdv::archive
