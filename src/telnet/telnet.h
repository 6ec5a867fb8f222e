// The network's telnet feed, recorded: the spot line parser, the day files in
// the archive's columns, one login session, the reconnecting listener loop,
// and the readers of the recording (a day's spots, recorded spans, status counts).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "spots/spot.h"

namespace kdv::telnet {

// The day file's columns, in file order.
inline constexpr size_t kColumnCount = 13;
inline constexpr std::array<std::string_view, kColumnCount> kColumns = {
    "callsign", "de_pfx", "de_cont", "freq", "band",  "dx",     "dx_pfx",
    "dx_cont",  "mode",   "db",      "date", "speed", "tx_mode"};

// One parsed spot line: the day file's fields in column order.
using Row = std::array<std::string, kColumnCount>;

// Two recorded spots more than this apart leave a gap between them.
inline constexpr Duration kGapLimit = std::chrono::seconds(300);

// A stretch of UTC time from A up to B (A not after B).
struct Span {
  Time A;
  Time B;
  friend bool operator==(const Span&, const Span&) = default;
};

// ---- Lines and the call sign

// The operator's call sign: "listen_call" of the user configuration, upper-cased;
// empty when not configured.
std::string ConfiguredCall();

// Whether `call` has the form the feed accepts at login: 3 to 12 of A-Z, 0-9 and "/".
bool IsCallsign(std::string_view call);

// The band holding `khz`, edges inclusive ("20m"); empty when no band does.
std::string_view BandOf(double khz);

// One feed line as a day file row stamped `received_at`; none for every line
// that is not a spot (announcements, the login banner).
std::optional<Row> ParseLine(std::string_view line, Time received_at);

// ---- Day files and the session log

// The open day file of a recording. Each row reaches the disk as it is
// written; a row cut off by a crash is ended by the next writer of that day.
class DayWriter {
 public:
  explicit DayWriter(std::string folder);
  ~DayWriter();
  DayWriter(const DayWriter&) = delete;
  DayWriter& operator=(const DayWriter&) = delete;

  // Appends `row` to the file of its date's day, moving to that day's file
  // (and pruning old ones) when the day changes. A failed write closes the
  // file, so the next row opens it afresh.
  [[nodiscard]] Result<void> Write(const Row& row);
  void Close();

  const std::string Folder;

 private:
  [[nodiscard]] Result<void> open(const std::string& day);

  std::string day_;  // YYYYMMDD of the open file; empty when none is open
  int fd_ = -1;
};

// Removes the day files of `folder` older than `day` and the two days before it.
void Prune(const std::string& folder, Time day);

// The folder's day files (YYYYMMDD.csv), sorted by name, so by date; empty
// when the folder cannot be listed.
std::vector<std::string> dayFiles(const std::string& folder);

// Appends "YYYY-MM-DDTHH:MM:SSZ event" to sessions.log in `folder`. Errors
// are ignored: the session log never stops a recording.
void LogSession(std::string_view event, const std::string& folder);

// ---- Sessions and the listener loop

// A one-shot stop signal. Fire is async-signal-safe, so a signal handler may
// call it; waiters poll Fd, which turns readable once fired.
class Stop {
 public:
  Stop();
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  void Fire();
  bool Fired() const { return fired_.load(); }
  int Fd() const { return fds_[0]; }

 private:
  std::atomic<bool> fired_{false};
  int fds_[2] = {-1, -1};
};

// A TCP connection to the feed. Reads and writes wait no longer than their
// deadline and end early when the stop signal fires.
class Conn {
 public:
  Conn(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}
  ~Conn();
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&&) = delete;
  Conn(const Conn&) = delete;

  // Up to `n` bytes into `buf`; 0 at the end of the stream. Fails with a
  // timeout error (IsTimeout) once `deadline` passes, and when `stop` fires.
  [[nodiscard]] Result<size_t> Read(char* buf, size_t n, Time deadline, const Stop& stop);
  [[nodiscard]] Result<void> Write(std::string_view bytes, const Stop& stop);

 private:
  int fd_;
  std::string peer_;
};

// Whether a dial or read error is a network timeout.
bool IsTimeout(const Error& e);

// One connection: dial, wait for the login prompt, send the call sign, then
// write every spot line through `writer`, adding one to `counter` per row.
// Ends without an error when the server closes the connection; with the
// error of a failed dial, read or write, a silent feed (IdleLimit) or `stop`.
[[nodiscard]] Result<void> Session(const std::string& call, DayWriter& writer,
                                   std::atomic<int64_t>& counter, const Stop& stop);

// Records into `folder` until `stop` fires, reconnecting after each session
// with a back-off. `say` receives each line meant for the user. Fails only
// when `call` is not a call sign.
[[nodiscard]] Result<void> Listen(const std::string& call, const std::string& folder, Stop& stop,
                                  const std::function<void(const std::string&)>& say);

// ---- Reading the recording

// A day's spots from its day file, when there is one.
struct DayRead {
  spots::SpotList Spots;
  bool Found = false;
  std::optional<Error> Err;  // a read error; the spots before it are kept
};
DayRead readDay(Time day, const std::string& folder, const spots::Filter& filter);

// The stretches of time the recording covers, sorted by start.
std::vector<Span> recorded(const std::string& folder);

// The stretches of spot `times` (sorted in place): spots at most kGapLimit
// apart form one; a lone spot forms none.
std::vector<Span> Spans(std::vector<Time>& times);

// The status counts of the recording.
struct Tally {
  int64_t Spots = 0;
  int64_t Today = 0;  // in the day file of `now`'s UTC day
  Time Oldest;        // zero when none
  Time Newest;
  std::vector<Span> Gaps;  // oldest first
};

// Counts the recording in `folder`. Each call reads only what was appended
// since the previous one (a process-wide cache); safe from any thread.
Tally Summary(const std::string& folder, Time now);

// ---- Replaceable for tests

// Connects to the feed: by default TCP to paths::TelnetServer() with a
// 30-second limit, given up when `stop` fires.
extern std::function<Result<Conn>(const Stop& stop)> Dial;
// Waits out a back-off of `wait`; true when `stop` fired first. Default: the real wait.
extern std::function<bool(Duration wait, const Stop& stop)> WaitOut;
// How long a silent feed may stay silent before its session ends (5 minutes).
extern Duration IdleLimit;

}  // namespace kdv::telnet
