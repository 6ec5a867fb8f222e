/*
 * Plays scripted byte streams to TCP clients on loopback. One thread accepts connections and gives
 * each its own reader, which gathers what the client sends, and its own player, which walks the
 * script. They share mu_ and cv_: the reader signals new bytes or a close, and the player waits on
 * them. Destruction sets stopping_, wakes the waiters and joins the threads before their sockets
 * are closed.
 */
#include "support/feed_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kdv::testing {

// mu_ guards received and closed; fd is set before either thread starts and is closed only after
// both are joined.
struct FeedServer::Client {
  int fd = -1;
  std::string received;
  bool closed = false;  // the client closed its side
  std::thread player;
  std::thread reader;
};

namespace {

// Binds without listening, so the caller decides whether connections are taken; port 0 lets the
// kernel pick a free one.
int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A port that cannot be bound would leave the test listening nowhere.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("feed server: bind");
    std::abort();
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void sendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

FeedServer::FeedServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  listen_fd_ = listenOn(0);
  ::listen(listen_fd_, 16);
  port_ = portOf(listen_fd_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FeedServer::~FeedServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // No lock here: the acceptor is joined, so the list can no longer grow, and a reader needs mu_
  // to finish, so holding it across the joins would deadlock.
  for (auto& client : clients_) {
    ::shutdown(client->fd, SHUT_RDWR);
    client->player.join();
    client->reader.join();
    ::close(client->fd);
  }
}

std::vector<std::string> FeedServer::Received() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& client : clients_) out.push_back(client->received);
  return out;
}

void FeedServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // With two scripts, connections 0, 1, 2 and 3 get scripts 0, 1, 1 and 1; the list of scripts
    // must not be empty.
    size_t index = std::min(clients_.size(), scripts_.size() - 1);
    auto client = std::make_unique<Client>();
    // Both threads keep this pointer; it stays valid as clients_ grows because the vector moves
    // only the owning pointers.
    Client* c = client.get();
    c->fd = fd;
    c->reader = std::thread([this, c] {
      char buf[1024];
      for (;;) {
        ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        std::lock_guard held(mu_);
        if (n <= 0) {
          c->closed = true;
          cv_.notify_all();
          return;
        }
        c->received.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
    });
    c->player = std::thread([this, c, index] { play(*c, scripts_[index]); });
    clients_.push_back(std::move(client));
  }
}

void FeedServer::play(Client& client, const Script& script) {
  auto wait = [&](auto done) {
    std::unique_lock lock(mu_);
    // A stop or a close ends the wait too and yields false, even if done() holds by then.
    cv_.wait(lock, [&] { return stopping_ || client.closed || done(); });
    return !stopping_ && !client.closed;
  };
  for (const Step& step : script) {
    switch (step.kind) {
      case Step::Kind::kSend:
        sendAll(client.fd, step.bytes);
        break;
      case Step::Kind::kPause: {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(step.ms), [&] { return stopping_; });
        break;
      }
      case Step::Kind::kLogin:
        // Searches everything received since the connection opened, so a line that came earlier
        // passes at once.
        if (!wait([&] { return client.received.find("\r\n") != std::string::npos; })) return;
        break;
      case Step::Kind::kSilent:
        wait([] { return false; });
        return;
      case Step::Kind::kStream:
        for (int n = 1;; ++n) {
          sendAll(client.fd, step.line(n));
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, std::chrono::milliseconds(step.ms),
                           [&] { return stopping_ || client.closed; })) {
            return;
          }
        }
    }
  }
  ::shutdown(client.fd, SHUT_WR);
}

int RefusingPort() {
  int fd = listenOn(0);
  int port = portOf(fd);
  ::close(fd);
  return port;
}

}  // namespace kdv::testing
