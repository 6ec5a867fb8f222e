// HTTP through libcurl.
#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "paths/paths.h"

namespace kdv::http {
namespace {

// Where an answer's body goes as it comes: to the caller's sink while the
// status is below 400, else into `error` for the error's Body.
struct Sink {
  CURL* curl;
  size_t limit;
  // A reference to Fetch's argument, so a Sink must not outlive that call.
  const std::function<Result<void>(std::string_view)>& take;
  size_t taken = 0;
  std::string error;
  bool started = false;
  bool failing = false;  // the status is 400 or above
  bool over = false;     // the answer passed the limit
  std::optional<Error> sinkError;
};

// libcurl calls this for each piece of body. Returning anything but the piece's size makes
// curl_easy_perform fail with a write error, so the real cause is left in the sink for Fetch to
// find.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (!sink->started) {
    // The status is known before any body arrives, so the choice between `take` and `error` is
    // made once, on the first piece.
    sink->started = true;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->failing = status >= 400;
  }
  // Counted as delivered, so after any content decoding: a small compressed
  // answer that inflates without end stops here too.
  if (n > sink->limit - sink->taken) {
    // `taken` never passes `limit`, so the subtraction in the test can't wrap, as a sum could. A
    // piece that doesn't fit is refused whole: with a limit of 10 and 8 taken, a piece of 3 ends
    // the transfer.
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
  // A function-local static is initialised once, even when the first requests come from several
  // threads.
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)started;
}

}  // namespace

Result<void> Fetch(const std::string& url, Duration timeout, size_t limit,
                   const std::function<Result<void>(std::string_view)>& take) {
  startCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return Fail("cannot start an HTTP request");
  CURL* curl = handle.get();
  Sink sink{curl, limit, take};
  char message[CURL_ERROR_SIZE] = {};
  const std::string agent = paths::UserAgent();
  // Zero would mean no time limit to libcurl, so the value is rounded up and kept at 1 or more:
  // 0.4 ms becomes 1.
  long millis = std::max<long>(
      1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis);
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have a list of their own, so that a server can't send the request on to another
  // scheme.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  // The sink's own causes go before `rc`: when collect stopped the transfer, `rc` is only a write
  // error and its text would hide them.
  if (sink.sinkError) return std::unexpected(std::move(*sink.sinkError));
  if (sink.over)
    return Fail(url + ": the answer is larger than " + std::to_string(limit >> 20) + " MiB");
  if (rc != CURLE_OK) return Fail(message[0] != '\0' ? message : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Checked last, so an error answer that broke off or passed the limit is reported as that and
  // not by its status.
  if (status >= 400) {
    return std::unexpected(Error{"HTTP Error " + std::to_string(status), Error::Kind::kHTTP,
                                 static_cast<int>(status), std::move(sink.error)});
  }
  return {};
}

Result<std::string> Get(const std::string& url, Duration timeout, size_t limit) {
  std::string body;
  // Appending reports no failure, so an error here comes from Fetch itself; the part of the body
  // received so far is then dropped.
  Result<void> got = Fetch(url, timeout, limit, [&](std::string_view piece) -> Result<void> {
    body.append(piece);
    return {};
  });
  if (!got) return std::unexpected(std::move(got.error()));
  return body;
}

}  // namespace kdv::http
