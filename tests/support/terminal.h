// A pseudo-terminal for tests of what a program shows on a terminal (start the
// program on it with program.h's SpawnOn).
#pragma once

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/program.h"

namespace kdv::testing {

// A pseudo-terminal: a program writes to Slave(); the test reads what the
// screen got from the master side.
class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      ADD_FAILURE() << "openpty failed";
  }
  ~Pty() {
    CloseSlave();
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int Slave() const { return slave_; }
  // Once the program has the slave, the test lets go of it, so that reading
  // ends when the program does.
  void CloseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  // Reads what the screen got, until it holds `text` or 20 seconds pass;
  // whether it holds it.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 200 && screen_.find(text) == std::string::npos; ++i) read(100);
    return screen_.find(text) != std::string::npos;
  }
  // Reads until the program's end closes the terminal (or 20 seconds pass).
  const std::string& ReadToEnd() {
    for (int i = 0; i < 200 && read(100); ++i) {
    }
    return screen_;
  }
  const std::string& Screen() const { return screen_; }

 private:
  // Reads what arrives within `ms`; false once the other side is closed.
  bool read(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string screen_;
};

}  // namespace kdv::testing
