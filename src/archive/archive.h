// Archive days: fetches the network's daily spot archive into the cache, and
// reads CSV spot streams (archive days and telnet day files) into spots.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "archive/spot.h"
#include "common/error.h"
#include "common/time.h"

namespace kdv::archive {

// The time limit of one day file's download.
inline constexpr Duration kDayTimeout = std::chrono::seconds(120);
// The most a day file may weigh: a contest day's zip is some 120 MiB, and
// eight times that is no day.
inline constexpr size_t kDayLimit = size_t{1} << 30;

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

// A stream of bytes handed over in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next piece, valid until the next call; an empty piece at the end.
  virtual Result<std::string_view> Next() = 0;
};

// The day file's address: the data server's base, /kestrel_history/YYYYMMDD.zip.
std::string URL(Time day);

// Midnight UTC of the calendar date of `t`.
inline Time Day(Time t) { return DayOf(t); }

// One HTTP GET with the program's User-Agent and a time limit for the whole
// exchange. A status of 400 or above fails with kind kHTTP ("HTTP Error %d"),
// its Status and the answer's Body; transport failures carry libcurl's text.
// An answer of more than `limit` bytes (once decoded) is given up.
[[nodiscard]] Result<std::string> Get(const std::string& url, Duration timeout, size_t limit);

// Get, with the body handed to `take` in pieces as it comes instead of held:
// memory stays within libcurl's buffers whatever the answer's size. A failure
// of `take` ends the transfer and is returned unchanged. The body of a status
// of 400 or above is not handed over; it is the error's Body.
[[nodiscard]] Result<void> Fetch(const std::string& url, Duration timeout, size_t limit,
                                 const std::function<Result<void>(std::string_view)>& take);

// The path of a valid cached zip file for `day`, downloaded into the archive
// folder first when the cache lacks it or holds a file that is not a zip.
// Fails with kind kAbsent when the network says the day is not there (404,
// or an answer that is no zip), kDamaged when the cached file is damaged and
// cannot be fetched again, and otherwise with the fetch's error or, when the
// cache cannot keep the day, "can't keep it in the archive cache: ...".
[[nodiscard]] Result<std::string> ZipPath(Time day);

// The day's spots that pass `filter`, in file order, read from the first
// ".csv" entry of the cached zip file.
[[nodiscard]] Result<SpotList> ReadDay(Time day, const Filter& filter);

// Reads a CSV spot stream: columns by header name, lenient quotes, any number
// of fields per row. An empty stream is an empty list; a header without one
// of kNeededColumns is an error.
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
std::optional<Spot> row(const Fields& get, const Filter& filter, Interner& intern);

// The archive cache folder; defaults to paths::Archive. Tests point it elsewhere.
extern std::function<std::string()> Archive;
// The data server's base URL; defaults to paths::ArchiveServer.
extern std::function<std::string()> Server;

}  // namespace kdv::archive
