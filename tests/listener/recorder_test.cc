// The recorder as the built program runs it: `listen` against a scripted feed
// on 127.0.0.1, stopped by signals or killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "listener/child.h"
#include "listener/listener.h"
#include "support/feed_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "telnet/telnet.h"

namespace kdv::listener {
namespace {

namespace fs = std::filesystem;
using kdv::testing::Child;
using kdv::testing::FeedServer;
using kdv::testing::ReadAll;
using kdv::testing::RunToEnd;
using kdv::testing::Step;
using kdv::testing::TempDir;

const std::string kHeader =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";

std::string spotLine(int n) {
  return "DX de K1ABC-#: 14025.0 W" + std::to_string(n) + "AW CW 12 dB 25 WPM CQ 1234Z\r\n";
}

const Step kLogin[] = {Step::Send("Please enter your call: "), Step::Login(),
                       Step::Send("\r\nHello\r\n")};

// A home folder whose configuration points the recorder at a feed, and a
// telnet folder of its own.
class RecorderTest : public ::testing::Test {
 protected:
  void PointAt(const std::string& endpoint) {
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"listen_call": "k1abc", "telnet_server": ")" + endpoint + R"("})");
  }
  std::map<std::string, std::string> Env() const {
    return {{"HOME", home_.path().string()},
            {"KESTREL_DUDE_VAZADEVORI_TELNET", Folder()},
            {"PATH", (home_ / "bin").string() + ":" + std::getenv("PATH")}};
  }
  std::string Folder() const { return (home_ / "telnet").string(); }
  std::string DayFile() const {
    std::vector<std::string> files = telnet::dayFiles(Folder());
    return files.empty() ? "" : ReadAll(files.back());
  }
  size_t Rows() const {
    std::string text = DayFile();
    size_t rows = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
    return rows == 0 ? 0 : rows - 1;
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    std::string log = ReadAll(home_ / "telnet" / "sessions.log");
    size_t start = 0;
    for (size_t lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1) {
      out.push_back(log.substr(start + 21, lf - start - 21));
    }
    return out;
  }

  TempDir home_;
};

TEST_F(RecorderTest, SignalsStopItInOrder) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    FeedServer server(
        {{kLogin[0], kLogin[1], kLogin[2], Step::Send(spotLine(1) + spotLine(2)), Step::Silent()}});
    PointAt(server.Endpoint());
    fs::remove_all(Folder());
    Child recorder({KDV_BINARY, "listen"}, Env());
    ASSERT_TRUE(kdv::testing::Eventually([&] { return Rows() == 2; }));
    recorder.Signal(sig);
    EXPECT_EQ(recorder.Wait(), 0);
    EXPECT_EQ(recorder.Stdout(), "Recording Kestrel's telnet feed to " + Folder() +
                                     " (Ctrl+C stops)\n\nStopped; 2 spots recorded.\n");
    EXPECT_EQ(Events(), (std::vector<std::string>{"connected", "stopped"}));
    EXPECT_EQ(server.Received(), std::vector<std::string>{"K1ABC\r\n"});
    EXPECT_FALSE(Running(Folder()));
  }
}

TEST_F(RecorderTest, RefusesWhenItCannotRecord) {
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Silent()}});
  std::string config = (home_ / ".config/kestrel-dude-vazadevori/config.json").string();
  struct Case {
    std::string name;
    std::string config;
    std::string out;
  };
  const Case cases[] = {
      {"no call sign", "{}",
       "Set \"listen_call\" (your callsign) in " + config + " to record the feed.\n"},
      {"not a call sign", R"({"listen_call": "k1abc-1"})",
       "listen_call \"K1ABC-1\" is not a callsign\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home_.Write(".config/kestrel-dude-vazadevori/config.json", c.config);
    kdv::testing::Finished refused = RunToEnd({KDV_BINARY, "listen"}, Env());
    EXPECT_EQ(refused.Code, 2);
    EXPECT_EQ(refused.Out, c.out);
    EXPECT_FALSE(Running(Folder()));
  }

  // Another recorder holds the lock.
  PointAt(server.Endpoint());
  Child first({KDV_BINARY, "listen"}, Env());
  ASSERT_TRUE(kdv::testing::Eventually([&] { return Running(Folder()); }));
  kdv::testing::Finished second = RunToEnd({KDV_BINARY, "listen"}, Env());
  EXPECT_EQ(second.Code, 2);
  EXPECT_EQ(second.Out, "another recorder is already running on this machine\n");
  EXPECT_TRUE(Running(Folder()));
  // Only the first one logs in.
  EXPECT_TRUE(kdv::testing::Eventually([&] { return server.Received().size() == 1; }));
  EXPECT_EQ(server.Received(), std::vector<std::string>{"K1ABC\r\n"});
}

TEST_F(RecorderTest, KilledRecorderLosesAtMostTheRowBeingWritten) {
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Stream(1, spotLine)}});
  PointAt(server.Endpoint());
  Child recorder({KDV_BINARY, "listen"}, Env());
  ASSERT_TRUE(kdv::testing::Eventually([&] { return Rows() >= 50; }));
  recorder.Signal(SIGKILL);
  EXPECT_EQ(recorder.Wait(), 128 + SIGKILL);
  EXPECT_FALSE(Running(Folder()));  // the lock ended with the process

  // Every whole row is the next line the feed sent, in order; at most a cut
  // row follows them.
  std::string text = DayFile();
  ASSERT_TRUE(text.starts_with(kHeader));
  size_t at = kHeader.size();
  int n = 1;
  for (;; ++n) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string row = text.substr(at, end - at);
    ASSERT_TRUE(std::regex_match(row, std::regex("K1ABC,,,14025.0,20m,W" + std::to_string(n) +
                                                 "AW,,,CQ,12,[-0-9]{10} [0-9:]{8},25,CW")))
        << row;
    at = end + 2;
  }
  EXPECT_GE(n, 51);
  std::string cut = text.substr(at);

  // The next recorder of the day ends a cut row and appends without a header.
  telnet::DayWriter writer(Folder());
  ASSERT_TRUE(writer.Write(*telnet::ParseLine(spotLine(9999), Now())));
  writer.Close();
  std::string after = DayFile();
  EXPECT_EQ(after.substr(0, text.size()), text);
  EXPECT_TRUE(after.substr(text.size())
                  .starts_with(cut.empty() ? "K1ABC,,,14025.0,20m,W9999AW"
                                           : "\nK1ABC,,,14025.0,20m,W9999AW"));
  EXPECT_EQ(after.find(kHeader, 1), std::string::npos);
}

TEST_F(RecorderTest, StatusLines) {
  std::string today = FormatCompactDate(Now());
  std::string date = FormatDate(Now());
  home_.Write("telnet/" + today + ".csv",
              kHeader + "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," + date + " 00:00:10,25,CW\r\n" +
                  "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," + date + " 00:00:20,25,CW\r\n" +
                  "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," + date + " 00:20:00,25,CW\r\n");
  home_.Write("telnet/sessions.log", "2026-12-14T10:00:00Z connected\n\n");
  std::string config = (home_ / ".config/kestrel-dude-vazadevori/config.json").string();
  kdv::testing::Finished status = RunToEnd({KDV_BINARY, "listen", "--status"}, Env());
  EXPECT_EQ(status.Code, 0);
  EXPECT_EQ(status.Out, "Callsign:     not set (listen_call in " + config +
                            ")\n"
                            "Installed:    no\n"
                            "Recording:    no\n"
                            "Uptime:       not recording\n"
                            "Spots:        3 (3 today, UTC)\n"
                            "Window:       " +
                            date + " 00:00:10 to " + date +
                            " 00:20:00 UTC\n"
                            "Gaps:         " +
                            date + " 00:00:20 to " + date +
                            " 00:20:00 UTC\n"
                            "Last event:   2026-12-14T10:00:00Z connected\n"
                            "Recordings:   " +
                            Folder() + "\n");

  // While a recorder runs.
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Silent()}});
  PointAt(server.Endpoint());
  Child recorder({KDV_BINARY, "listen"}, Env());
  ASSERT_TRUE(kdv::testing::Eventually([&] { return Running(Folder()); }));
  status = RunToEnd({KDV_BINARY, "listen", "--status"}, Env());
  EXPECT_TRUE(std::regex_search(
      status.Out, std::regex("Callsign:     K1ABC\nInstalled:    no\nRecording:    yes\n"
                             "Uptime:       ([0-9]+h)?([0-9]+m)?[0-9]+s \\(since " +
                             date + " [0-9:]{8} UTC\\)\n")))
      << status.Out;
}

TEST_F(RecorderTest, InstallAndUninstall) {
  // Stand-ins for the service manager that log what they were asked.
  for (const char* name : {"systemctl", "loginctl"}) {
    fs::permissions(
        home_.Write(std::string("bin/") + name,
                    "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> \"$HOME/commands.log\"\n"),
        fs::perms::owner_all);
  }
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Silent()}});
  PointAt(server.Endpoint());
  // A recorder already runs; install replaces it.
  Child old({KDV_BINARY, "listen"}, Env());
  ASSERT_TRUE(kdv::testing::Eventually([&] { return Running(Folder()); }));

  kdv::testing::Finished install = RunToEnd({KDV_BINARY, "listen", "--install"}, Env());
  EXPECT_EQ(install.Code, 0) << install.Err;
  EXPECT_EQ(old.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(install.Out.starts_with("Callsign:     K1ABC\nInstalled:    yes\nRecording:    no\n"))
      << install.Out;
  std::string unit =
      ReadAll(home_ / ".config/systemd/user/kestrel-dude-vazadevori-listener.service");
  EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical(KDV_BINARY).string() + "\" listen\n"),
            std::string::npos)
      << unit;

  kdv::testing::Finished uninstall = RunToEnd({KDV_BINARY, "listen", "--uninstall"}, Env());
  EXPECT_EQ(uninstall.Code, 0) << uninstall.Err;
  EXPECT_TRUE(uninstall.Out.starts_with("Callsign:     K1ABC\nInstalled:    no\n"))
      << uninstall.Out;
  EXPECT_EQ(ReadAll(home_ / "commands.log"),
            "systemctl --user daemon-reload\n"
            "systemctl --user enable kestrel-dude-vazadevori-listener.service\n"
            "loginctl enable-linger\n"
            "systemctl --user restart kestrel-dude-vazadevori-listener.service\n"
            "systemctl --user disable --now kestrel-dude-vazadevori-listener.service\n"
            "systemctl --user daemon-reload\n");
}

}  // namespace
}  // namespace kdv::listener
