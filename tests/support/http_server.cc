/*
 * Answers HTTP requests on loopback from handlers looked up by path. An acceptor thread polls the
 * listening socket and a wake pipe, and starts one thread per connection that reads the head, logs
 * the request, runs the handler, waits out the delay and sends the reply. mu_ guards the handlers,
 * the request log, the open descriptors and the stop flag. Destruction raises the flag, unblocks
 * the reads, delays and poll, then joins the acceptor before the connection threads.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace kdv::testing {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The request head up to its blank line; empty when the peer closed first.
std::string readHead(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A peer that closes midway loses the partial head, so the caller sees empty and logs nothing.
    if (n <= 0) return {};
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

// "GET /a?x=1 HTTP/1.1" has spaces at 3 and 10, so the target is the 6 characters from 4,
// "/a?x=1", and the path is "/a". The head must contain a line end, which readHead ensures.
HttpRequest parseHead(const std::string& head) {
  HttpRequest req;
  size_t line_end = head.find("\r\n");
  std::string_view first(head.data(), line_end);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  req.Method = std::string(first.substr(0, sp1));
  req.Target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  req.Path = req.Target.substr(0, req.Target.find('?'));
  for (size_t at = line_end + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == at || end == std::string::npos) break;
    std::string_view line(head.data() + at, end - at);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    at = end + 2;
  }
  return req;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  std::string want = lower(name);
  // When a header is repeated, the first one sent wins.
  for (const auto& [key, value] : Headers) {
    if (lower(key) == want) return value;
  }
  return {};
}

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    std::abort();  // a test machine without loopback sockets cannot run these tests
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    // Done under mu_ because answer() removes and closes a descriptor under the same lock, so a
    // number already closed, and perhaps reused, is never shut down here.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_.notify_all();
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // The acceptor goes first: it appends to connections_, which must not change while the loop
  // below joins.
  acceptor_.join();
  for (std::thread& t : connections_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void HttpServer::Serve(const std::string& path, HttpResponse response) {
  Serve(path, [response](const HttpRequest&) { return response; });
}

void HttpServer::Serve(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(handler);
}

std::string HttpServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // A connection accepted as the destructor starts would miss the shutdown of open_, so it is
    // closed here.
    if (stop_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    connections_.emplace_back([this, fd] { answer(fd); });
  }
}

// One request per connection, answered with "Connection: close".
void HttpServer::answer(int fd) {
  std::string head = readHead(fd);
  if (!head.empty()) {
    HttpRequest req = parseHead(head);
    Handler handler;
    {
      std::lock_guard lock(mu_);
      // Logged before the handler and the delay, so a client that gives up early still shows in
      // Requests().
      requests_.push_back(req);
      auto it = handlers_.find(req.Path);
      // Copied out so that the handler runs without mu_ and may itself call Serve or Requests.
      if (it != handlers_.end()) handler = it->second;
    }
    HttpResponse resp = handler ? handler(req) : HttpResponse{404, {}, "not found\n", {}, {}};
    if (wait(resp.Delay)) {
      std::string out =
          "HTTP/1.1 " + std::to_string(resp.Status) + " " + reason(resp.Status) + "\r\n";
      for (const auto& [key, value] : resp.Headers) out += key + ": " + value + "\r\n";
      out +=
          "Content-Length: " + std::to_string(resp.Body.size()) + "\r\nConnection: close\r\n\r\n";
      // A 10-byte body with CutAfter 4 announces 10 and sends 4; a CutAfter of 50 sends all 10.
      size_t sent = std::min(resp.Body.size(), resp.CutAfter.value_or(resp.Body.size()));
      out.append(resp.Body, 0, sent);
      sendAll(fd, out);
    }
  }
  std::lock_guard lock(mu_);
  open_.erase(std::find(open_.begin(), open_.end(), fd));
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// False when the server stops first.
bool HttpServer::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  // wait_for returns stop_ as it stands at the end, so a zero delay returns true at once unless
  // the server is stopping.
  return !stopping_.wait_for(lock, delay, [&] { return stop_; });
}

HttpResponse Reply(std::string body, int status) {
  HttpResponse r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}

// For "/s?a=1%2B2&b=x+y" gives a as "1+2" and b as "x y". Only values are decoded, and the last of
// repeated names wins.
std::map<std::string, std::string> QueryOf(const std::string& target) {
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string::npos) {
    return out;
  }
  std::string rest = target.substr(q + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t amp = rest.find('&', start);
    std::string pair =
        rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = pair.find('=');
    std::string value;
    for (size_t i = eq + 1; i < pair.size(); ++i) {
      // A '%' without two characters after it is kept as it is.
      if (pair[i] == '%' && i + 2 < pair.size()) {
        value += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        value += pair[i] == '+' ? ' ' : pair[i];
      }
    }
    out[pair.substr(0, eq)] = value;
    if (amp == std::string::npos) {
      break;
    }
    start = amp + 1;
  }
  return out;
}

}  // namespace kdv::testing
