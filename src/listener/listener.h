// The recorder of the telnet feed as a process: one per telnet folder, held by
// an exclusive lock on listen.lock; its status; and the switch that runs it in
// the background from logon (a systemd user service on Linux, the Run key on
// Windows).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "common/error.h"

namespace kdv::listener {

// Receives one line for the user.
using Say = std::function<void(const std::string&)>;

// A gap in the recording, UTC, as YYYY-MM-DD HH:MM:SS.
struct Gap {
  std::string From;
  std::string To;
  friend bool operator==(const Gap&, const Gap&) = default;
};

// The listener's status. Times are UTC, YYYY-MM-DD HH:MM:SS, empty when unknown.
struct Status {
  bool Available = false;  // a call sign is configured
  std::string Call;
  bool Running = false;             // a recorder holds the lock now
  bool Always = false;              // registered to run from logon
  std::string Last;                 // the last session log line
  std::vector<std::string> Events;  // the last 200 session log lines, oldest first
  std::string Version;              // the running recorder's release
  bool Outdated = false;            // it is an older release than this program
  std::string Folder;
  std::string Config;
  std::string Started;
  int64_t UptimeS = 0;
  int64_t Spots = 0;
  int64_t SpotsToday = 0;
  std::string Oldest;
  std::string Newest;
  std::vector<Gap> Gaps;
  std::string File;  // today's day file, whether or not it exists
  int64_t FileBytes = 0;
};

// The lock of a running recorder; released by Release, destruction or the
// process's end.
class Held {
 public:
  Held() = default;
  explicit Held(int fd) : fd_(fd) {}
  Held(Held&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Held& operator=(Held&& other) noexcept;
  ~Held() { Release(); }

  void Release();

 private:
  int fd_ = -1;
};

// Takes the folder's lock without waiting and writes this process's ID and
// Version into listen.lock. Fails with "another recorder is already running
// on this machine" while another process holds it.
[[nodiscard]] Result<Held> Lock(const std::string& folder);

// Whether a recorder holds the folder's lock (tested by taking it at once).
bool Running(const std::string& folder);

// Runs the recorder in this process until an interrupt or termination signal:
// 0 after an orderly stop, 2 when it could not record. `say` receives each
// line for the user.
int Record(const std::function<void(const std::string&)>& say);

// On: registers the recorder at logon and (re)starts it from `executable`,
// replacing a running recorder. Off: removes it and stops the running recorder.
// `say` receives a line for each change made to the system, and for each
// change undone when a later step fails, so that nothing is left half done.
// A running recorder is asked to stop (SIGTERM, so it logs its stop) and
// killed only when it has not stopped after a grace period.
[[nodiscard]] Result<void> SetAlways(bool on, const std::string& executable, const Say& say = {});

Status Current();

// The status as the page reads it: "available", "call", "running", "always",
// "last", "events", "version", "outdated", "folder", "config", "started",
// "uptimeS", "spots", "spotsToday", "oldest", "newest", "gaps" (of "from" and
// "to"), "file", "fileBytes".
nlohmann::json ToJSON(const Status& status);

// This program's executable, with symbolic links resolved.
[[nodiscard]] Result<std::string> Binary();

// The last `n` non-empty lines of the folder's session log, oldest first.
std::vector<std::string> Events(const std::string& folder, size_t n);

// Whether release `a` (X.Y.Z or X.Y.Z-previewN) is older than release `b`.
// An empty `a` is older than any release.
bool older(const std::string& a, const std::string& b);

}  // namespace kdv::listener
