// The `quality` command once its options are read: runs the test, prints the
// report on standard output and every status line and message on standard error.
#pragma once

#include "quality/quality.h"

namespace kdv::app {

// Runs the test of `options`; returns the exit code: 0 written, 2 a refusal
// meant for the user, 1 any other failure. With `page`, a report for a
// terminal goes through the pager.
int qualityCommand(const quality::Options& options, bool page);

}  // namespace kdv::app
