#include "app/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace kdv::app {
namespace {

// The terminal of the line shown now, -1 when none: what the signal handler
// ends with a newline.
std::atomic<int> shownOn{-1};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Async-signal-safe: ends the line, then lets the signal do what it would
// have done.
void onStop(int sig) {
  const int fd = shownOn.exchange(-1);
  if (fd >= 0) {
    const ssize_t ignored = ::write(fd, "\n", 1);
    (void)ignored;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

bool LiveTerminal(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) == 1 && (term == nullptr || std::string_view(term) != "dumb");
}

LiveLine::LiveLine(int fd) : fd_(fd) {
  struct sigaction action{};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

LiveLine::~LiveLine() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  shownOn.store(-1);
}

void LiveLine::Show(const std::string& text) {
  // A line longer than the terminal wraps, and \r no longer returns to its start.
  winsize size{};
  const size_t width = ::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
  std::string line = text.size() >= width ? text.substr(0, width - 1) : text;
  // Marked shown first: a signal that comes as the line is written ends it.
  shownOn.store(fd_);
  writeAll(fd_, "\r" + line + "\033[K");
}

void LiveLine::Clear() {
  if (shownOn.exchange(-1) >= 0) writeAll(fd_, "\r\033[K");
}

void LiveLine::End() {
  if (shownOn.exchange(-1) >= 0) writeAll(fd_, "\n");
}

}  // namespace kdv::app
