// UTF-8 decoding and encoding of single code points, for the functions that
// count, compare or escape text by character rather than by byte.
#pragma once

#include <string>
#include <string_view>

namespace kdv::pyfmt {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded character: its code point and how many bytes it took. A byte that
// starts no valid sequence (overlong, surrogate, beyond U+10FFFF, cut short)
// decodes alone as U+FFFD with `valid` false.
struct Rune {
  char32_t Code;
  int Len;
  bool Valid;
};

// The character that starts at byte `pos` of `s` (pos < s.size()).
inline Rune DecodeRune(std::string_view s, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  int len;
  char32_t code;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  if (pos + len > s.size()) return {kReplacement, 1, false};
  for (int i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {kReplacement, 1, false};
  }
  return {code, len, true};
}

// The characters of `s`, invalid bytes as U+FFFD.
inline std::u32string DecodeAll(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const Rune r = DecodeRune(s, pos);
    out.push_back(r.Code);
    pos += r.Len;
  }
  return out;
}

// Appends the UTF-8 bytes of `code` (a valid scalar value) to `out`.
inline void AppendRune(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace kdv::pyfmt
