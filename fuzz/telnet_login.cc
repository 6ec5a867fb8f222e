// One feed session against a server that sends any bytes: the login prompt
// is looked for, the call sent, and every spot line recorded. The session
// ends cleanly (the server closes) or with an error, never a crash, and the
// day file it leaves reads back.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "check.h"
#include "telnet/telnet.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  int fds[2];
  fuzz::Expect(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  // The server's side: the bytes, then the end of the stream; the call sent
  // back is drained so that the session's write never waits.
  std::thread server([fd = fds[1], bytes] {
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
  });
  telnet::Dial = [fd = fds[0]](const telnet::Stop&) -> Result<telnet::Conn> {
    return telnet::Conn(fd, "fuzz");
  };
  // The session's own folder below the scratch one, emptied for each input.
  const std::string folder = (fuzz::Scratch() / "login").string();
  std::filesystem::remove_all(folder);
  std::atomic<int64_t> counter = 0;
  telnet::Stop stop;
  {
    telnet::DayWriter writer(folder);
    Result<void> ended = telnet::Session("K1ABC", writer, counter, stop);
    (void)ended;
  }
  server.join();
  const std::vector<std::string> files = telnet::dayFiles(folder);
  fuzz::Expect(files.size() <= 1, "one session at one time wrote several day files");
  if (!files.empty()) {
    telnet::DayRead back = telnet::readDay(Now(), folder, {});
    fuzz::Expect(!back.Err, "the session's day file does not read back");
  }
}
