// A child process for tests: started by an argument vector with extra
// environment variables, its standard output and error kept in files.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/temp_dir.h"

namespace kdv::testing {

class Child {
 public:
  // Starts `argv` with `env` set on top of this process's environment.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
      : out_(dir_ / "stdout"), err_(dir_ / "stderr"), pid_(Spawn(argv, env, out_, err_)) {}
  ~Child() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The exit status; 128 + the signal when a signal ended it.
  int Wait() {
    if (pid_ < 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Stdout() const { return ReadAll(out_); }
  std::string Stderr() const { return ReadAll(err_); }

 private:
  TempDir dir_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

// Runs `argv` to its end: exit status, standard output and standard error.
struct Finished {
  int Code;
  std::string Out;
  std::string Err;
};
inline Finished RunToEnd(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env) {
  Child child(argv, env);
  int code = child.Wait();
  return {code, child.Stdout(), child.Stderr()};
}

}  // namespace kdv::testing
