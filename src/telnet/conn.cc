// The feed's TCP connection and the stop signal that interrupts its waits.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "paths/paths.h"
#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

// Closes the message of each timeout made in dialing, reading and writing. IsTimeout knows a
// timeout by this ending alone, so nothing may be added after it.
constexpr std::string_view kTimeoutText = ": i/o timeout";
constexpr Duration kDialLimit = std::chrono::seconds(30);

enum class Ready { kReady, kTimedOut, kStopped };

// Waits until `fd` is ready for `events`, `deadline` passes or `stop` fires.
Ready await(int fd, short events, Time deadline, const Stop& stop) {
  // An interrupted poll, or one that reached its cap, comes round again with the time left
  // computed afresh: a five-minute wait is at least five polls of 60 seconds.
  for (;;) {
    if (stop.Fired()) return Ready::kStopped;
    Duration left = deadline - Now();
    if (left <= Duration::zero()) return Ready::kTimedOut;
    // Rounded up, so a wait never ends just before its deadline and spins.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd fds[2] = {{fd, events, 0}, {stop.Fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(ms, 60'000)));
    if (n < 0 && errno != EINTR) return Ready::kReady;  // the next call reports the error
    // Looked at before the socket, so that a stop wins when both are ready.
    if (fds[1].revents != 0) return Ready::kStopped;
    // An error or hang-up on the socket also sets revents, so ready means only that the next call
    // will not block.
    if (n > 0 && fds[0].revents != 0) return Ready::kReady;
  }
}

std::unexpected<Error> stopped() { return Fail("stopped"); }

// "host:port" or "[v6]:port" into host and port.
std::pair<std::string, std::string> splitHostPort(const std::string& endpoint) {
  if (endpoint.starts_with('[')) {
    size_t close = endpoint.find(']');
    if (close != std::string::npos) {
      // "[::1]:7000" has its bracket at 4, so the port starts at 6. The size check keeps substr
      // from throwing when nothing follows the bracket.
      std::string port = close + 2 <= endpoint.size() ? endpoint.substr(close + 2) : "";
      return {endpoint.substr(1, close - 1), port};
    }
  }
  size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos) return {endpoint, "7000"};
  return {endpoint.substr(0, colon), endpoint.substr(colon + 1)};
}

// Connects to one address: the socket, or -1 with `err` set (ETIMEDOUT once
// `deadline` passes, ECANCELED when `stop` fires).
int connectTo(const addrinfo& ai, Time deadline, const Stop& stop, int& err) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and the waiting is done in
  // await, where a stop can end it.
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0 && errno != EINPROGRESS) {
    err = errno;
    ::close(fd);
    return -1;
  }
  if (Ready r = await(fd, POLLOUT, deadline, stop); r != Ready::kReady) {
    err = r == Ready::kTimedOut ? ETIMEDOUT : ECANCELED;
    ::close(fd);
    return -1;
  }
  // A socket turns writable when its connect ends, well or badly; SO_ERROR tells which. Success
  // stores 0 in `err`, which also clears the error of an address tried before.
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Result<Conn> dialFeed(const Stop& stop) {
  std::string endpoint = paths::TelnetServer();
  auto [host, port] = splitHostPort(endpoint);
  std::string what = "dial tcp " + endpoint;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return Fail(what + ": lookup " + host + ": " + ::gai_strerror(rc));
  }
  // One deadline for all addresses together, counted from the end of the lookup.
  Time deadline = Now() + kDialLimit;
  int err = 0;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (int fd = connectTo(*ai, deadline, stop, err); fd >= 0) {
      ::freeaddrinfo(list);
      return Conn(fd, endpoint);
    }
    // The shared time is spent or a stop has fired, so further addresses are not tried. Another
    // error, such as a refused connection, moves on to the next, and the last one's error is
    // reported.
    if (err == ETIMEDOUT || err == ECANCELED) break;
  }
  ::freeaddrinfo(list);
  if (err == ECANCELED) return stopped();
  if (err == ETIMEDOUT) return Fail(what + std::string(kTimeoutText));
  return Fail(what + ": " + std::strerror(err));
}

// True when `stop` ended the wait, even one of zero length; false when the whole time passed.
bool waitOut(Duration wait, const Stop& stop) {
  pollfd fd{stop.Fd(), POLLIN, 0};
  Time until = Now() + wait;
  while (!stop.Fired()) {
    Duration left = until - Now();
    if (left <= Duration::zero()) return false;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(ms, 60'000)));
  }
  return true;
}

}  // namespace

std::function<Result<Conn>(const Stop&)> Dial = dialFeed;
std::function<bool(Duration, const Stop&)> WaitOut = waitOut;
Duration IdleLimit = std::chrono::minutes(5);

Stop::Stop() {
  // Non-blocking, so that Fire cannot hang on a full pipe. After a failure the -1s keep the
  // destructor from closing anything.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Stop::~Stop() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void Stop::Fire() {
  // Set before the write, so that a waiter woken by the pipe already finds the flag up. The byte
  // is not read back here, so later waits end at once too.
  fired_.store(true);
  char byte = 1;
  // Only async-signal-safe calls here; a full pipe already wakes every waiter.
  ssize_t ignored = ::write(fds_[1], &byte, 1);
  (void)ignored;
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

Conn::Conn(Conn&& other) noexcept : fd_(other.fd_), peer_(std::move(other.peer_)) {
  // Leaves one owner, so the descriptor is closed once.
  other.fd_ = -1;
}

// Waits before receiving, so a stop is noticed even while data is pending. A result of 0 for a
// non-empty buffer means the peer closed its side.
Result<size_t> Conn::Read(char* buf, size_t n, Time deadline, const Stop& stop) {
  for (;;) {
    switch (await(fd_, POLLIN, deadline, stop)) {
      case Ready::kStopped:
        return stopped();
      case Ready::kTimedOut:
        return Fail("read tcp " + peer_ + std::string(kTimeoutText));
      case Ready::kReady:
        break;
    }
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got >= 0) return static_cast<size_t>(got);
    // Readiness can be gone by the time of the recv; the wait resumes under the same deadline.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    // The system's own timeout of the connection gets the same ending, so IsTimeout holds for it
    // too.
    if (errno == ETIMEDOUT) return Fail("read tcp " + peer_ + std::string(kTimeoutText));
    return Fail("read tcp " + peer_ + ": " + std::strerror(errno));
  }
}

Result<void> Conn::Write(std::string_view bytes, const Stop& stop) {
  // Covers the whole of `bytes`, but is looked at, like `stop`, only when the socket takes no
  // more. After a failure part of the text may already be sent.
  Time deadline = Now() + kDialLimit;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error, not a SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      // A send may take only part: if 4 of 10 bytes go, the next turn offers the other 6.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Fail("write tcp " + peer_ + ": " + std::strerror(errno));
    }
    switch (await(fd_, POLLOUT, deadline, stop)) {
      case Ready::kStopped:
        return stopped();
      case Ready::kTimedOut:
        return Fail("write tcp " + peer_ + std::string(kTimeoutText));
      case Ready::kReady:
        break;
    }
  }
  return {};
}

bool IsTimeout(const Error& e) { return e.Message.ends_with(kTimeoutText); }

}  // namespace kdv::telnet
