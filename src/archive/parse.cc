// From CSV rows to spots: the hot path of every day read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/csv_rows.h"
#include "archive/zip_entry.h"
#include "calls/upper.h"

namespace kdv::archive {
namespace {

// Whether any of the eight bytes of `w` is a lower-case ASCII letter or not
// ASCII, all eight at once.
bool mayChangeCase(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  if ((w & kHigh) != 0) return true;
  // Per byte, without carries between bytes since each is below 0x80: the
  // high bit of the first sum is set from 'a' on, of the second from past 'z'.
  uint64_t from_a = w + kOnes * (0x80 - 'a');
  uint64_t past_z = w + kOnes * (0x80 - 'z' - 1);
  return (from_a & ~past_z & kHigh) != 0;
}

// Upper-cases through the full Unicode table only when a byte may change:
// archive calls are upper-case ASCII already.
Text internUpper(Interner& intern, std::string_view s) {
  for (size_t at = 0; at < s.size(); at += 8) {
    uint64_t w = 0;
    std::memcpy(&w, s.data() + at, std::min<size_t>(8, s.size() - at));
    if (mayChangeCase(w)) return intern.Of(calls::Upper(s));
  }
  return intern.Of(s);
}

Text internOr(Interner& intern, std::optional<std::string_view> s) {
  return s ? intern.Of(*s) : Text();
}

// Whether a date text of the same length as `since` sorts before it: the date
// first, then the clock; the separator between them is not compared.
bool before(std::string_view date, std::string_view since) {
  int by_date = std::memcmp(date.data(), since.data(), 10);
  if (by_date != 0) return by_date < 0;
  return std::memcmp(date.data() + 11, since.data() + 11, since.size() - 11) < 0;
}

}  // namespace

std::optional<Spot> row(const Fields& get, const Filter& filter, Interner& intern) {
  std::optional<std::string_view> tx_mode = get[Column::kTxMode];
  if (!filter.Mode.empty() && (!tx_mode || *tx_mode != filter.Mode)) return std::nullopt;
  std::optional<std::string_view> date = get[Column::kDate];
  std::optional<std::string_view> freq = get[Column::kFreq];
  if (!date || !freq) return std::nullopt;
  Result<Time> t = ParseTime(*date);
  if (!t) return std::nullopt;
  // The bounds before the frequency: a row outside them is dropped either way.
  if (!IsZero(filter.Since) && *t < filter.Since) return std::nullopt;
  if (!IsZero(filter.Until) && *t > filter.Until) return std::nullopt;
  Result<double> khz = ParseFloat(*freq);
  if (!khz) return std::nullopt;

  Spot spot;
  std::optional<std::string_view> callsign = get[Column::kCallsign];
  std::optional<std::string_view> dx = get[Column::kDx];
  std::optional<std::string_view> db = get[Column::kDb];
  std::optional<std::string_view> speed = get[Column::kSpeed];
  spot.Spotter = callsign ? internUpper(intern, *callsign) : Text();
  spot.DeCont = internOr(intern, get[Column::kDeCont]);
  spot.Khz = *khz;
  spot.Band = internOr(intern, get[Column::kBand]);
  spot.Dx = dx ? internUpper(intern, *dx) : Text();
  spot.Kind = internOr(intern, get[Column::kMode]);
  spot.DB = db ? ParseOpt(*db) : Opt{};
  spot.T = *t;
  spot.WPM = speed ? ParseOpt(*speed) : Opt{};
  spot.Mode = internOr(intern, tx_mode);
  return spot;
}

Parsed Parse(ByteSource& source, const Filter& filter) {
  Parsed out;
  CsvReader csv(source);
  std::vector<std::string_view> cells;
  Result<bool> header = csv.Next(cells);
  if (!header) {
    out.Err = std::move(header.error());
    return out;
  }
  if (!*header) return out;

  constexpr size_t kAbsent = SIZE_MAX;
  std::array<size_t, kColumnCount> index;
  index.fill(kAbsent);
  for (size_t cell = 0; cell < cells.size(); ++cell) {
    for (size_t col = 0; col < kColumnCount; ++col) {
      if (index[col] == kAbsent && cells[cell] == kColumnNames[col]) index[col] = cell;
    }
  }
  const size_t date_at = index[static_cast<size_t>(Column::kDate)];
  const std::string since = IsZero(filter.Since) ? std::string() : FormatDateTime(filter.Since);

  auto store = std::make_shared<SpotStore>();
  Interner intern(store->Texts());
  Fields fields;
  for (;;) {
    Result<bool> more = csv.Next(cells);
    if (!more) {
      out.Err = std::move(more.error());
      break;
    }
    if (!*more) break;
    // Rows before Since are skipped by their text, before any parsing.
    if (!since.empty() && date_at < cells.size() && cells[date_at].size() == since.size() &&
        before(cells[date_at], since)) {
      continue;
    }
    for (size_t col = 0; col < kColumnCount; ++col) {
      if (index[col] < cells.size()) {
        fields.At[col] = cells[index[col]];
      } else {
        fields.At[col].reset();
      }
    }
    if (std::optional<Spot> spot = row(fields, filter, intern)) store->Add(*spot);
  }
  out.Spots.Spots = store->Pointers();
  out.Spots.Keep(store);
  return out;
}

Parsed Parse(std::istream& in, const Filter& filter) {
  StreamSource source(in);
  return Parse(source, filter);
}

Result<SpotList> ReadDay(Time day, const Filter& filter) {
  Result<std::string> path = ZipPath(day);
  if (!path) return std::unexpected(std::move(path.error()));
  Result<std::unique_ptr<ByteSource>> entry = OpenCsvEntry(*path, day);
  if (!entry) return std::unexpected(std::move(entry.error()));
  Parsed parsed = Parse(**entry, filter);
  if (parsed.Err) return std::unexpected(std::move(*parsed.Err));
  return std::move(parsed.Spots);
}

}  // namespace kdv::archive
