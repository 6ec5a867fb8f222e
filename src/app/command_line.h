// The command line: `quality`, `listen` and `--version`; with no argument the
// desktop window. Standard output carries only what was asked for (a report,
// a usage text on --help, the version); every message goes to standard error.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "quality/quality.h"

namespace kdv::app {

// Runs the program with `args` (the process arguments less the program name)
// and returns the process's exit code: 0 done, 1 failure, 2 usage error or a
// refusal meant for the user.
int run(std::span<const std::string> args);

// Reads the arguments of `quality` (those after the command name) into
// `options`, and --no-pager (the report is not paged on a terminal) into
// `no_pager`. Returns the exit code when the command must end at once: after
// --help (usage written to standard output, 0) or a usage error (usage and the
// error line written to standard error, 2).
std::optional<int> readQuality(std::span<const std::string> args, quality::Options& options,
                               bool& no_pager);

}  // namespace kdv::app
