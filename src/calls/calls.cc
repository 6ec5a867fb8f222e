#include "calls/calls.h"

#include <cstdint>
#include <functional>
#include <string>

#include "calls/memo.h"
#include "calls/upper.h"
#include "pyfmt/utf8.h"

namespace kdv::calls {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isAlnum(char c) { return isDigit(c) || isUpperLetter(c); }

// One to three letters or digits, a digit, zero to four letters or digits and
// a final letter: ^[A-Z0-9]{1,3}[0-9][A-Z0-9]{0,4}[A-Z]$.
bool callShaped(std::string_view s) {
  const size_t n = s.size();
  if (n < 3 || n > 9 || !isUpperLetter(s.back())) return false;
  for (char c : s) {
    if (!isAlnum(c)) return false;
  }
  // The digit can sit at any position that leaves 1-3 characters before it and
  // 0-4 between it and the final letter.
  const size_t first = n >= 7 ? n - 6 : 1;
  const size_t last = std::min<size_t>(3, n - 2);
  for (size_t p = first; p <= last; ++p) {
    if (isDigit(s[p])) return true;
  }
  return false;
}

// Blanks as Unicode counts them: ASCII white space, NEL, NBSP and the
// separators of the Z categories.
bool isBlank(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty()) {
    const pyfmt::Rune r = pyfmt::DecodeRune(s, 0);
    if (!r.Valid || !isBlank(r.Code)) break;
    s.remove_prefix(r.Len);
  }
  while (!s.empty()) {
    // Step back to the start of the last character.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const pyfmt::Rune r = pyfmt::DecodeRune(s, start);
    if (!r.Valid || start + r.Len != s.size() || !isBlank(r.Code)) break;
    s.remove_suffix(r.Len);
  }
  return s;
}

std::string base(std::string_view call) {
  const std::string upper = Upper(call);
  std::string_view s = trimBlanks(upper);
  // A node suffix: a dash and one or two digits at the very end.
  for (size_t digits = 1; digits <= 2; ++digits) {
    if (s.size() > digits && s[s.size() - digits - 1] == '-') {
      const std::string_view tail = s.substr(s.size() - digits);
      if (isDigit(tail.front()) && isDigit(tail.back())) {
        s.remove_suffix(digits + 1);
        break;
      }
    }
  }
  std::string_view best_shaped;
  std::string_view best_any;
  bool any_piece = false;
  for (size_t start = 0; start <= s.size();) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view piece = s.substr(start, end - start);
    if (!piece.empty()) {
      if (!any_piece || piece.size() > best_any.size()) best_any = piece;
      any_piece = true;
      if (callShaped(piece) && piece.size() > best_shaped.size()) best_shaped = piece;
    }
    start = end + 1;
  }
  if (!any_piece) return std::string(s);
  return std::string(best_shaped.empty() ? best_any : best_shaped);
}

std::string_view near(std::string_view a, std::string_view b) {
  if (a == b) return {};
  const auto chars = [](std::string_view s) {
    size_t n = 0;
    for (size_t pos = 0; pos < s.size(); pos += pyfmt::DecodeRune(s, pos).Len) ++n;
    return n;
  };
  const size_t a_chars = chars(a);
  const size_t b_chars = chars(b);
  if (a_chars > 2 && (b.starts_with(a) || b.ends_with(a))) return kSplit;
  if (b_chars > 2 && a.starts_with(b)) return kMerged;
  const size_t diff = a_chars > b_chars ? a_chars - b_chars : b_chars - a_chars;
  if (diff <= 1 && EditDistance(a, b) == 1) return kEdit;
  return {};
}

size_t hashText(std::string_view s) { return std::hash<std::string_view>{}(s); }

size_t hashPair(std::string_view a, std::string_view b) {
  const size_t ha = hashText(a);
  return hashText(b) ^ (ha * 0x9E3779B97F4A7C15ull + (ha >> 29));
}

// A call and its base; the base is left empty when it equals the call (the
// common case), so that most entries hold one copy of the text.
struct BaseEntry {
  size_t Hash;
  std::string Call;
  bool Same;
  std::string Base;

  std::string_view View() const { return Same ? std::string_view(Call) : std::string_view(Base); }
};

struct NearEntry {
  size_t Hash;
  std::string A;
  std::string B;
  std::string_view Kind;
};

// Built on first use and never destroyed, so that the stored views stay valid
// even for callers running during static destruction.
Memo<BaseEntry>& baseMemo() {
  static auto* memo = new Memo<BaseEntry>;
  return *memo;
}

Memo<NearEntry>& nearMemo() {
  static auto* memo = new Memo<NearEntry>;
  return *memo;
}

}  // namespace

std::string_view Base(std::string_view call) {
  const size_t hash = hashText(call);
  const auto same = [call](const BaseEntry& entry) { return entry.Call == call; };
  Memo<BaseEntry>& memo = baseMemo();
  if (const BaseEntry* hit = memo.Find(hash, same)) return hit->View();
  return memo
      .Insert(hash, same,
              [&] {
                std::string b = base(call);
                const bool unchanged = b == call;
                return BaseEntry{hash, std::string(call), unchanged,
                                 unchanged ? std::string() : std::move(b)};
              })
      .View();
}

std::optional<SpotterID> ParseSpotter(std::string_view id) {
  const std::string upper = Upper(id);
  const std::string_view s = upper;
  size_t call_end = 0;
  while (call_end < s.size() && isAlnum(s[call_end])) ++call_end;
  if (call_end == 0) return std::nullopt;
  SpotterID out;
  out.Call = std::string(s.substr(0, call_end));
  const std::string_view rest = s.substr(call_end);
  const auto allDigits = [](std::string_view t) {
    for (char c : t) {
      if (!isDigit(c)) return false;
    }
    return true;
  };
  if (rest.empty()) {
    out.Form = "bare";
  } else if (rest[0] == '-' && rest.size() >= 2 && rest.size() <= 3 && allDigits(rest.substr(1))) {
    out.Form = "node";
    out.Node = std::string(rest.substr(1));
  } else if (rest[0] == '/' && rest.size() == 2 && allDigits(rest.substr(1))) {
    out.Form = "area";
    out.Area = std::string(rest.substr(1));
  } else {
    return std::nullopt;
  }
  if (!callShaped(out.Call)) return std::nullopt;
  return out;
}

std::string_view Near(std::string_view a, std::string_view b) {
  const size_t hash = hashPair(a, b);
  const auto same = [a, b](const NearEntry& entry) { return entry.A == a && entry.B == b; };
  Memo<NearEntry>& memo = nearMemo();
  if (const NearEntry* hit = memo.Find(hash, same)) return hit->Kind;
  return memo
      .Insert(hash, same,
              [&] { return NearEntry{hash, std::string(a), std::string(b), near(a, b)}; })
      .Kind;
}

}  // namespace kdv::calls
