// A scripted telnet feed on 127.0.0.1 for tests: each accepted connection
// plays the next script (the last one again once they run out) and keeps what
// the client sent.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kdv::testing {

struct Step {
  enum class Kind {
    kSend,    // send `bytes` in one piece
    kPause,   // wait `ms` (so that the next piece arrives in a read of its own)
    kLogin,   // wait until the client has sent a line
    kSilent,  // send nothing more and keep the connection open until the client closes
    kStream,  // send line(1), line(2), ... every `ms` until the client closes
  };
  Kind kind;
  std::string bytes;
  int ms = 0;
  std::function<std::string(int)> line;

  static Step Send(std::string b) { return {Kind::kSend, std::move(b), 0, {}}; }
  static Step Pause(int ms) { return {Kind::kPause, {}, ms, {}}; }
  static Step Login() { return {Kind::kLogin, {}, 0, {}}; }
  static Step Silent() { return {Kind::kSilent, {}, 0, {}}; }
  static Step Stream(int ms, std::function<std::string(int)> line) {
    return {Kind::kStream, {}, ms, std::move(line)};
  }
};
using Script = std::vector<Step>;

class FeedServer {
 public:
  // A script that ends without kSilent or kStream closes the connection.
  explicit FeedServer(std::vector<Script> scripts);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  int Port() const { return port_; }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // What the client sent on each connection so far, in order of connection.
  std::vector<std::string> Received();

 private:
  struct Client;
  void acceptLoop();
  void play(Client& client, const Script& script);

  std::vector<Script> scripts_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Client>> clients_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses connections (nothing listens on it).
int RefusingPort();

}  // namespace kdv::testing
