// The recorder as the built program runs it, against a feed on 127.0.0.1 that
// misbehaves, on a disk that fills up or turns read-only, and killed at any
// moment: the day file keeps every whole row in order, loses at most the row
// being written, and the recorder carries on once the fault ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "listener/child.h"
#include "support/feed_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "telnet/telnet.h"

namespace kdv {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::Eventually;
using testing::FeedServer;
using testing::ReadAll;
using testing::Step;
using testing::TempDir;

using namespace std::string_literals;

const std::string kHeader =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";

std::string spotLine(int n) {
  return "DX de K1ABC-#: 14025.0 W" + std::to_string(n) + "AW CW 12 dB 25 WPM CQ 1234Z\r\n";
}

const Step kLogin[] = {Step::Send("Please enter your call: "), Step::Login(),
                       Step::Send("\r\nHello\r\n")};

// What a day file holds: its whole rows' spotted calls in order, and the
// rows cut short (each ended by the next writer's line feed).
struct DayText {
  bool header_once = false;
  std::vector<std::string> calls;
  int cut = 0;
  std::vector<std::string> bad;  // lines that are neither a row nor a cut row
};

DayText readDay(const std::string& text) {
  static const std::regex row(
      "K1ABC,,,14025\\.0,20m,([^,]*),,,CQ,12,[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8},25,CW\r");
  DayText out;
  out.header_once = text.starts_with(kHeader) && text.find(kHeader, 1) == std::string::npos;
  size_t at = kHeader.size();
  for (size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
    const std::string line = text.substr(at, lf - at);
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      out.calls.push_back(m[1]);
    } else if (!line.ends_with('\r') &&
               "K1ABC,,,14025.0,20m,W1AW,,,CQ,12,2026-01-01 00:00:00,25,CW"s.size() >=
                   line.size()) {
      ++out.cut;
    } else {
      out.bad.push_back(line);
    }
  }
  if (at < text.size()) ++out.cut;  // the last row, cut and not ended yet
  return out;
}

// A home folder whose configuration points the recorder at a feed, with the
// telnet folder at `folder`.
class RecorderFaults : public ::testing::Test {
 protected:
  void PointAt(const std::string& endpoint) {
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"listen_call": "k1abc", "telnet_server": ")" + endpoint + R"("})");
  }
  std::map<std::string, std::string> Env() const {
    return {{"HOME", home_.path().string()}, {"KESTREL_DUDE_VAZADEVORI_TELNET", folder_}};
  }
  std::string DayFile() const {
    std::vector<std::string> files = telnet::dayFiles(folder_);
    return files.empty() ? "" : ReadAll(files.back());
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    std::string log = ReadAll(fs::path(folder_) / "sessions.log");
    for (size_t start = 0, lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1) {
      out.push_back(log.substr(start + 21, lf - start - 21));
    }
    return out;
  }
  // The most memory the process has held, in KiB, from the system's count.
  static long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  TempDir home_;
  std::string folder_ = (home_ / "telnet").string();
};

// Polls `done` until it holds or `limit` has gone by; true once it holds.
template <typename Done>
bool Within(std::chrono::seconds limit, Done done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The runs of minutes (the five-minute silence, a flood of minutes) only when
// KDV_LONG_FAULTS is set: `make test` keeps the short forms.
bool LongRuns() {
  const char* v = std::getenv("KDV_LONG_FAULTS");
  return v != nullptr && *v != '\0';
}

// The calls of one session's rows, W1AW, W2AW, ...: how many, or -1 when a
// row is missing or out of order.
long ConsecutiveCalls(const std::vector<std::string>& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] != "W" + std::to_string(i + 1) + "AW") return -1;
  }
  return static_cast<long>(calls.size());
}

// A feed that drops mid-line, sends NUL bytes, bytes that are not UTF-8 and a
// line of 2 MiB: each session ends or goes on as it should, only whole spot
// lines become rows, the file stays UTF-8, and memory stays small.
TEST_F(RecorderFaults, AHostileFeedLeavesOnlyWholeRows) {
  FeedServer server({
      {kLogin[0], kLogin[1], kLogin[2], Step::Send(spotLine(1)),
       Step::Send("DX de K1ABC-#: 14025.0 W2\0\0AW CW 12 dB 25 WPM CQ 1234Z\r\n"s),
       Step::Send("DX de K1ABC-#: 14025.0 W3\xe9\xff CW 12 dB 25 WPM CQ 1234Z\r\n\xc3(\r\n"),
       Step::Send("DX de K1ABC-#: 14025.0 W4AW CW 12 dB"), Step::Pause(50)},
      {kLogin[0], kLogin[1], kLogin[2], Step::Send("DX de " + std::string(2 << 20, 'x') + "\r\n"),
       Step::Silent()},
      {kLogin[0], kLogin[1], kLogin[2], Step::Send(spotLine(5)), Step::Silent()},
  });
  PointAt(server.Endpoint());
  Child recorder({KDV_BINARY, "listen"}, Env());
  // Two reconnections, each after the ten-second back-off.
  ASSERT_TRUE(Eventually([&] { return readDay(DayFile()).calls.size() == 4; }) ||
              Eventually([&] { return readDay(DayFile()).calls.size() == 4; }) ||
              Eventually([&] { return readDay(DayFile()).calls.size() == 4; }))
      << DayFile();
  const long peak = PeakKiB(recorder.Pid());
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.Wait(), 0);

  const std::string text = DayFile();
  DayText day = readDay(text);
  EXPECT_TRUE(day.header_once);
  EXPECT_EQ(day.calls,
            (std::vector<std::string>{"W1AW", "W2\0\0AW"s, "W3\xc3\x89\xc5\xb8", "W5AW"}));
  EXPECT_EQ(day.cut, 0);
  EXPECT_TRUE(day.bad.empty()) << day.bad.front();
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"connected", "disconnected (closed by server)", "connected",
                                      "disconnected (ConnectionError: feed line longer than 1 MiB)",
                                      "connected", "stopped"}));
  // Two MiB went by in pieces; the process never held much more than one.
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "KiB";
}

// A feed that stalls: one that takes the connection and then says nothing (no
// login prompt), and, in the long form, one that goes silent after its spots
// for longer than the five-minute idle limit. The recorder gives the session
// up at its limit (30 seconds for the prompt), says why in the session log,
// and reconnects after its 10-second back-off to a feed that works.
TEST_F(RecorderFaults, AStalledFeedIsGivenUpAndReconnected) {
  struct Case {
    const char* name;
    testing::Script stalled;
    std::chrono::seconds limit;  // the recorder's limit plus the back-off and a margin
    // The session log; the disconnection's line is matched by its start.
    std::vector<std::string> events;
    bool long_run;
  };
  const std::string kGivenUp = "disconnected (TimeoutError: ";
  const Case cases[] = {
      // A session that never logged in is no connection in the log.
      {"no login prompt",
       {Step::Silent()},
       std::chrono::seconds(30 + 10 + 15),
       {kGivenUp, "connected", "stopped"},
       false},
      {"silent after its spots",
       {kLogin[0], kLogin[1], kLogin[2], Step::Send(spotLine(1) + spotLine(2)), Step::Silent()},
       std::chrono::seconds(300 + 10 + 30),
       {"connected", kGivenUp, "connected", "stopped"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.long_run && !LongRuns()) {
      std::cout << "skipped (set KDV_LONG_FAULTS to run it): " << c.name << "\n";
      continue;
    }
    fs::remove_all(folder_);
    FeedServer server({c.stalled, {kLogin[0], kLogin[1], kLogin[2], Step::Stream(5, spotLine)}});
    PointAt(server.Endpoint());
    Child recorder({KDV_BINARY, "listen"}, Env());
    const auto started = std::chrono::steady_clock::now();
    // Connected again after the disconnection.
    const auto again = [&] {
      const std::vector<std::string> events = Events();
      return events.size() == c.events.size() - 1 && events.back() == "connected";
    };
    ASSERT_TRUE(Within(c.limit, again)) << ::testing::PrintToString(Events()) << recorder.Stdout();
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    // The second session records (after the first one's spots, if any).
    const size_t first_rows = c.long_run ? 2 : 0;
    ASSERT_TRUE(Eventually([&] { return readDay(DayFile()).calls.size() > first_rows + 10; }))
        << DayFile();
    recorder.Signal(SIGTERM);
    EXPECT_EQ(recorder.Wait(), 0);
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), c.events.size()) << ::testing::PrintToString(events);
    std::string reason;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_TRUE(events[i].starts_with(c.events[i])) << events[i];
      if (c.events[i] == kGivenUp) reason = events[i];
    }
    DayText day = readDay(DayFile());
    EXPECT_TRUE(day.header_once);
    EXPECT_TRUE(day.bad.empty()) << ::testing::PrintToString(day.bad);
    EXPECT_EQ(day.cut, 0);
    std::cout << c.name << ": " << reason << ", connected again after " << took.count() << " s\n";
  }
}

// A flood: a spot line every millisecond, for 25 seconds (minutes in the long
// form). Every line becomes a row, in order and none lost, while the recorder
// keeps up and holds little memory.
TEST_F(RecorderFaults, AFloodOfLinesIsRecordedWhole) {
  const std::chrono::seconds length(LongRuns() ? 300 : 25);
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Stream(1, spotLine)}});
  PointAt(server.Endpoint());
  Child recorder({KDV_BINARY, "listen"}, Env());
  ASSERT_TRUE(Eventually([&] { return !readDay(DayFile()).calls.empty(); })) << DayFile();
  // Rows by their line ends: the whole check of every row comes at the end.
  const auto rows = [&] {
    const std::string text = DayFile();
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  const size_t first = rows();
  std::this_thread::sleep_for(length);
  // Kept up: what the feed sent in the last moments reaches the file at once.
  const size_t sent_by_now = rows();
  ASSERT_TRUE(Eventually([&] { return rows() > sent_by_now + 100; }));
  const long peak = PeakKiB(recorder.Pid());
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.Wait(), 0);

  DayText day = readDay(DayFile());
  EXPECT_TRUE(day.header_once);
  EXPECT_TRUE(day.bad.empty()) << ::testing::PrintToString(day.bad);
  EXPECT_EQ(day.cut, 0);
  // One session, every row in the feed's order with none missing; at least a
  // hundred lines a second arrived even on a busy machine.
  EXPECT_GT(ConsecutiveCalls(day.calls), 0);
  EXPECT_GT(day.calls.size() - first, static_cast<size_t>(length.count()) * 100);
  EXPECT_EQ(Events(), (std::vector<std::string>{"connected", "stopped"}));
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "KiB";
  std::cout << "flood of " << length.count() << " s: " << day.calls.size() << " rows, "
            << day.calls.size() / static_cast<size_t>(length.count()) << " a second, peak " << peak
            << " KiB\n";
}

// A small file system of its own for the telnet folder, mounted read-only
// for the test (which needs the right to mount; without it the test is
// skipped).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_RDONLY, kSize) == 0;
    error_ = mounted_ ? "" : std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  bool Writable() const { return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, kSize) == 0; }

 private:
  static constexpr const char* kSize = "size=256k";
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

// The telnet folder is read-only, then writable; later the disk fills up,
// then has room again. A read-only folder cannot hold the recorder's lock, so
// a recorder refuses to start, and one started once it is writable records;
// on a full disk the recorder loses what it cannot write, ends a row the disk
// cut short, and records again once there is room.
TEST_F(RecorderFaults, AReadOnlyOrFullDiskRecoversWhenTheFaultEnds) {
  SmallDisk disk(folder_);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.Error();
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Stream(2, spotLine)}});
  PointAt(server.Endpoint());
  testing::Finished refused = testing::RunToEnd({KDV_BINARY, "listen"}, Env());
  EXPECT_EQ(refused.Code, 2);
  EXPECT_EQ(refused.Err, "open " + folder_ + "/listen.lock: Read-only file system\n");
  EXPECT_EQ(refused.Out, "");
  ASSERT_TRUE(disk.Writable());
  Child recorder({KDV_BINARY, "listen"}, Env());
  const auto said = [&](const std::string& words) {
    return recorder.Stdout().find(words) != std::string::npos;
  };
  const auto rows = [&] { return readDay(DayFile()).calls.size(); };
  ASSERT_TRUE(Eventually([&] { return rows() > 50; })) << recorder.Stdout();

  // The rest of the disk taken: the rows stop at the full disk.
  {
    std::ofstream filler(fs::path(folder_) / "filler", std::ios::binary);
    filler << std::string(512 * 1024, 'f');
  }
  ASSERT_TRUE(Eventually([&] { return said("No space left on device"); })) << recorder.Stdout();
  const size_t full = rows();
  fs::remove(fs::path(folder_) / "filler");
  ASSERT_TRUE(Eventually([&] { return rows() > full + 50; }) ||
              Eventually([&] { return rows() > full + 50; }));
  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.Wait(), 0);

  DayText day = readDay(DayFile());
  EXPECT_TRUE(day.header_once);
  EXPECT_TRUE(day.bad.empty()) << ::testing::PrintToString(day.bad);
  EXPECT_LE(day.cut, 1);
}

// Killed at random moments, 200 times over one day file: every row a killed
// recorder finished is whole and in the feed's order, at most the one being
// written is cut, and the next recorder ends that row before its own.
TEST_F(RecorderFaults, KilledAtRandomMomentsLosesAtMostTheRowBeingWritten) {
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Stream(1, spotLine)}});
  PointAt(server.Endpoint());
  std::mt19937 random(19);
  std::uniform_int_distribution<int> pause_ms(0, 120);
  constexpr int kRuns = 200;
  for (int run = 0; run < kRuns; ++run) {
    const size_t before = DayFile().size();
    Child recorder({KDV_BINARY, "listen"}, Env());
    // Once it records (a slow start is no moment of interest), at any moment.
    ASSERT_TRUE(Eventually([&] { return DayFile().size() > before; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    recorder.Signal(SIGKILL);
    ASSERT_EQ(recorder.Wait(), 128 + SIGKILL);
  }
  DayText day = readDay(DayFile());
  EXPECT_TRUE(day.header_once);
  EXPECT_TRUE(day.bad.empty()) << ::testing::PrintToString(day.bad);
  EXPECT_LE(day.cut, kRuns);
  // Each session's rows are W1AW, W2AW, ... with none missing between them.
  ASSERT_FALSE(day.calls.empty());
  int sessions = 0;
  for (size_t i = 0; i < day.calls.size(); ++i) {
    const int n = std::stoi(day.calls[i].substr(1));
    if (n == 1) {
      ++sessions;
      continue;
    }
    ASSERT_GT(i, 0u);
    EXPECT_EQ(n, std::stoi(day.calls[i - 1].substr(1)) + 1) << "row " << i;
  }
  EXPECT_GT(sessions, 1);
  std::cout << kRuns << " kills: " << day.calls.size() << " rows in " << sessions << " sessions, "
            << day.cut << " cut rows\n";
}

}  // namespace
}  // namespace kdv
