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

// Kills the recorder that holds the lock (it may be of an older program) and
// waits up to 5 seconds for its lock to end.
Result<void> stopRunning() {
  std::string folder = paths::Telnet();
  if (!Running(folder)) return {};
  int64_t pid = ReadLockFile(folder).Pid;
  if (pid <= 0 || pid == ::getpid()) {
    return Fail(std::string("no recorder's process ID in ") + kLockFile);
  }
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    return Fail("kill " + std::to_string(pid) + ": " + std::strerror(errno));
  }
  for (int i = 0; i < 50; ++i) {
    if (!Running(folder)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!Running(folder)) return {};
  return Fail("it still holds the lock");
}

Result<void> install(const Autostart& layer, const std::string& executable) {
  if (Result<void> r = layer.Register(executable); !r) return r;
  if (Result<void> r = stopRunning(); !r) {
    return Fail("registered at logon, but the running recorder couldn't be stopped: " +
                r.error().Message);
  }
  return layer.Start(executable);
}

Result<void> uninstall(const Autostart& layer) {
  if (Result<void> r = layer.Unregister(); !r) return r;
  if (Result<void> r = stopRunning(); !r) {
    return Fail("removed from logon, but the running recorder couldn't be stopped: " +
                r.error().Message);
  }
  return {};
}

}  // namespace

Result<void> SetAlways(bool on, const std::string& executable) {
  if (!on) return uninstall(Platform());
  if (telnet::ConfiguredCall().empty()) {
    return Fail("set listen_call (your callsign) in " + paths::Config() + " to record");
  }
  return install(Platform(), executable);
}

Result<std::string> Binary() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Fail("finding this program: " + ec.message());
  return exe.string();
}

}  // namespace kdv::listener
