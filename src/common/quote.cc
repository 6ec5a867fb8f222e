/*
 * Turns arbitrary bytes into visible text. Both walkers, shown and Quoted, go byte by byte, share
 * the short escapes and the UTF-8 check, and copy a multi-byte sequence whole. They differ in
 * stray bytes, which become U+FFFD in one and \xNN in the other, and in quotes and backslashes,
 * which only Quoted escapes.
 */
#include "common/quote.h"

#include <cstdio>

namespace kdv {
namespace {

// The escape letter of a control with a short escape, else 0.
char shortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// The length of the UTF-8 sequence `text` starts at `at`; 0 for a stray byte.
size_t sequenceLength(std::string_view text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  // 0xc0 and 0xc1 could only begin overlong forms, and bytes above 0xf4 would pass U+10FFFF;
  // continuation bytes cannot start a sequence either.
  const size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                     : c >= 0xe0 && c <= 0xef ? 3
                     : c >= 0xf0 && c <= 0xf4 ? 4
                                              : 0;
  // A sequence cut off by the end of the text counts as stray; this test also keeps the loop below
  // within bounds.
  if (len == 0 || at + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return 0;
  }
  return len;
}

// Shown and ShownLines: controls escaped, stray bytes as U+FFFD.
std::string shown(std::string_view text, bool lines) {
  std::string out;
  out.reserve(text.size());
  char hex[8];
  for (size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    // Quotes and backslashes leave here as printable characters, so their entries in shortEscape
    // are never reached from this function.
    if ((c >= 0x20 && c < 0x7f) || (lines && (c == '\n' || c == '\t'))) {
      out += static_cast<char>(c);
      continue;
    }
    if (c < 0x80) {
      if (const char letter = shortEscape(c); letter != 0) {
        out += '\\';
        out += letter;
      } else {
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      }
      continue;
    }
    const size_t len = sequenceLength(text, at);
    // Only this one byte is used up. The next is judged afresh, so two stray bytes give two
    // replacement characters.
    if (len == 0) {
      out += "\xef\xbf\xbd";  // U+FFFD
      continue;
    }
    if (c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[at + 1]));
      out += hex;
    } else {
      out.append(text.substr(at, len));
    }
    // The loop's own ++at adds the last step.
    at += len - 1;
  }
  return out;
}

}  // namespace

std::string Shown(std::string_view text) { return shown(text, false); }

std::string ShownLines(std::string_view text) { return shown(text, true); }

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  char hex[8];
  for (size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    // Comes before the printable test, which would otherwise let a quote or backslash through
    // unescaped.
    if (const char letter = shortEscape(c); letter != 0) {
      out += '\\';
      out += letter;
      continue;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      continue;
    }
    // Length 0 covers both remaining ASCII controls and stray bytes, so 0x1b and a lone 0xff take
    // the same path, as \x1b and \xff.
    const size_t len = c < 0x80 ? 0 : sequenceLength(text, at);
    if (len == 0) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      continue;
    }
    if (c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[at + 1]));
      out += hex;
    } else {
      out.append(text.substr(at, len));
    }
    at += len - 1;
  }
  out += '"';
  return out;
}

}  // namespace kdv
