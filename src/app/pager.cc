#include "app/pager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kdv::app {
namespace {

// Writes all of `text` to `fd`; 0, or the errno of the failure.
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

bool onPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + std::string(program)).c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// The pager's shell command; none when paging is turned off or there is no
// pager to run.
std::optional<std::string> pagerCommand() {
  if (const char* pager = std::getenv("PAGER")) {
    const std::string command = pager;
    if (command.find_first_not_of(" \t") == std::string::npos || command == "cat") {
      return std::nullopt;
    }
    return command;
  }
  if (!onPath("less")) return std::nullopt;
  return "less";
}

// Starts `command` through the shell reading from a pipe; the pipe's writing
// end, or -1 when it cannot start.
int startPager(const std::string& command, pid_t& pid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  // less: quit when it all fits on one screen, keep colours, leave the text
  // on the screen; unless the user has options of their own.
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  if (std::getenv("LESS") == nullptr) env_texts.emplace_back("LESS=FRX");
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  // The pager takes the signals this program ignores as they come.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::string shell = "/bin/sh";
  std::string dash_c = "-c";
  std::string line = command;
  char* argv[] = {shell.data(), dash_c.data(), line.data(), nullptr};
  const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (spawned != 0) {
    ::close(ends[1]);
    return -1;
  }
  return ends[1];
}

}  // namespace

int WriteOut(std::string_view text, bool page) {
  std::fflush(stdout);
  if (page && ::isatty(STDOUT_FILENO) == 1) {
    if (std::optional<std::string> command = pagerCommand()) {
      pid_t pid = -1;
      if (const int fd = startPager(*command, pid); fd >= 0) {
        // Ctrl+C belongs to the pager while it runs: it must not end this
        // program and leave the pager without its terminal.
        struct sigaction ignore{};
        struct sigaction old_int{};
        struct sigaction old_quit{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGINT, &ignore, &old_int);
        ::sigaction(SIGQUIT, &ignore, &old_quit);
        const int err = writeAll(fd, text);
        ::close(fd);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
        return err;
      }
    }
  }
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (written) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace kdv::app
