// Number forms. Everything goes through std::to_chars and std::from_chars:
// they are exact (shortest round-trip digits, correct rounding) and, unlike
// printf and strtod, never follow the process locale, which a desktop toolkit
// may have set to one with a decimal comma.
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "pyfmt/pyfmt.h"

namespace kdv::pyfmt {
namespace {

// The decimal magnitude of a number text that from_chars found out of range:
// above 0 it overflowed, else it underflowed.
int magnitude(std::string_view text) {
  const size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    // Saturate: only the sign of the total matters here.
    for (char c : digits) {
      if (exponent < 100000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  const size_t point = mantissa.find('.');
  const size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
  const size_t first = mantissa.find_first_of("123456789");
  // The place of the leading significant digit, counted like an exponent.
  const int lead =
      first < int_end ? static_cast<int>(int_end - first) - 1 : -static_cast<int>(first - int_end);
  return exponent + lead;
}

}  // namespace

Decimal Shortest(double x) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  assert(ec == std::errc() && std::isfinite(x));
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  Decimal out;
  if (text.front() == '-') {
    out.Negative = true;
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.Digits.push_back(c);
  }
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.Exponent);
  return out;
}

std::string Repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buffer[400];
  const Decimal d = Shortest(x);
  const bool scientific = x != 0 && (d.Exponent < -4 || d.Exponent >= 16);
  const auto format = scientific ? std::chars_format::scientific : std::chars_format::fixed;
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, format);
  std::string out(buffer, end);
  if (!scientific && out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string pyNumber(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || ptr != last) return std::string(text);
    return std::to_string(n);
  }
  double x = 0;
  const auto [ptr, ec] = std::from_chars(first, last, x);
  if (ptr != last || text.empty()) return std::string(text);
  if (ec == std::errc::result_out_of_range) {
    // Too small to tell from zero reads as a zero of its sign; too large
    // cannot be read.
    if (magnitude(text) > 0) return std::string(text);
    return text.front() == '-' ? "-0.0" : "0.0";
  }
  if (ec != std::errc()) return std::string(text);
  return Repr(x);
}

double RoundTo(double x, int digits) {
  assert(digits >= 0);
  if (!std::isfinite(x)) return x;
  // Up to 309 integer digits, the point, the sign and the decimals.
  std::string buffer(320 + static_cast<size_t>(digits), '\0');
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                       std::chars_format::fixed, digits);
  double out = x;
  std::from_chars(buffer.data(), end, out);
  return out;
}

int64_t Round(double x) {
  if (std::isnan(x)) return 0;
  const double lower = std::floor(x);
  const double diff = x - lower;
  double r = lower;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2) != 0)) r = lower + 1;
  // 2^63 is the first double beyond int64.
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string G(double x) {
  if (std::isnan(x)) return "nan";
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 6);
  return std::string(buffer, end);
}

double Pct(double n, double total) { return total == 0 ? 0 : 100 * n / total; }

std::string Plural(int64_t n) { return n == 1 ? "" : "s"; }

}  // namespace kdv::pyfmt
