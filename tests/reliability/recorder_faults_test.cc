// The recorder as the built program runs it, against a feed on 127.0.0.1 that
// misbehaves, on a disk that fills up or turns read-only, and killed at any
// moment: the day file keeps every whole row in order, loses at most the row
// being written, and the recorder carries on once the fault ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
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
  EXPECT_EQ(refused.Out, "open " + folder_ + "/listen.lock: Read-only file system\n");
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
