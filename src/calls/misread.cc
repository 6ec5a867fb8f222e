// Edit distance and the wording of misread calls; both work on characters
// (code points), not bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "pyfmt/utf8.h"

namespace kdv::calls {
namespace {

// ASCII text holds one character per byte, so EditDistance can compare such calls bytewise and
// skip decoding.
bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Levenshtein over two sequences, keeping two rows of the table.
template <typename Seq>
int levenshtein(const Seq& a, const Seq& b) {
  // Before each pass over i, prev[j] is the distance from the first i - 1 characters of a to the
  // first j of b.
  std::vector<int> prev(b.size() + 1);
  std::vector<int> cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    // The finished row becomes prev, which is why the result is read from there; with an empty a
    // it is still the first row, giving b's length.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) pyfmt::AppendRune(out, c);
  return out;
}

// Anything but 0-9 counts as a letter, even a slash or a dash.
std::string kindWord(char32_t c) { return c >= '0' && c <= '9' ? "digit" : "letter"; }

}  // namespace

int EditDistance(std::string_view a, std::string_view b) {
  // One non-ASCII side is enough to decode both, since the two sequences must count in the same
  // unit.
  if (isAscii(a) && isAscii(b)) return levenshtein(a, b);
  return levenshtein(pyfmt::DecodeAll(a), pyfmt::DecodeAll(b));
}

std::string Misread(std::string_view spotted_text, std::string_view real_text) {
  if (spotted_text.empty() || real_text.empty() || spotted_text == real_text) return {};
  const std::u32string spotted_chars = pyfmt::DecodeAll(spotted_text);
  const std::u32string real_chars = pyfmt::DecodeAll(real_text);
  const std::u32string_view spotted = spotted_chars;
  const std::u32string_view real = real_chars;
  const size_t ns = spotted.size();
  const size_t nr = real.size();

  // Cuts and additions at the ends may be of any length and are tested before the single-character
  // cases. When both ends fit, as with AA for AAA, the final one is reported.
  if (ns < nr && real.starts_with(spotted)) {
    return "Truncated, final " + encode(real.substr(ns)) + " dropped";
  }
  if (ns < nr && real.ends_with(spotted)) {
    return "Truncated, leading " + encode(real.substr(0, nr - ns)) + " dropped";
  }
  if (nr < ns && spotted.starts_with(real)) return "Extra final " + encode(spotted.substr(nr));
  if (nr < ns && spotted.ends_with(real))
    return "Extra leading " + encode(spotted.substr(0, ns - nr));

  size_t i = 0;
  while (i < ns && i < nr && spotted[i] == real[i]) ++i;
  // One changed character: for K1ATC spotted as K1AIC, i stops at 3 and both tails are C, giving
  // "Middle letter, T read as I".
  if (ns == nr && spotted.substr(i + 1) == real.substr(i + 1)) {
    const std::string position = i == 0 ? "First " : i == nr - 1 ? "Last " : "Middle ";
    return position + kindWord(real[i]) + ", " + encode(real.substr(i, 1)) + " read as " +
           encode(spotted.substr(i, 1));
  }
  // K1ABC spotted as K1BC stops at i = 2 with BC left on both sides, so A was dropped. A loss at
  // either end has already returned above.
  if (nr == ns + 1 && spotted.substr(i) == real.substr(i + 1)) {
    return "Middle " + kindWord(real[i]) + " " + encode(real.substr(i, 1)) + " dropped";
  }
  if (ns == nr + 1 && spotted.substr(i + 1) == real.substr(i)) {
    return "Extra middle " + kindWord(spotted[i]) + " " + encode(spotted.substr(i, 1));
  }
  return {};
}

}  // namespace kdv::calls
