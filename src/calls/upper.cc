/*
 * Builds the upper-case text in one forward pass. Pure ASCII takes a byte loop; other text is
 * decoded rune by rune, and each rune is shifted by 32, replaced from a sorted table or copied as
 * its original bytes.
 */
#include "calls/upper.h"

#include <algorithm>
#include <iterator>

#include "pyfmt/utf8.h"

namespace kdv::calls {
namespace {

struct UpperEntry {
  char32_t From;
  char32_t To[3];  // unused places are 0
};

// Sorted by From; only characters above ASCII, which take the slow path.
constexpr UpperEntry kUpperTable[] = {
#include "calls/upper_table.inc"
};

bool isAscii(std::string_view text) {
  // Without the cast, a signed char of 0x80 or more would be negative and pass as ASCII.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string Upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (isAscii(text)) {
    for (char c : text) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    return out;
  }
  for (size_t pos = 0; pos < text.size();) {
    const pyfmt::Rune r = pyfmt::DecodeRune(text, pos);
    if (!r.Valid) {
      out.push_back(text[pos]);
    } else if (r.Code >= 'a' && r.Code <= 'z') {
      out.push_back(static_cast<char>(r.Code - 32));
    } else if (r.Code < 0x80) {
      out.push_back(static_cast<char>(r.Code));
    } else {
      // The binary search stops at the first row not below the code, which may belong to a larger
      // character, hence the equality test after it.
      const auto* it =
          std::lower_bound(std::begin(kUpperTable), std::end(kUpperTable), r.Code,
                           [](const UpperEntry& e, char32_t code) { return e.From < code; });
      if (it != std::end(kUpperTable) && it->From == r.Code) {
        for (char32_t to : it->To) {
          if (to != 0) pyfmt::AppendRune(out, to);
        }
      } else {
        out.append(text.substr(pos, r.Len));
      }
    }
    pos += r.Len;
  }
  return out;
}

}  // namespace kdv::calls
