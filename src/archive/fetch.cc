// The archive cache of day files, and reading a day from it.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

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
  Result<std::string> body = http::Get(URL(day), kDayTimeout, kDayLimit);
  if (!body) return orDamaged(std::move(body.error()));
  if (!IsZipBytes(*body)) {
    return orDamaged(Fail("Kestrel archive for " + FormatDate(day) + " is not available yet (" +
                          std::to_string(body->size()) + " bytes)")
                         .error());
  }
  // Written whole beside the target and renamed over it: an interrupted
  // download never leaves a .zip that reads as a day.
  Result<void> written = paths::WriteFile(path, *body);
  if (!written) {
    // The cache itself is broken (the folder is a file, the disk is full):
    // the day is there but cannot be kept.
    written.error().kind = Error::Kind::kDamaged;
    return std::unexpected(std::move(written.error()));
  }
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
