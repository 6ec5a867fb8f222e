// The simulated network as a child process for tests: generates a small day
// into a folder, serves it on 127.0.0.1 and stops it at the end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kdv::testing {

class SimProcess {
 public:
  // Runs the simulator's command line with `args`; waits for it to end when
  // `serve` is false, else until it prints its READY line.
  SimProcess(const std::string& script, std::vector<std::string> args, bool serve) {
    int out[2];
    if (::pipe(out) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<std::string> all = {"python3", script};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      argv.reserve(all.size() + 1);
      for (std::string& a : all) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, in) != nullptr) {
      std::string text(line);
      if (serve && text.starts_with("READY ")) {
        size_t at = text.find("http=");
        http_port_ = std::stoi(text.substr(at + 5));
        break;
      }
    }
    if (serve) {
      // Later output is not read; the pipe stays open so the child never
      // writes into a closed pipe.
      out_ = in;
    } else {
      std::fclose(in);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      pid_ = -1;
    }
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) {
      std::fclose(out_);
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // A generate run ended well.
  bool Ok() const { return ok_; }
  // The served HTTP port, 0 when the server did not come up.
  int HttpPort() const { return http_port_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool ok_ = false;
  int http_port_ = 0;
};

}  // namespace kdv::testing
