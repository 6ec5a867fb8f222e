/*
 * Checks the readers that turn field text into times, decimals, optional integers and text keys.
 * Tables fix the accepted forms, the limits and the exact error texts. A random test then compares
 * three readers on the same text: the Plain form, which may decline, the General form, which
 * settles every text, and the Parse function, which must agree with the General form. PlainDecimal
 * and KeyOfPadded get their text through padded, with varied bytes behind it that must not affect
 * the result.
 */
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "spots/csv.h"
#include "spots/fields.h"
#include "spots/words.h"

namespace kdv::spots {
namespace {

using std::chrono::microseconds;

TEST(ParseTimeTest, ReadsEveryForm) {
  const Time day = FromCivil(2025, 3, 1);
  struct Case {
    std::string text;
    Time want;
  };
  // Date and clock may be joined by T, a blank or an underscore. Digits past the sixth are cut
  // off, not rounded: .1234567 gives 123456 microseconds and .999999999 gives 999999, so a
  // fraction never carries into the next second.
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
      {"1678-01-01", FromCivil(1678, 1, 1)},
      {"2261-12-31 23:59:59.999999999", FromCivil(2261, 12, 31, 23, 59, 59) + microseconds(999999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Time> got = ParseTime(c.text);
    ASSERT_TRUE(got) << got.error().Message;
    EXPECT_EQ(FormatDateTime(*got), FormatDateTime(c.want));
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseTimeTest, RefusesOtherTextsWithTheirMessage) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The first ten bytes are judged as a date before the rest, so "2025-04-31x" is reported for its
  // day and not for the x, and the message quotes only those ten bytes. Shorter texts and faults
  // after the date quote the whole text. Control characters and bytes that are not valid UTF-8 are
  // escaped in the quote, while a valid two-byte letter stays as it is.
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
      // Beyond what a time holds, instead of a time wrapped around.
      {"3026-03-03 12:00:00", R"(parsing time "3026-03-03": year out of range)"},
      {"1677-12-31", R"(parsing time "1677-12-31": year out of range)"},
      {"2262-01-01", R"(parsing time "2262-01-01": year out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Time> got = ParseTime(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message, c.want);
  }
}

TEST(ParseFloatTest, ReadsDecimalNumbersWithBlanksAround) {
  struct Case {
    std::string text;
    double want;
  };
  // The values are compared exactly, so the reader must round as the compiler does for the
  // literal. 12345678901234567 lies above 2^53 (9007199254740992) and has no exact double, so it
  // must come out as the nearest one.
  const Case cases[] = {
      {"14025.5", 14025.5},
      {" 7001.2\t", 7001.2},
      {"+3.5", 3.5},
      {"-1e3", -1000},
      {"1800", 1800},
      {".5", 0.5},
      {"0.1", 0.1},
      {"5.", 5},
      {"0007.125", 7.125},
      {"123456789012345", 123456789012345.0},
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

// The words nan and inf and the text 0x10 are refused although the C library's strtod reads them,
// and 1e999 is an error instead of infinity. The message quotes the text with its blanks.
TEST(ParseFloatTest, RefusesWhatIsNoNumber) {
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
    Opt want;
  };
  // Text that is no integer or does not fit 32 bits gives an unset Opt, with no error. An
  // underscore between digits is skipped, so 1_000 is 1000, but one alone is nothing. The smallest
  // value is written -2147483647 - 1 because 2147483648 does not fit an int.
  const Case cases[] = {
      {"12", {12, true}},
      {" -5 ", {-5, true}},
      {"+7", {7, true}},
      {"1_000", {1000, true}},
      {" 1_2 ", {12, true}},
      {"0", {0, true}},
      {"", {}},
      {" ", {}},
      {"_", {}},
      {"x", {}},
      {"1.5", {}},
      {"3000000000", {}},
      {"--1", {}},
      {"+", {}},
      {"-0", {0, true}},
      {"-", {}},
      {"999999999", {999999999, true}},
      {"-2147483648", {-2147483647 - 1, true}},
      {"2147483648", {}},
      {"1-2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseOpt(c.text), c.want);
  }
}

}  // namespace
}  // namespace kdv::spots

namespace kdv::spots {
namespace {

// Texts near the shapes the readers take: digits, points, signs, blanks,
// underscores, clock separators, exponent letters and a few other bytes,
// some built as times and decimals and then changed in one byte.
class NearShapes {
 public:
  // The seed fixes the generator's numbers, so a failure can be repeated with the same standard
  // library; how a distribution maps them to a range is left to the library.
  explicit NearShapes(uint32_t seed) : rng_(seed) {}

  std::string Next() {
    switch (pick(4)) {
      case 0:
        return loose(pick(25));
      case 1:
        return changed(time());
      case 2:
        return changed(decimal());
      default:
        // Up to eleven sevens cross the 32-bit limit: nine of them fit an int32_t, ten
        // (7777777777) do not.
        return changed(std::string(pick(2) == 0 ? "-" : "") + std::string(1 + pick(11), '7'));
    }
  }

 private:
  // The argument must be at least 1; for 0 the upper bound n - 1 would wrap to the largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  char anyChar() {
    static const std::string kChars = "0123456789.-+ _:Te\t\xc3\xff/x,";
    return pick(6) == 0 ? static_cast<char>(pick(256)) : kChars[pick(kChars.size())];
  }

  std::string loose(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += anyChar();
    return s;
  }

  std::string digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  }

  std::string time() {
    static const std::string kDates[] = {"2026-03-03", "2026-03-04", "2024-02-29", "1970-01-01",
                                         "2025-02-29"};
    // Mostly one day, as in a day file; numbers around the limits of a clock.
    std::string s = kDates[pick(4) == 0 ? pick(5) : 0];
    if (pick(8) == 0) return s;
    // Adding 100 and dropping the first digit keeps a leading zero: 7 gives 107 and then "07".
    // This holds for limits up to 100.
    const auto two = [&](size_t below) { return std::to_string(100 + pick(below)).substr(1); };
    s += pick(3) == 0 ? 'T' : ' ';
    s += two(26) + ":" + two(62);
    if (pick(6) != 0) s += ":" + two(62);
    // The fraction can follow the minutes directly when no seconds were added, and can have ten
    // digits, one more than the readers accept.
    if (pick(6) == 0) s += "." + digits(1 + pick(10));
    return s;
  }

  std::string decimal() {
    // Either side of the point may be empty, so "", ".", "5." and ".5" can all occur.
    std::string s = digits(pick(12));
    if (pick(4) != 0) s += "." + digits(pick(9));
    return s;
  }

  // `s`, or `s` with one byte replaced, inserted or removed.
  std::string changed(std::string s) {
    // The position may be one past the last byte. Inserting there appends, but there is no byte to
    // replace or erase, hence the checks in those two cases.
    const size_t at = pick(s.size() + 1);
    switch (pick(5)) {
      case 0:
        if (at < s.size()) s[at] = anyChar();
        break;
      case 1:
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), anyChar());
        break;
      case 2:
        if (at < s.size()) s.erase(at, 1);
        break;
      default:
        break;
    }
    return s;
  }

  std::mt19937 rng_;
};

// `s` copied with kPadding bytes of `fill` after it, as the plain forms read it.
std::string_view padded(const std::string& s, char fill, std::string& buffer) {
  // The returned view covers only s, with the fill just beyond its end. It points into the
  // caller's buffer, so it is valid only until that buffer is next changed.
  buffer = s + std::string(kPadding, fill);
  return std::string_view(buffer.data(), s.size());
}

// The plain forms read the usual shapes inline and the Parse functions fall
// back to the general forms: for every text, the same value or the same
// error as the general form alone, whatever the bytes after the text.
TEST(FieldReadersTest, PlainAndGeneralFormsAgreeOnEveryText) {
  NearShapes texts(20260303);
  size_t plain_times = 0, plain_numbers = 0, plain_ints = 0;
  std::string buffer;
  for (int i = 0; i < 200000; ++i) {
    const std::string text = texts.Next();
    SCOPED_TRACE(text);
    const Result<Time> time = ParseTime(text), general_time = GeneralTime(text);
    ASSERT_EQ(time.has_value(), general_time.has_value());
    if (time) {
      ASSERT_EQ(*time, *general_time);
    } else {
      ASSERT_EQ(time.error().Message, general_time.error().Message);
    }
    // The check runs one way: a Plain form may decline text that the General form reads, but what
    // it accepts must be right.
    if (std::optional<Time> plain = PlainTime(text)) {
      ++plain_times;
      ASSERT_TRUE(general_time);
      ASSERT_EQ(*plain, *general_time);
    }

    const Result<double> number = ParseFloat(text), general_number = GeneralFloat(text);
    ASSERT_EQ(number.has_value(), general_number.has_value());
    if (number) {
      ASSERT_EQ(*number, *general_number);
    } else {
      ASSERT_EQ(number.error().Message, general_number.error().Message);
    }
    // A reader that took in bytes past the end would see a longer number with '5' and another
    // point with '.'. A text accepted under each fill counts three times in plain_numbers.
    for (char fill : {'\0', '5', '.'}) {
      if (std::optional<double> plain = PlainDecimal(padded(text, fill, buffer))) {
        ++plain_numbers;
        ASSERT_TRUE(general_number);
        ASSERT_EQ(*plain, *general_number);
      }
    }

    const Opt opt = ParseOpt(text), general_opt = GeneralOpt(text);
    ASSERT_EQ(opt, general_opt);
    if (std::optional<int32_t> plain = PlainInt(text)) {
      ++plain_ints;
      ASSERT_EQ((Opt{*plain, true}), general_opt);
    }
  }
  // The texts reach the plain forms often, not only their refusals.
  EXPECT_GT(plain_times, 5000u);
  EXPECT_GT(plain_numbers, 20000u);
  EXPECT_GT(plain_ints, 5000u);
}

TEST(FieldReadersTest, PlainDecimalsOfEveryDigitCount) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // The Plain form takes at most 15 digits in 16 bytes. "1234567.12345678" is exactly that,
  // "12345678.12345678" has 17 bytes, and "1234567890123456" has 16 digits. Fifteen digits stay
  // below 2^53, so the digits without their point fit a double exactly. A point needs a digit on
  // both sides.
  const Case cases[] = {
      {"7", 7},
      {"28060.3", 28060.3},
      {"12345678", 12345678},
      {"123456789", 123456789},
      {"123456789012345", 123456789012345.0},
      {"1234567890123456", std::nullopt},  // 16 digits: the general reader's
      {"12345678.12345678", std::nullopt},  // 17 bytes
      {"1234567.12345678", 1234567.12345678},
      {"12345678.1234567", 12345678.1234567},
      {"0.000000000000001", std::nullopt},
      {"0.00000000000001", 0.00000000000001},
      {"00000000000000.5", 0.5},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3", std::nullopt},
      {"-1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
  };
  std::string buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PlainDecimal(padded(c.text, '9', buffer)), c.want);
  }
}

TEST(TextKeyTest, PaddedKeysEqualTheKeysOfTheBytesAlone) {
  std::mt19937 rng(7);
  std::string buffer;
  for (size_t n = 1; n <= 40; ++n) {
    for (int i = 0; i < 200; ++i) {
      std::string text;
      for (size_t k = 0; k < n; ++k) text += static_cast<char>(rng());
      SCOPED_TRACE(::testing::Message() << "length " << n);
      const Key want = KeyOf(text);
      // The fill byte is random as well, so a key that took in any padding would differ from KeyOf
      // on the bare text.
      const Key got = KeyOfPadded(padded(text, static_cast<char>(rng()), buffer));
      ASSERT_EQ(got.a, want.a);
      ASSERT_EQ(got.b, want.b);
    }
  }
}

}  // namespace
}  // namespace kdv::spots
