// The background switch: register or remove the recorder at logon, and stop
// a running recorder by the process ID in its lock file.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "listener/autostart.h"
#include "listener/listener.h"
#include "listener/lock_file.h"
#include "paths/paths.h"
#include "telnet/telnet.h"

namespace kdv::listener {
namespace {

// How long a recorder asked to stop may take to log its stop and let go of
// its lock before it is killed.
constexpr auto kGrace = std::chrono::seconds(5);

// Whether the folder's recorder let go of its lock within `limit`.
bool endedWithin(const std::string& folder, std::chrono::milliseconds limit) {
  constexpr auto kPoll = std::chrono::milliseconds(100);
  for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += kPoll) {
    if (!Running(folder)) return true;
    std::this_thread::sleep_for(kPoll);
  }
  return !Running(folder);
}

// Stops the recorder that holds the lock (it may be of an older program):
// SIGTERM first, so that it logs its stop; SIGKILL after the grace period.
Result<void> stopRunning(const Say& say) {
  std::string folder = paths::Telnet();
  if (!Running(folder)) return {};
  int64_t pid = ReadLockFile(folder).Pid;
  if (pid <= 0 || pid == ::getpid()) {
    return Fail(std::string("no recorder's process ID in ") + kLockFile);
  }
  const std::string which = "the running recorder (process " + std::to_string(pid) + ")";
  for (int sig : {SIGTERM, SIGKILL}) {
    if (::kill(static_cast<pid_t>(pid), sig) != 0) {
      return Fail("kill " + std::to_string(pid) + ": " + std::strerror(errno));
    }
    if (endedWithin(folder, sig == SIGTERM ? kGrace : std::chrono::seconds(5))) {
      if (say) {
        say(sig == SIGTERM ? "Stopped " + which
                           : "Killed " + which + ": it had not stopped " +
                                 std::to_string(kGrace.count()) + " s after SIGTERM");
      }
      return {};
    }
  }
  return Fail("it still holds the lock");
}

Result<void> install(const Autostart& layer, const std::string& executable, const Say& say) {
  Result<Undo> registered = layer.Register(executable, say);
  if (!registered) return std::unexpected(registered.error());
  // The registration stays: the recorder it names starts at the next logon.
  if (Result<void> r = stopRunning(say); !r) {
    return Fail("registered at logon, but the running recorder couldn't be stopped: " +
                r.error().Message);
  }
  Result<void> started = layer.Start(executable, say);
  // A registration whose recorder cannot start would only fail again at logon.
  if (!started) (*registered)(say);
  return started;
}

Result<void> uninstall(const Autostart& layer, const Say& say) {
  if (Result<void> r = layer.Unregister(say); !r) return r;
  if (Result<void> r = stopRunning(say); !r) {
    return Fail("removed from logon, but the running recorder couldn't be stopped: " +
                r.error().Message);
  }
  return {};
}

}  // namespace

void Changes::Done(const std::string& line, std::function<Result<void>()> undo,
                   std::string undone) {
  if (say_) say_(line);
  steps_.push_back({std::move(undo), std::move(undone)});
}

void Changes::undoSteps(std::vector<step>& steps, const Say& say) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    Result<void> r = it->undo();
    if (!say) continue;
    say(r ? "Undone: " + it->undone : "Could not undo (" + it->undone + "): " + r.error().Message);
  }
  steps.clear();
}

void Changes::UndoAll() { undoSteps(steps_, say_); }

Undo Changes::Keep() {
  return [steps = std::move(steps_)](const Say& say) mutable { undoSteps(steps, say); };
}

Result<void> SetAlways(bool on, const std::string& executable, const Say& say) {
  if (!on) return uninstall(Platform(), say);
  if (telnet::ConfiguredCall().empty()) {
    return Fail("set listen_call (your callsign) in " + paths::Config() + " to record");
  }
  return install(Platform(), executable, say);
}

Result<std::string> Binary() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Fail("finding this program: " + ec.message());
  return exe.string();
}

}  // namespace kdv::listener
