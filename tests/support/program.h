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

// Runs `binary` with `args` and this process's environment changed by `env`,
// standard input empty. Standard output is caught; standard error too, unless
// `err_fd` names where it should go instead (a terminal, say).
inline Ran RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, int err_fd = -1) {
  TempDir streams;
  const std::string out_path = (streams / "out").string();
  const std::string err_path = (streams / "err").string();

  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) env_texts.push_back(entry);
  }
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = binary;
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv{program.data()};
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  pid_t pid = 0;
  Ran ran;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return ran;
  }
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
