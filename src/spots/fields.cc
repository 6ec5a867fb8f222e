// The general readers of a row's fields: time, frequency and the optional
// integers, with their error texts. They parse by position, never by pattern.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/quote.h"
#include "spots/csv.h"
#include "spots/fields.h"
#include "spots/words.h"

namespace kdv::spots {
namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads `n` decimal digits at `p`; false when one is not a digit.
bool digits(const char* p, int n, int& value) {
  value = 0;
  for (int i = 0; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d > 9) return false;
    value = value * 10 + static_cast<int>(d);
  }
  return true;
}

Result<std::chrono::sys_days> readDate(std::string_view s) {
  // The rows of a day share their date: the last one read is reused.
  DateMemo& memo = tLastDate;
  if (Load64(s.data()) == memo.head && Load16(s.data() + 8) == memo.tail) return memo.day;
  int year, month, day;
  if (!digits(s.data(), 4, year) || s[4] != '-' || !digits(s.data() + 5, 2, month) || s[7] != '-' ||
      !digits(s.data() + 8, 2, day)) {
    return Fail("parsing time " + Quoted(s) + ": not a date of the form YYYY-MM-DD");
  }
  if (month < 1 || month > 12) return Fail("parsing time " + Quoted(s) + ": month out of range");
  std::chrono::year_month_day ymd{std::chrono::year{year},
                                  std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return Fail("parsing time " + Quoted(s) + ": day out of range");
  // A time is a count of nanoseconds in 64 bits: about 1677 to 2262.
  if (year < kFirstYear || year > kLastYear)
    return Fail("parsing time " + Quoted(s) + ": year out of range");
  memo = {Load64(s.data()), Load16(s.data() + 8), std::chrono::sys_days{ymd}};
  return memo.day;
}

}  // namespace

Result<Time> GeneralTime(std::string_view text) {
  const auto invalid = [&] { return Fail("invalid isoformat string: " + Quoted(text)); };
  size_t n = text.size();
  if (n < 10) return invalid();
  Result<std::chrono::sys_days> date = readDate(text.substr(0, 10));
  if (!date) return std::unexpected(std::move(date.error()));
  Time t{*date};
  if (n == 10) return t;
  // The clock starts after one separator character: HH:MM, HH:MM:SS, or
  // HH:MM:SS and one to nine fraction digits.
  if (n != 16 && n != 19 && (n < 21 || n > 29)) return invalid();
  const char* c = text.data() + 11;
  int hour, minute, second = 0, micros = 0;
  if (!digits(c, 2, hour) || c[2] != ':' || !digits(c + 3, 2, minute) || hour > 23 || minute > 59) {
    return invalid();
  }
  if (n >= 19 && (c[5] != ':' || !digits(c + 6, 2, second) || second > 59)) return invalid();
  if (n >= 21) {
    int fraction_digits = static_cast<int>(n) - 20;
    int kept = fraction_digits < 6 ? fraction_digits : 6;
    int rest;
    if (c[8] != '.' || !digits(c + 9, kept, micros) ||
        !digits(c + 9 + kept, fraction_digits - kept, rest)) {
      return invalid();
    }
    for (int i = kept; i < 6; ++i) micros *= 10;
  }
  return t + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second) + std::chrono::microseconds(micros);
}

Result<double> GeneralFloat(std::string_view text) {
  std::string_view s = trimBlanks(text);
  // from_chars takes no plus sign; a sign after it would be a second one.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
    return Fail("invalid number: " + Quoted(text));
  }
  return v;
}

Opt GeneralOpt(std::string_view text) {
  std::string without;
  if (text.find('_') != std::string_view::npos) {
    for (char c : text) {
      if (c != '_') without += c;
    }
    text = without;
  }
  std::string_view s = trimBlanks(text);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return Opt{};
  return Opt{v, true};
}

Result<Time> ParseTime(std::string_view text) {
  if (std::optional<Time> t = PlainTime(text)) return *t;
  return GeneralTime(text);
}

Result<double> ParseFloat(std::string_view text) {
  // The plain form reads past the text's end: a short text is read from a
  // padded copy.
  if (!text.empty() && text.size() <= 16) {
    char padded[16 + kPadding] = {};
    std::memcpy(padded, text.data(), text.size());
    if (std::optional<double> v = PlainDecimal(std::string_view(padded, text.size()))) return *v;
  }
  return GeneralFloat(text);
}

Opt ParseOpt(std::string_view text) {
  if (std::optional<int32_t> v = PlainInt(text)) return Opt{*v, true};
  return GeneralOpt(text);
}

}  // namespace kdv::spots
