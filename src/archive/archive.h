// Archive days: fetches the network's daily spot archive into the cache and
// reads a day's CSV entry into spots.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/error.h"
#include "common/time.h"
#include "spots/spot.h"

namespace kdv::archive {

// The time limit of one day file's download.
inline constexpr Duration kDayTimeout = std::chrono::seconds(120);
// The most a day file may weigh: a contest day's zip is some 120 MiB, and
// eight times that is no day.
inline constexpr size_t kDayLimit = size_t{1} << 30;

// The day file's address: the data server's base, /kestrel_history/YYYYMMDD.zip.
std::string URL(Time day);

// Midnight UTC of the calendar date of `t`.
inline Time Day(Time t) { return DayOf(t); }

// The path of a valid cached zip file for `day`, downloaded into the archive
// folder first when the cache lacks it or holds a file that is not a zip.
// Fails with kind kAbsent when the network says the day is not there (404,
// or an answer that is no zip), kDamaged when the cached file is damaged and
// cannot be fetched again, and otherwise with the fetch's error or, when the
// cache cannot keep the day, "can't keep it in the archive cache: ...".
[[nodiscard]] Result<std::string> ZipPath(Time day);

// The day's spots that pass `filter`, in file order, read from the first
// ".csv" entry of the cached zip file.
[[nodiscard]] Result<spots::SpotList> ReadDay(Time day, const spots::Filter& filter);

// The archive cache folder; defaults to paths::Archive. Tests point it elsewhere.
extern std::function<std::string()> Archive;
// The data server's base URL; defaults to paths::ArchiveServer.
extern std::function<std::string()> Server;

}  // namespace kdv::archive
