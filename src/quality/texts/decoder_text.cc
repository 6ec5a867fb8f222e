#include "quality/texts/decoder_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "calls/upper.h"
#include "pyfmt/utf8.h"
#include "quality/engine/own.h"
#include "quality/engine/score.h"
#include "quality/runs/log_compare.h"

namespace kdv::quality {
namespace {

constexpr auto kNearSeconds = std::chrono::seconds(120);
constexpr double kNearKhz = 0.5;
constexpr size_t kMaxChars = 70;

// The first `n` characters of UTF-8 `text` (an invalid byte counts as one).
std::string_view firstChars(std::string_view text, size_t n, bool& cut) {
  size_t pos = 0;
  for (size_t count = 0; pos < text.size(); ++count) {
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

}  // namespace

std::string decoderText(std::span<const DecoderLine> lines, const Row& row) {
  const std::optional<Time> at = ReadRowTime(row.T);
  if (!at) return "";
  const Time t = *at;
  const DecoderLine* best = nullptr;
  Duration best_gap{};
  for (const DecoderLine& line : lines) {
    const Duration gap = line.T > t ? line.T - t : t - line.T;
    if (gap > kNearSeconds || (best != nullptr && gap >= best_gap)) continue;
    if (std::fabs(line.Khz - row.Khz) > kNearKhz || !hasWord(line.Text, row.Call)) continue;
    best = &line;
    best_gap = gap;
  }
  if (best == nullptr) return "";
  bool cut = false;
  std::string text(firstChars(best->Text, kMaxChars, cut));
  if (cut) text += "...";
  return cellSafe(trimBlanks(text));
}

}  // namespace kdv::quality
