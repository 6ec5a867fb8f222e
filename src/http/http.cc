// HTTP through libcurl.
#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "paths/paths.h"

namespace kdv::http {
namespace {

// Larger announced bodies are not reserved up front: the length is the
// server's word, not a measurement.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;

struct Sink {
  CURL* curl;
  size_t limit;
  std::string body;
  bool reserved = false;
  bool over = false;  // the answer passed the limit
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // Counted as delivered, so after any content decoding: a small compressed
  // answer that inflates without end stops here too.
  if (n > sink->limit - sink->body.size()) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  // One allocation for the announced length instead of doubling a day file.
  if (!sink->reserved) {
    sink->reserved = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length <= kMaxReserve) {
      sink->body.reserve(static_cast<size_t>(length));
    }
  }
  sink->body.append(data, n);
  return n;
}

void startCurl() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)started;
}

}  // namespace

Result<std::string> Get(const std::string& url, Duration timeout, size_t limit) {
  startCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return Fail("cannot start an HTTP request");
  CURL* curl = handle.get();
  Sink sink{curl, limit, {}};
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
  if (sink.over)
    return Fail(url + ": the answer is larger than " + std::to_string(limit >> 20) + " MiB");
  if (rc != CURLE_OK) return Fail(message[0] != '\0' ? message : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    return std::unexpected(Error{"HTTP Error " + std::to_string(status), Error::Kind::kHTTP,
                                 static_cast<int>(status), std::move(sink.body)});
  }
  return std::move(sink.body);
}

}  // namespace kdv::http
