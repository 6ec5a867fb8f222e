// One feed session against a server that sends any bytes: the login prompt
// is looked for, the call sent, and every spot line recorded. The session
// ends cleanly (the server closes) or with an error, never a crash, and the
// day file it leaves reads back.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "check.h"
#include "telnet/telnet.h"

namespace {

// The server's side, on one thread for the whole run (a thread started and
// ended per input cost more than the session): for each input it sends the
// bytes, then the end of the stream, and drains the call sent back so that
// the session's write never waits, until the session closes its end.
class Server {
 public:
  Server() : thread_([this] { run(); }) {}

  // Serves `bytes` on `fd`, which the server closes once the session has.
  void Start(int fd, std::string_view bytes) {
    {
      std::lock_guard lock(mu_);
      fd_ = fd;
      bytes_ = bytes;
    }
    changed_.notify_all();
  }

  // Waits until the input given to Start is served and its socket closed.
  void Finish() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return fd_ < 0; });
  }

 private:
  void run() {
    for (;;) {
      int fd;
      std::string_view bytes;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return fd_ >= 0; });
        fd = fd_;
        bytes = bytes_;
      }
      serve(fd, bytes);
      {
        std::lock_guard lock(mu_);
        fd_ = -1;
      }
      changed_.notify_all();
    }
  }

  static void serve(int fd, std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  int fd_ = -1;  // the socket being served; -1 when idle
  std::string_view bytes_;
  std::thread thread_;  // last: it starts once the others exist
};

}  // namespace

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  // Never destroyed: the run ends with the thread waiting for the next input.
  static Server* const server = new Server();
  int fds[2];
  fuzz::Expect(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  server->Start(fds[1], bytes);
  telnet::Dial = [fd = fds[0]](const telnet::Stop&) -> Result<telnet::Conn> {
    return telnet::Conn(fd, "fuzz");
  };
  // The session's own folder below the scratch one, left empty by each input.
  const std::filesystem::path folder_path = fuzz::Scratch() / "login";
  const std::string folder = folder_path.string();
  std::atomic<int64_t> counter = 0;
  telnet::Stop stop;
  {
    telnet::DayWriter writer(folder);
    Result<void> ended = telnet::Session("K1ABC", writer, counter, stop);
    (void)ended;
  }
  server->Finish();
  const std::vector<std::string> files = telnet::dayFiles(folder);
  fuzz::Expect(files.size() <= 1, "one session at one time wrote several day files");
  if (!files.empty()) {
    telnet::DayRead back = telnet::readDay(Now(), folder, {});
    fuzz::Expect(!back.Err, "the session's day file does not read back");
  }
  // What a session writes: its day files and the session log. Removed one by
  // one (a walk of the folder tree per input cost more than the session).
  for (const std::string& file : files) std::filesystem::remove(file);
  std::filesystem::remove(folder_path / "sessions.log");
}
