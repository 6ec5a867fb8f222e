/*
 * Finds, for one spot row, the raw decoder line nearest in time that also fits in frequency and
 * holds the call, and turns it into text for a Markdown table cell. decoderText drives the rest:
 * it reads the row's time, scans the lines, tests candidates with hasWord, then cuts, trims and
 * escapes the winner. Nothing is kept between calls.
 */
#include "quality/texts/decoder_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "calls/upper.h"
#include "pyfmt/utf8.h"
#include "quality/engine/score.h"

namespace kdv::quality {
namespace {

constexpr auto kNearSeconds = std::chrono::seconds(120);
constexpr double kNearKhz = 0.5;
constexpr size_t kMaxChars = 70;

bool callChar(char c) { return c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// pos + len must lie within text; readRowTime ensures it by checking the size first. The digit
// test is needed because from_chars alone would accept a leading minus sign.
bool readInt(std::string_view text, size_t pos, size_t len, int& out) {
  for (size_t i = pos; i < pos + len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return std::from_chars(text.data() + pos, text.data() + pos + len, out).ec == std::errc();
}

// The first `n` characters of UTF-8 `text` (an invalid byte counts as one).
std::string_view firstChars(std::string_view text, size_t n, bool& cut) {
  size_t pos = 0;
  for (size_t count = 0; pos < text.size(); ++count) {
    // Tested only while text remains, so a text of exactly n characters comes back whole with cut
    // false.
    if (count == n) {
      cut = true;
      return text.substr(0, pos);
    }
    pos += pyfmt::DecodeRune(text, pos).Len;
  }
  cut = false;
  return text;
}

std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Characters that would break the table or turn into Markdown markup.
std::string cellSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '|':
        out += '/';
        break;
      case '`':
        out += '\'';
        break;
      case '*':
        out += "\\*";
        break;
      case '_':
        out += "\\_";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A row's time, YYYY-MM-DD HH:MM:SSZ, read back; false for any other form.
bool readRowTime(std::string_view text, Time& t) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  int year, month, day, hour, minute, second;
  if (!readInt(text, 0, 4, year) || !readInt(text, 5, 2, month) || !readInt(text, 8, 2, day) ||
      !readInt(text, 11, 2, hour) || !readInt(text, 14, 2, minute) ||
      !readInt(text, 17, 2, second)) {
    return false;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return false;
  t = FromCivil(year, month, day, hour, minute, second);
  return true;
}

}  // namespace

bool hasWord(std::string_view text, std::string_view word) {
  const std::string upper = calls::Upper(text);
  // Only text is upper-cased, so word must be upper case already. A failed hit moves on by one
  // character: for K1AB, "K1ABC K1AB" fails at 0 because C follows, then matches at 6.
  for (size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !callChar(upper[at - 1])) && (end == upper.size() || !callChar(upper[end]))) {
      return true;
    }
  }
  return false;
}

std::string decoderText(std::span<const DecoderLine> lines, const Row& row) {
  Time t;
  if (!readRowTime(row.T, t)) return "";
  const DecoderLine* best = nullptr;
  Duration best_gap{};
  for (const DecoderLine& line : lines) {
    const Duration gap = line.T > t ? line.T - t : t - line.T;
    // An equal gap is skipped, so the earlier line in the list wins a tie: of gaps 30, 10 and 10 s
    // the second line stays.
    if (gap > kNearSeconds || (best != nullptr && gap >= best_gap)) continue;
    if (std::fabs(line.Khz - row.Khz) > kNearKhz || !hasWord(line.Text, row.Call)) continue;
    best = &line;
    best_gap = gap;
  }
  if (best == nullptr) return "";
  bool cut = false;
  std::string text(firstChars(best->Text, kMaxChars, cut));
  if (cut) text += "...";
  // Escaping comes after the cut, so the limit counts characters as read and no escape such as
  // &lt; is split.
  return cellSafe(trimBlanks(text));
}

}  // namespace kdv::quality
