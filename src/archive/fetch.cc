// The archive cache of day files, and reading a day from it.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/zip_entry.h"
#include "http/http.h"
#include "paths/paths.h"
#include "spots/csv.h"

namespace kdv::archive {
namespace {

// Day files are fetched one at a time, so that two tests of one process that
// want the same day share one download instead of writing one file twice.
std::mutex& cacheLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::function<std::string()> Archive = [] { return paths::Archive(); };
std::function<std::string()> Server = [] { return paths::ArchiveServer(); };

std::string URL(Time day) {
  std::string base = Server();
  while (base.ends_with('/')) base.pop_back();
  return base + "/kestrel_history/" + FormatCompactDate(day) + ".zip";
}

Result<std::string> ZipPath(Time day) {
  std::lock_guard lock(cacheLock());
  const std::string folder = Archive();
  const std::string path =
      (std::filesystem::path(folder) / (FormatCompactDate(day) + ".zip")).string();
  if (IsZipFile(path)) return path;
  // What runs killed while downloading left behind; a side file another run
  // is writing now is locked and stays.
  paths::SweepSideFiles(folder);
  std::error_code ec;
  const bool damaged = std::filesystem::exists(path, ec);
  // A cached file that is there but no zip is damage, whatever the server
  // says now: the day was published once.
  const auto orDamaged = [&](Error err) {
    if (!damaged) return std::unexpected(std::move(err));
    return std::unexpected(
        Error{"Kestrel archive for " + FormatDate(day) + " is damaged: " + path +
                  " is not a zip file, and fetching it again failed: " + err.Message,
              Error::Kind::kDamaged,
              0,
              {}});
  };
  // This machine's part: the cache's folder or disk cannot hold the day.
  const auto uncached = [](Error err) {
    return std::unexpected(
        Error{"can't keep it in the archive cache: " + err.Message, Error::Kind::kOther, 0, {}});
  };
  // Streamed into a side file of its own and renamed into place once whole:
  // a day is never held in memory, and an interrupted download never leaves a
  // .zip that reads as a day.
  Result<paths::SideFile> side = paths::SideFile::Open(path);
  if (!side) return uncached(std::move(side.error()));
  size_t bytes = 0;
  bool unwritten = false;
  Result<void> got =
      http::Fetch(URL(day), kDayTimeout, kDayLimit, [&](std::string_view piece) -> Result<void> {
        bytes += piece.size();
        Result<void> written = side->Write(piece);
        unwritten = !written;
        return written;
      });
  if (!got) {
    if (unwritten) return uncached(std::move(got.error()));
    // Only "not found" is the network's word that the day is not there: an
    // error of its server or of the way to it says nothing of the day.
    if (got.error().kind == Error::Kind::kHTTP &&
        (got.error().Status == 404 || got.error().Status == 410)) {
      got.error().kind = Error::Kind::kAbsent;
    }
    return orDamaged(std::move(got.error()));
  }
  if (!IsZipFile(side->Side())) {
    return orDamaged(Error{"Kestrel archive for " + FormatDate(day) + " is not available yet (" +
                               std::to_string(bytes) + " bytes)",
                           Error::Kind::kAbsent,
                           0,
                           {}});
  }
  Result<bool> kept = side->Keep(true);
  if (!kept) return uncached(std::move(kept.error()));
  return path;
}

Result<spots::SpotList> ReadDay(Time day, const spots::Filter& filter) {
  Result<std::string> path = ZipPath(day);
  if (!path) return std::unexpected(std::move(path.error()));
  Result<std::unique_ptr<spots::ByteSource>> entry = OpenCsvEntry(*path, day);
  if (!entry) return Damaged(*path, std::move(entry.error()));
  spots::Parsed parsed = spots::Parse(**entry, filter);
  entry->reset();
  if (parsed.Err) return Damaged(*path, std::move(*parsed.Err));
  return std::move(parsed.Spots);
}

}  // namespace kdv::archive
