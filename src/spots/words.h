// Machine words read from text at any alignment, for the scans and hashes
// that look at eight or four bytes of a row or a text at once. Byte i of a
// text is byte i of the word from the low end (x86 is little-endian).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kdv::spots {

inline uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline uint32_t Load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline uint16_t Load16(const char* p) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The word of up to eight bytes of `s`, as a load of them would read it;
// for constants.
constexpr uint64_t WordOf(std::string_view s) {
  uint64_t w = 0;
  for (size_t i = 0; i < s.size() && i < 8; ++i)
    w |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
  return w;
}

// The high and low halves of a * b folded together: the mixing step of the
// text hash.
inline uint64_t Mix(uint64_t a, uint64_t b) {
  // A compiler extension (one multiply instruction), said so for -Wpedantic.
  __extension__ using Wide = unsigned __int128;
  Wide r = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// The words a short text is compared and hashed by: for up to 16 bytes its
// bytes themselves, the first eight in `a` and the rest in `b`, zeros after
// the end, so equal words and sizes mean equal texts. Longer texts fold
// their middle into `a` and are compared in full.
struct Key {
  uint64_t a, b;
};

inline constexpr size_t kWhole =
    16;  // texts up to this long are told apart by their key words alone

// Bytes that can be read past the end of a padded text (see KeyOfPadded).
inline constexpr size_t kPadding = 16;

// The key of a text that is not empty, from loads within its bytes.
[[gnu::always_inline]] inline Key KeyOf(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n > kWhole) {
    constexpr uint64_t k1 = 0xe7037ed1a0b428dbull;
    uint64_t h = 0xa0761d6478bd642full;
    for (size_t at = 0; at + 16 < n; at += 8) h = Mix(h ^ Load64(p + at), k1);
    return {Load64(p + n - 16) ^ h, Load64(p + n - 8)};
  }
  if (n >= 8) return {Load64(p), n == 8 ? 0 : Load64(p + n - 8) >> (8 * (16 - n))};
  if (n >= 4) return {Load32(p) | uint64_t{Load32(p + n - 4)} << (8 * (n - 4)), 0};
  const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  return {byte(0) | byte(n / 2) | byte(n - 1), 0};
}

// The same key for a text followed by at least kPadding readable bytes: two
// loads and two masks, whatever its length, so that the branches of a lookup
// do not depend on the length of a call.
[[gnu::always_inline]] inline Key KeyOfPadded(std::string_view s) {
  static constexpr auto kKeep = [] {
    struct {
      uint64_t a[kWhole + 1], b[kWhole + 1];
    } keep{};
    for (size_t n = 0; n <= kWhole; ++n) {
      keep.a[n] = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
      keep.b[n] = n >= 16 ? ~uint64_t{0} : n <= 8 ? 0 : (uint64_t{1} << (8 * (n - 8))) - 1;
    }
    return keep;
  }();
  const size_t n = s.size();
  if (n > kWhole) [[unlikely]]
    return KeyOf(s);
  // Two 8-byte loads masked to the text's length, not a C string read.
  return {Load64(s.data()) & kKeep.a[n],  // NOLINT(bugprone-suspicious-stringview-data-usage)
          Load64(s.data() + 8) & kKeep.b[n]};
}

// A fast hash for the short texts of spots (calls, bands, modes): a few loads
// and one multiplication, never a byte loop.
[[gnu::always_inline]] inline uint32_t HashOf(Key key, size_t n) {
  constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull;
  return static_cast<uint32_t>(Mix(key.a ^ k1, key.b ^ k0 ^ n));
}

}  // namespace kdv::spots
