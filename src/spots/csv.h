// CSV spot streams (archive days, telnet day files, a console's posted rows)
// read into spots: columns by header name, lenient quotes, any number of
// fields per row.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/time.h"
#include "spots/bytes.h"
#include "spots/spot.h"

namespace kdv::spots {

// The CSV columns a spot is built from.
enum class Column { kCallsign, kDeCont, kFreq, kBand, kDx, kMode, kDb, kDate, kSpeed, kTxMode };
inline constexpr size_t kColumnCount = 10;
// The header names of the columns, in the order of Column.
inline constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "callsign", "de_cont", "freq", "band", "dx", "mode", "db", "date", "speed", "tx_mode"};

// The columns no row can be a spot without: a stream whose header lacks one
// is no day of spots (an error of kind kDamaged naming the column).
inline constexpr std::array<Column, 2> kNeededColumns = {Column::kFreq, Column::kDate};
// A byte order mark before the header is no part of its first name.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One row's fields by column; a column the row lacks is std::nullopt.
struct Fields {
  std::array<std::optional<std::string_view>, kColumnCount> At;

  std::optional<std::string_view> operator[](Column c) const { return At[static_cast<size_t>(c)]; }
  std::optional<std::string_view>& operator[](Column c) { return At[static_cast<size_t>(c)]; }
};

// What a CSV read kept, and the read error that stopped it early, if any (the
// spots read before the error are kept).
struct Parsed {
  SpotList Spots;
  std::optional<Error> Err;
};

// Reads a CSV spot stream: columns by header name, lenient quotes, any number
// of fields per row. An empty stream is an empty list.
[[nodiscard]] Parsed Parse(ByteSource& source, const Filter& filter);
[[nodiscard]] Parsed Parse(std::istream& in, const Filter& filter);

// A spot time: YYYY-MM-DD, optionally followed by any one character and
// HH:MM, HH:MM:SS or HH:MM:SS with one to nine fraction digits (cut to
// microseconds). UTC.
[[nodiscard]] Result<Time> ParseTime(std::string_view text);
// A decimal number, blanks around it allowed.
[[nodiscard]] Result<double> ParseFloat(std::string_view text);
// A signed decimal integer, blanks around it allowed, underscores ignored;
// OK is false when absent or unreadable.
Opt ParseOpt(std::string_view text);

// Builds one spot from a row, or none when the row has another mode than
// `filter` asks for, lacks a readable date or frequency, or lies outside the
// filter's time bounds. Texts are upper-cased where the spot wants them and
// stored through `intern`.
std::optional<Spot> SpotOfRow(const Fields& get, const Filter& filter, Interner& intern);

}  // namespace kdv::spots
