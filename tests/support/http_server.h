// A real HTTP/1.1 server on 127.0.0.1 for tests: answers per path as told,
// can answer late or cut a body short, and logs every request it reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kdv::testing {

struct HttpRequest {
  std::string Method;
  std::string Target;  // as sent, with the query
  std::string Path;    // the target without the query
  std::vector<std::pair<std::string, std::string>> Headers;

  // The value of header `name` (any case); empty when absent.
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;  // Content-Length is added
  std::string Body;
  // Waits this long before answering (less when the server stops).
  std::chrono::milliseconds Delay{0};
  // Sends only this many bytes of the body, then closes: Content-Length still
  // announces the whole body.
  std::optional<size_t> CutAfter;
};

// An answer with `body` under `status`.
HttpResponse Reply(std::string body, int status = 200);

// The query parameters of a request target, percent-escapes and '+' decoded.
std::map<std::string, std::string> QueryOf(const std::string& target);

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on 127.0.0.1 on a free port; a path nobody serves answers 404.
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Answers requests for `path` (the target without its query).
  void Serve(const std::string& path, HttpResponse response);
  void Serve(const std::string& path, Handler handler);

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string URL() const;
  int Port() const { return port_; }
  // Every request read so far, in order.
  std::vector<HttpRequest> Requests() const;

 private:
  void acceptLoop();
  void answer(int fd);
  bool wait(std::chrono::milliseconds delay);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace kdv::testing
