// The recorder process: the lock, the signals that stop it, the listener loop.
#include <signal.h>

#include <atomic>
#include <string>

#include "listener/listener.h"
#include "paths/paths.h"
#include "telnet/telnet.h"

namespace kdv::listener {
namespace {

// A signal handler gets no context argument, so the target is global. That allows one SignalStop
// at a time: a second would replace the first's target.
std::atomic<telnet::Stop*> signalled{nullptr};

void onSignal(int) {
  // Runs in the middle of whatever was interrupted, so Fire must stay async-signal-safe.
  if (telnet::Stop* stop = signalled.load()) stop->Fire();
}

// Fires `stop` on an interrupt or termination signal while it lives.
class SignalStop {
 public:
  explicit SignalStop(telnet::Stop& stop) {
    // Set before the handlers are installed, and cleared only after the old ones are back, so a
    // signal caught in between still finds its target.
    signalled.store(&stop);
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~SignalStop() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    signalled.store(nullptr);
  }
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

 private:
  struct sigaction old_int_{};
  struct sigaction old_term_{};
};

}  // namespace

int Record(const std::function<void(const std::string&)>& say) {
  std::string call = telnet::ConfiguredCall();
  if (call.empty()) {
    say("Set \"listen_call\" (your callsign) in " + paths::Config() + " to record the feed.");
    return 2;
  }
  std::string folder = paths::Telnet();
  Result<Held> held = Lock(folder);
  if (!held) {
    say(held.error().Message);
    return 2;
  }
  // Locals end in reverse order: the old handlers return, then `stop` goes, and the lock is
  // released last. SetAlways takes the free lock as the sign that the recorder has finished.
  telnet::Stop stop;
  SignalStop signals(stop);
  Result<void> done = telnet::Listen(call, folder, stop, say);
  if (!done) {
    say(done.error().Message);
    return 2;
  }
  return 0;
}

}  // namespace kdv::listener
