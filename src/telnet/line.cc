// Feed lines to day file rows, and the operator's call sign.
#include <re2/re2.h>

#include <string>
#include <string_view>

#include "calls/upper.h"
#include "paths/paths.h"
#include "spots/csv.h"
#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

struct Band {
  std::string_view name;
  double from;
  double to;
};

// The ranges are in kHz and do not overlap, so a frequency has at most one band whatever the order
// here.
constexpr Band kBands[] = {
    {"160m", 1800, 2000},  {"80m", 3500, 4000},   {"60m", 5250, 5450},   {"40m", 7000, 7300},
    {"30m", 10100, 10150}, {"20m", 14000, 14350}, {"17m", 18068, 18168}, {"15m", 21000, 21450},
    {"12m", 24890, 24990}, {"10m", 28000, 29700}, {"6m", 50000, 54000},
};

// Compiled once, at the first call. The eight groups must stay in the order of ParseLine's
// arguments. The "-#" after a spotter is matched outside its group: "K1ABC-#:" gives K1ABC.
const RE2& spotLine() {
  static const RE2 re(
      R"(^DX de ([A-Z0-9/-]+?)(?:-#)?:\s+(\d+(?:\.\d+)?)\s+(\S+)\s+(CW|RTTY)\s+(-?\d+)\s+dB\s+)"
      R"((\d+)\s+(?:WPM|BPS)\s+(NCDXF B|\S+)\s+(\d{4})Z)");
  return re;
}

// Unlike std::isspace, this is defined for bytes above 0x7F where char is signed.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Column positions, as in kColumns.
enum Col : size_t {
  // The numbers left out, 1, 2, 6 and 7, are the prefix and continent columns, which ParseLine
  // leaves empty.
  kCallsign = 0,
  kFreq = 3,
  kBand = 4,
  kDx = 5,
  kMode = 8,
  kDb = 9,
  kDate = 10,
  kSpeed = 11,
  kTxMode = 12
};

}  // namespace

std::string ConfiguredCall() { return calls::Upper(paths::ConfigValue("listen_call")); }

bool IsCallsign(std::string_view call) {
  static const RE2 re("^[A-Z0-9/]{3,12}$");
  return RE2::FullMatch(re2::StringPiece(call.data(), call.size()), re);
}

std::string_view BandOf(double khz) {
  // 14025 lies within 14000 to 14350 and gives "20m"; 10200 lies between two bands and gives an
  // empty name.
  for (const Band& band : kBands) {
    if (khz >= band.from && khz <= band.to) return band.name;
  }
  return {};
}

std::optional<Row> ParseLine(std::string_view line, Time received_at) {
  line = trim(line);
  // Most lines of a busy feed are spots, but the banner and announcements are
  // not: a cheap prefix test spares them the match.
  if (!line.starts_with("DX de ")) return std::nullopt;
  re2::StringPiece spotter, freq, dx, tx_mode, db, speed, kind, hhmm;
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), spotLine(), &spotter, &freq,
                         &dx, &tx_mode, &db, &speed, &kind, &hhmm)) {
    return std::nullopt;
  }
  auto text = [](re2::StringPiece p) { return std::string(p.data(), p.size()); };
  Row row;
  row[kCallsign] = text(spotter);
  row[kFreq] = text(freq);
  // A frequency that does not parse or lies outside the bands leaves the band column empty; the
  // row is still kept.
  if (Result<double> khz = spots::ParseFloat(row[kFreq])) row[kBand] = BandOf(*khz);
  row[kDx] = calls::Upper(text(dx));
  row[kMode] = text(kind);
  row[kDb] = text(db);
  // The line has only hours and minutes, no date, so the row takes the time of receipt.
  row[kDate] = FormatDateTime(received_at);
  row[kSpeed] = text(speed);
  row[kTxMode] = text(tx_mode);
  return row;
}

}  // namespace kdv::telnet
