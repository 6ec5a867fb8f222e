// Starting other programs by an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace kdv::listener {

// What a finished program left: its exit status and its standard output and
// error, combined.
struct Ran {
  int Code = 0;  // the exit status; 128 + the signal when a signal ended it
  std::string Output;
};

// Runs `argv` (argv[0] looked up on PATH) with no input and waits for it.
// Fails only when it cannot be started.
[[nodiscard]] Result<Ran> Run(const std::vector<std::string>& argv);

// `argv` as one line for messages: "systemctl --user enable x.service".
std::string CommandLine(const std::vector<std::string>& argv);

// Starts the program at the path argv[0] in a session of its own, detached
// from this process (not waited for, no terminal, input and output on
// /dev/null), so it outlives this process.
[[nodiscard]] Result<void> StartDetached(const std::vector<std::string>& argv);

}  // namespace kdv::listener
