// The readers of a row's fields in two forms: the plain shapes every archive
// row has (a clock of HH:MM:SS, a decimal without exponent, a small integer),
// read inline by the row builder, and the general forms for every other text.
// ParseTime, ParseFloat and ParseOpt try the plain form first; a plain form
// gives what the general one gives for every text it takes.
#pragma once

#include <emmintrin.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/time.h"
#include "spots/spot.h"
#include "spots/words.h"

namespace kdv::spots {

[[nodiscard]] Result<Time> GeneralTime(std::string_view text);
[[nodiscard]] Result<double> GeneralFloat(std::string_view text);
Opt GeneralOpt(std::string_view text);

// The date a general read made last on this thread: the rows of a day share
// it, so that a plain read of the day's rows never parses a date.
struct DateMemo {
  uint64_t head;  // the text's first eight bytes
  uint16_t tail;  // its ninth and tenth
  std::chrono::sys_days day;
};
inline thread_local DateMemo tLastDate = {
    WordOf("1970-01-"), static_cast<uint16_t>(WordOf("01")), {}};

// YYYY-MM-DD?HH:MM:SS of the date read last; nullopt for any other text.
inline std::optional<Time> PlainTime(std::string_view s) {
  if (s.size() != 19) return std::nullopt;
  const char* p = s.data();
  const DateMemo& memo = tLastDate;
  if (Load64(p) != memo.head || Load16(p + 8) != memo.tail) return std::nullopt;
  // The clock's eight bytes at once: digits where digits belong, colons
  // between; then the three numbers.
  constexpr uint64_t kDigits = 0xffff00ffff00ffffull, kColons = ~kDigits;
  const uint64_t w = Load64(p + 11);
  if ((w & kColons) != (0x3a3a3a3a3a3a3a3aull & kColons)) return std::nullopt;
  // A digit is 0x30 to 0x39: its high half is 3, and still 3 after adding 6.
  if ((w & kDigits & 0xf0f0f0f0f0f0f0f0ull) != (0x3030303030303030ull & kDigits))
    return std::nullopt;
  if (((w + 0x0606060606060606ull) & kDigits & 0xf0f0f0f0f0f0f0f0ull) !=
      (0x3030303030303030ull & kDigits)) {
    return std::nullopt;
  }
  const uint64_t d = w & kDigits & 0x0f0f0f0f0f0f0f0full;
  const auto at = [&](int byte) { return static_cast<int64_t>((d >> (8 * byte)) & 0xff); };
  const int64_t hour = at(0) * 10 + at(1), minute = at(3) * 10 + at(4), second = at(6) * 10 + at(7);
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return Time{memo.day} + std::chrono::seconds((hour * 60 + minute) * 60 + second);
}

// The number of the `k` (0 to 8) decimal digits at `p`, which are known to be
// digits, in three multiplications: the digits are moved to the word's top
// bytes (the low ones read as leading zeros), then pairs, fours and eights of
// them are joined.
inline uint64_t EightDigits(const char* p, size_t k) {
  if (k == 0) return 0;
  uint64_t w = (Load64(p) & 0x0f0f0f0f0f0f0f0full) << (8 * (8 - k));
  w = (w * 2561) >> 8;
  w = ((w & 0x00ff00ff00ff00ffull) * 6553601) >> 16;
  return ((w & 0x0000ffff0000ffffull) * 42949672960001ull) >> 32;
}

// The number of the `k` (up to 16) decimal digits at `p`.
inline uint64_t Digits(const char* p, size_t k) {
  return k <= 8 ? EightDigits(p, k) : EightDigits(p, k - 8) * 100000000 + EightDigits(p + k - 8, 8);
}

// A plain decimal of at most 15 digits, with at most one point between
// digits: an exact integer divided by an exact power of ten, so one correctly
// rounded division gives what the general reader gives. Nullopt for any other
// text. `s` is followed by at least kPadding readable bytes: its bytes are
// classified sixteen at once, without a branch per byte.
inline std::optional<double> PlainDecimal(std::string_view s) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const size_t n = s.size();
  if (n == 0 || n > 16) return std::nullopt;
  const char* p = s.data();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i in_range = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                         _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const uint32_t all = (uint32_t{1} << n) - 1;
  const uint32_t digits = static_cast<uint32_t>(_mm_movemask_epi8(in_range)) & all;
  const uint32_t point =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) & all;
  if ((digits | point) != all) return std::nullopt;
  if (point == 0)
    return n <= 15 ? std::optional<double>(static_cast<double>(Digits(p, n))) : std::nullopt;
  const auto at = static_cast<size_t>(__builtin_ctz(point));
  // One point, with digits on both sides.
  if ((point & (point - 1)) != 0 || at == 0 || at == n - 1) return std::nullopt;
  const size_t fraction = n - at - 1;
  const uint64_t value =
      Digits(p, at) * static_cast<uint64_t>(kTens[fraction]) + Digits(p + at + 1, fraction);
  return static_cast<double>(value) / kTens[fraction];
}

// Up to nine digits, a minus sign allowed: the common integer field.
inline std::optional<int32_t> PlainInt(std::string_view s) {
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty() || s.size() > 9) return std::nullopt;
  int32_t value = 0;
  for (char c : s) {
    unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
    if (d > 9) return std::nullopt;
    value = value * 10 + static_cast<int32_t>(d);
  }
  return negative ? -value : value;
}

}  // namespace kdv::spots
