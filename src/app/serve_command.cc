#include "app/serve_command.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/assets.h"

namespace kdv::app {
namespace {

// How long a stop waits for the running checks to end (a check ends at its
// next status line; a network read can take longer).
constexpr std::chrono::seconds kJobsGrace(10);

void say(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

int serveCommand(const serve::Options& options) {
  // The signals wait for the main thread: every thread started from here on
  // inherits the mask, so none of them is interrupted by one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A page that goes away mid-answer is a failed write, not the end.
  std::signal(SIGPIPE, SIG_IGN);

  Result<std::unique_ptr<serve::Server>> server = serve::Server::Start(options, desktop::Assets());
  if (!server) {
    say(stderr, "error: " + server.error().Message);
    return 1;
  }
  serve::Server& s = **server;
  say(stdout, "Open " + s.Address());
  if (s.Beyond()) {
    say(stderr,
        "Listening beyond this computer on " + options.Host + ":" + std::to_string(s.Port()) +
            ": whoever can reach it needs the token above, which gives the use of this program's "
            "checks, reports and recorder." +
            (options.Cert.empty() ? " The connection is not encrypted: use --cert and --key, or "
                                    "an SSH tunnel to a loopback address."
                                  : ""));
  }
  if (options.KeepToken) say(stderr, "The token is kept in " + serve::TokenFile() + ".");
  say(stderr, "Press Ctrl+C to stop.");

  int caught = 0;
  sigwait(&stop, &caught);
  say(stderr, "Stopping: ending the running checks.");
  if (!s.Stop(kJobsGrace)) {
    // A check that does not stop in time must not hold the server alive.
    say(stderr, "A check did not stop in time; it ends with the program.");
    std::_Exit(0);
  }
  return 0;
}

}  // namespace kdv::app
