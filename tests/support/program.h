// Runs a built program as its user would, and waits for state that another
// thread or process reaches.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace kdv::testing {

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Where a started program's standard output or error goes: the descriptor
// `fd` when it names one, else the file `path`, created afresh.
struct Sink {
  std::string path;
  int fd = -1;
};

// Starts `argv` (argv[0] is the program's path) with this process's
// environment changed by `env`, standard input empty and its output on `out`
// and `err`. The child's pid, or -1 with a test failure when it cannot start.
inline pid_t SpawnTo(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env, const Sink& out,
                     const Sink& err) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) env_texts.push_back(entry);
  }
  for (const auto& [name, value] : env) env_texts.emplace_back(name + '=').append(value);
  std::vector<char*> envp;
  envp.reserve(env_texts.size() + 1);
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_texts = argv;
  std::vector<char*> argp;
  argp.reserve(arg_texts.size() + 1);
  for (std::string& a : arg_texts) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  for (const auto& [fd, sink] : {std::pair{1, &out}, std::pair{2, &err}}) {
    if (sink->fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, sink->fd, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, sink->path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
  }
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return -1;
  }
  return pid;
}

// SpawnTo with standard output to the file `out`, and standard error to
// `err_fd` when it names one (a terminal, say), else to the file `err`.
inline pid_t Spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const std::string& out,
                   const std::string& err, int err_fd = -1) {
  return SpawnTo(argv, env, {out}, {err, err_fd});
}

// SpawnTo with standard output on `out_fd` and standard error on `err_fd`.
inline pid_t SpawnOn(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env, int out_fd, int err_fd) {
  return SpawnTo(argv, env, {"", out_fd}, {"", err_fd});
}

// Runs `binary` with `args` through Spawn and waits for its end. Standard
// output is caught; standard error too, unless `err_fd` names where it
// should go instead.
inline Ran RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, int err_fd = -1) {
  TempDir streams;
  const std::string out_path = (streams / "out").string();
  const std::string err_path = (streams / "err").string();
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran ran;
  const pid_t pid = Spawn(argv, env, out_path, err_path, err_fd);
  if (pid < 0) return ran;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.out = ReadAll(out_path);
  if (err_fd < 0) ran.err = ReadAll(err_path);
  return ran;
}

// Polls `done` for up to 20 seconds; true once it holds.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace kdv::testing
