/*
 * Formats the numbers, shares and table cells of the section texts and joins their lines; countPct
 * builds on fmtPct, and the number forms go through Sprintf.
 */
#include "quality/texts/text_forms.h"

#include <cstdarg>
#include <cstdio>

#include "pyfmt/pyfmt.h"
#include "report/report.h"

namespace kdv::quality {

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up `args`, so the writing call needs a copy taken before it.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

std::string fmtPct(int64_t part, int64_t whole) {
  return Sprintf("%.1f%%", pyfmt::Pct(static_cast<double>(part), static_cast<double>(whole)));
}

std::string countPct(int64_t n, int64_t whole) {
  return Sprintf("%lld (%s)", static_cast<long long>(n), fmtPct(n, whole).c_str());
}

void addMoreLine(std::vector<std::string>& lines, size_t total) {
  if (total <= kMaxTableRows) return;
  // The leading newline makes the empty line that ends the table; without it Markdown would read
  // this as another row.
  lines.push_back(Sprintf("\n%zu more in the JSON report.", total - kMaxTableRows));
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string shown(std::string_view text) {
  std::string out;
  // Pipes are escaped after Inline, on the text that really goes into the cell.
  for (char c : report::Inline(text)) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string upperFirst(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string ppmText(std::optional<double> ppm) { return ppm ? Sprintf("%+.2f ppm", *ppm) : "n/a"; }

}  // namespace kdv::quality
