/*
 * Starts programs in two ways. Run spawns one, gathers its output through a pipe until that
 * closes, then collects its exit status. StartDetached forks twice so that the program belongs to
 * no one here, and learns through a pipe only whether the exec worked. Both hand on this process's
 * environment.
 */
#include "listener/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kdv::listener {
namespace {

// The pointers borrow from `args`, which must outlive the result and stay unchanged. The exec
// calls need the closing null.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int statusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// Nothing is quoted, so an argument with spaces can't be told apart; fit for messages, not for
// running.
std::string CommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

Result<Ran> Run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copies made on 1 and 2
  // don't carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args = argvOf(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns its error instead of setting errno.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return Fail(CommandLine(argv) + ": " + std::strerror(rc));
  }
  Ran ran;
  char buf[4096];
  // The end of file comes only when every write end is closed, hence the close of ours above.
  // Reading goes before waitpid: a program that fills the pipe would otherwise block while we wait
  // for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ran.Output.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.Code = statusCode(status);
  return ran;
}

Result<void> StartDetached(const std::vector<std::string>& argv) {
  // Built before the fork, as allocating memory in the child isn't async-signal-safe.
  std::vector<char*> args = argvOf(argv);
  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Fail(std::string("fork: ") + std::strerror(err));
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on. The middle process ends at
    // once, so the recorder is nobody's child and leaves no zombie.
    ::setsid();
    pid_t grandchild = ::fork();
    // The exit status tells the parent whether the second fork worked. The grandchild doesn't lead
    // the session, so it can't gain a controlling terminal.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
    ::execve(args[0], args.data(), environ);
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  // Waits until the exec closes the pipe or an error number arrives. Nothing read means the exec
  // worked or there was no grandchild; the middle process's status below tells the two apart.
  ssize_t got = ::read(report[0], &err, sizeof err);
  ::close(report[0]);
  if (got == sizeof err) return Fail("start " + argv[0] + ": " + std::strerror(err));
  if (statusCode(status) != 0) return Fail("start " + argv[0] + ": fork failed");
  return {};
}

}  // namespace kdv::listener
