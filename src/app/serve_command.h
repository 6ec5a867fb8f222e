// The `serve` command once its options are read: the page and App over HTTP
// until an interrupt or termination signal.
#pragma once

#include "serve/serve.h"

namespace kdv::app {

// Serves, prints the address to open and runs until Ctrl+C or SIGTERM, which
// end the running jobs first; returns the exit code.
int serveCommand(const serve::Options& options);

}  // namespace kdv::app
