// HTTP through libcurl, and the archive cache of day files.
#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/zip_entry.h"
#include "paths/paths.h"

namespace kdv::archive {
namespace {

// Where an answer's body goes as it comes: to the caller's sink while the
// status is below 400, else into `error` for the error's Body.
struct Sink {
  CURL* curl;
  size_t limit;
  const std::function<Result<void>(std::string_view)>& take;
  size_t taken = 0;
  std::string error;
  bool started = false;
  bool failing = false;  // the status is 400 or above
  bool over = false;     // the answer passed the limit
  std::optional<Error> sinkError;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (!sink->started) {
    sink->started = true;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->failing = status >= 400;
  }
  // Counted as delivered, so after any content decoding: a small compressed
  // answer that inflates without end stops here too.
  if (n > sink->limit - sink->taken) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->taken += n;
  if (sink->failing) {
    sink->error.append(data, n);
    return n;
  }
  if (Result<void> took = sink->take(std::string_view(data, n)); !took) {
    sink->sinkError = std::move(took.error());
    return 0;
  }
  return n;
}

void startCurl() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)started;
}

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

Result<void> Fetch(const std::string& url, Duration timeout, size_t limit,
                   const std::function<Result<void>(std::string_view)>& take) {
  startCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return Fail("cannot start an HTTP request");
  CURL* curl = handle.get();
  Sink sink{curl, limit, take};
  char message[CURL_ERROR_SIZE] = {};
  const std::string agent = paths::UserAgent();
  long millis = std::max<long>(
      1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  if (sink.sinkError) return std::unexpected(std::move(*sink.sinkError));
  if (sink.over)
    return Fail(url + ": the answer is larger than " + std::to_string(limit >> 20) + " MiB");
  if (rc != CURLE_OK) return Fail(message[0] != '\0' ? message : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    return std::unexpected(Error{"HTTP Error " + std::to_string(status), Error::Kind::kHTTP,
                                 static_cast<int>(status), std::move(sink.error)});
  }
  return {};
}

Result<std::string> Get(const std::string& url, Duration timeout, size_t limit) {
  std::string body;
  Result<void> got = Fetch(url, timeout, limit, [&](std::string_view piece) -> Result<void> {
    body.append(piece);
    return {};
  });
  if (!got) return std::unexpected(std::move(got.error()));
  return body;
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
      Fetch(URL(day), kDayTimeout, kDayLimit, [&](std::string_view piece) -> Result<void> {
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

}  // namespace kdv::archive
