// A pseudo-terminal for tests of what a program shows on a terminal, and a
// way to start a program with its output on given file descriptors.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kdv::testing {

// Starts `argv` (argv[0] is the program's path) with this process's
// environment changed by `env`, standard input empty, standard output on
// `out_fd` and standard error on `err_fd`. The child's pid, or -1 with a test
// failure when it cannot start.
inline pid_t SpawnOn(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env, int out_fd, int err_fd) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) env_texts.push_back(entry);
  }
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_texts = argv;
  std::vector<char*> argp;
  for (std::string& a : arg_texts) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return -1;
  }
  return pid;
}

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
