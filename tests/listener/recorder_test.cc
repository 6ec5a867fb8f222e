// The recorder as the built program runs it: `listen` against a scripted feed
// on 127.0.0.1, stopped by signals or killed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
#include "support/terminal.h"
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

// Thirteen columns ended by CRLF. The tests use it to build a day file, to skip to the first row,
// and to check that a file gets no second header.
const std::string kHeader =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";

// The number goes into the spotted call, so spotLine(7) reports W7AW and a row in the day file can
// be traced back to the line that was sent. The other fields are the same for each n.
std::string spotLine(int n) {
  return "DX de K1ABC-#: 14025.0 W" + std::to_string(n) + "AW CW 12 dB 25 WPM CQ 1234Z\r\n";
}

// The opening of each script: prompt, wait for the callsign, greeting. The tests list the three
// elements one by one because a script is a single braced list of steps.
const Step kLogin[] = {Step::Send("Please enter your call: "), Step::Login(),
                       Step::Send("\r\nHello\r\n")};

// A home folder whose configuration points the recorder at a feed, and a
// telnet folder of its own.
class RecorderTest : public ::testing::Test {
 protected:
  // Replaces the whole configuration, so it also repairs one that a test has spoiled. It must run
  // before the recorder is started. The callsign is in lower case on purpose: the tests expect
  // K1ABC at the feed and in the output.
  void PointAt(const std::string& endpoint) {
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"listen_call": "k1abc", "telnet_server": ")" + endpoint + R"("})");
  }
  // The child finds its configuration through HOME and its recordings through the telnet variable,
  // so both stay inside the temporary home. The home's bin folder comes first in PATH, which lets
  // the scripts from standIns take the place of the real systemctl and loginctl.
  std::map<std::string, std::string> Env() const {
    return {{"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", ""},
            {"KESTREL_DUDE_VAZADEVORI_TELNET", Folder()},
            {"PATH", (home_ / "bin").string() + ":" + std::getenv("PATH")}};
  }
  std::string Folder() const { return (home_ / "telnet").string(); }
  std::string DayFile() const {
    // Reads the last file that dayFiles lists. No file yet gives an empty text, so a test can poll
    // before the recorder has written anything.
    std::vector<std::string> files = telnet::dayFiles(Folder());
    return files.empty() ? "" : ReadAll(files.back());
  }
  // Counts CRLFs and takes one off for the header: a header and two spots make three, hence 2. A
  // row still being written has no CRLF and does not count. With no CRLF at all the answer is 0,
  // as subtracting would wrap the unsigned count.
  size_t Rows() const {
    std::string text = DayFile();
    size_t rows = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
    return rows == 0 ? 0 : rows - 1;
  }
  // Strips the time from each line of the session log. "2026-12-14T10:00:00Z " is 21 characters,
  // so a 30-character line leaves the 9 of "connected". Each line must be at least 21 characters
  // long, which rules out a log with blank lines. Text after the last newline is left out.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    std::string log = ReadAll(home_ / "telnet" / "sessions.log");
    size_t start = 0;
    for (size_t lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1) {
      out.push_back(log.substr(start + 21, lf - start - 21));
    }
    return out;
  }

  // GoogleTest builds a new fixture for each test, so no test sees another's files. As a member it
  // outlives the recorders and servers that are local to a test body.
  TempDir home_;
};

TEST_F(RecorderTest, SignalsStopItInOrder) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // A new server for each signal, so that Received() below holds the one login of this round.
    FeedServer server(
        {{kLogin[0], kLogin[1], kLogin[2], Step::Send(spotLine(1) + spotLine(2)), Step::Silent()}});
    PointAt(server.Endpoint());
    // Without this the second round would find the first one's two rows, pass the wait at once,
    // and read four events instead of two.
    fs::remove_all(Folder());
    Child recorder({KDV_BINARY, "listen"}, Env());
    // Both rows must be in the file before the signal, or the closing count could be less than 2.
    ASSERT_TRUE(kdv::testing::Eventually([&] { return Rows() == 2; }));
    recorder.Signal(sig);
    // Exit code 0 shows that the recorder handled the signal and ended by itself; death by a
    // signal is reported as 128 plus its number.
    EXPECT_EQ(recorder.Wait(), 0);
    EXPECT_EQ(recorder.Stdout(), "Recording Kestrel's telnet feed to " + Folder() +
                                     " (Ctrl+C stops)\n\nStopped; 2 spots recorded.\n");
    EXPECT_EQ(Events(), (std::vector<std::string>{"connected", "stopped"}));
    EXPECT_EQ(server.Received(), std::vector<std::string>{"K1ABC\r\n"});
    EXPECT_FALSE(Running(Folder()));
  }
}

// On a terminal the foreground recorder shows one live line below its own
// lines; Ctrl+C leaves it on the screen, ended by a newline. A dumb terminal
// gets the plain lines and no escape code.
TEST_F(RecorderTest, LiveLineOnATerminal) {
  for (const std::string term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    FeedServer server(
        {{kLogin[0], kLogin[1], kLogin[2], Step::Send(spotLine(1) + spotLine(2)), Step::Silent()}});
    PointAt(server.Endpoint());
    // The second terminal type starts with no rows, so the wait for two rows cannot be met by the
    // first one's recording.
    fs::remove_all(Folder());
    std::map<std::string, std::string> env = Env();
    env["TERM"] = term;
    kdv::testing::Pty pty;
    // Standard error goes to a file, which keeps the screen compared below to what the recorder
    // prints on standard output.
    const int err = ::open((home_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = kdv::testing::SpawnOn({KDV_BINARY, "listen"}, env, pty.Slave(), err);
    ::close(err);
    // The test's own copy of the slave side has to go: while it is open the terminal does not
    // reach its end, and ReadToEnd would wait on after the recorder has exited.
    pty.CloseSlave();
    ASSERT_TRUE(kdv::testing::Eventually([&] { return Rows() == 2; }));
    const std::string live = "connected | 2 spots recorded | ";
    if (term == "xterm") {
      // The rows can be in the file before the screen shows them, so this waits for the line with
      // the final count. A dumb terminal gets no live line to wait for.
      ASSERT_TRUE(pty.WaitFor(live)) << pty.Screen();
    }
    ::kill(pid, SIGINT);
    // Read the screen out before waiting for the process: a recorder blocked on a full terminal
    // buffer would not exit.
    const std::string& screen = pty.ReadToEnd();
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The program writes a plain newline; the terminal turns it into CRLF, so the expected text
    // has CRLF throughout.
    const std::string first =
        "Recording Kestrel's telnet feed to " + Folder() + " (Ctrl+C stops)\r\n";
    // The first CRLF ends the live line and the second makes the blank line. With no live line
    // there is nothing to end, so the dumb case drops the first two characters.
    const std::string last = "\r\n\r\nStopped; 2 spots recorded.\r\n";
    if (term == "dumb") {
      EXPECT_EQ(screen, first + last.substr(2));
      continue;
    }
    // The live line starts with a carriage return right after the first line. "connect" fits both
    // "connecting" and "connected", whichever was drawn first.
    EXPECT_THAT(screen, ::testing::StartsWith(first + "\rconnect"));
    // The last live line stays, ended by a newline, above the stop's line.
    const size_t ends = screen.rfind("\033[K");
    // The three bytes ESC [ K erase to the end of the line and close each drawing of the live
    // line. The last one therefore parts the final live line from what the stop printed.
    ASSERT_NE(ends, std::string::npos);
    EXPECT_EQ(screen.substr(ends + 3), last);
    // The $ ties the match to the last drawing, not an earlier one. The rate depends on timing, so
    // any number will do.
    EXPECT_TRUE(std::regex_search(
        screen.substr(0, ends),
        std::regex("\rconnected \\| 2 spots recorded \\| [0-9]+/min \\| no reconnect$")))
        << screen;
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
  // Each configuration is written over the one before. The second message shows the callsign in
  // upper case although the file has it in lower case: the text is converted before it is judged.
  const Case cases[] = {
      {"no call sign", "{}",
       "Set \"listen_call\" (your callsign) in " + config + " to record the feed.\n"},
      {"not a call sign", R"({"listen_call": "k1abc-1"})",
       "listen_call \"K1ABC-1\" is not a callsign\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home_.Write(".config/kestrel-dude-vazadevori/config.json", c.config);
    // A refusal ends by itself with code 2, so RunToEnd returns. A recorder that wrongly started
    // would keep running instead.
    kdv::testing::Finished refused = RunToEnd({KDV_BINARY, "listen"}, Env());
    // Why it cannot record is an error, on standard error.
    EXPECT_EQ(refused.Code, 2);
    EXPECT_EQ(refused.Err, c.out);
    EXPECT_EQ(refused.Out, "");
    EXPECT_FALSE(Running(Folder()));
  }

  // Another recorder holds the lock.
  PointAt(server.Endpoint());
  // The configuration had to be written again first, because the last case left one with a bad
  // callsign.
  Child first({KDV_BINARY, "listen"}, Env());
  // The second recorder may start only once the first holds the lock; otherwise either of them
  // could win it.
  ASSERT_TRUE(kdv::testing::Eventually([&] { return Running(Folder()); }));
  kdv::testing::Finished second = RunToEnd({KDV_BINARY, "listen"}, Env());
  EXPECT_EQ(second.Code, 2);
  EXPECT_EQ(second.Err, "another recorder is already running on this machine\n");
  EXPECT_EQ(second.Out, "");
  // The refused recorder must leave the first one's lock alone.
  EXPECT_TRUE(Running(Folder()));
  // Only the first one logs in.
  EXPECT_TRUE(kdv::testing::Eventually([&] { return server.Received().size() == 1; }));
  // The lock is taken before the login is sure to have arrived, hence the wait above. This then
  // checks the text of that single login.
  EXPECT_EQ(server.Received(), std::vector<std::string>{"K1ABC\r\n"});
}

TEST_F(RecorderTest, KilledRecorderLosesAtMostTheRowBeingWritten) {
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Stream(1, spotLine)}});
  PointAt(server.Endpoint());
  Child recorder({KDV_BINARY, "listen"}, Env());
  // Waiting for 50 rows while the feed goes on sending makes it likely that the kill lands in the
  // middle of the work.
  ASSERT_TRUE(kdv::testing::Eventually([&] { return Rows() >= 50; }));
  recorder.Signal(SIGKILL);
  // SIGKILL cannot be caught, so there is no orderly stop: 128 + 9 gives 137.
  EXPECT_EQ(recorder.Wait(), 128 + SIGKILL);
  EXPECT_FALSE(Running(Folder()));  // the lock ended with the process

  // Every whole row is the next line the feed sent, in order; at most a cut
  // row follows them.
  std::string text = DayFile();
  ASSERT_TRUE(text.starts_with(kHeader));
  size_t at = kHeader.size();
  int n = 1;
  // n is the number the next whole row must carry, so a lost, doubled or swapped row fails the
  // match. The loop ends at the first text without a CRLF, with n one more than the number of
  // whole rows.
  for (;; ++n) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string row = text.substr(at, end - at);
    // The date column is checked for its shape only: ten characters of date and eight of time. The
    // feed's 1234Z does not appear in the row.
    ASSERT_TRUE(std::regex_match(row, std::regex("K1ABC,,,14025.0,20m,W" + std::to_string(n) +
                                                 "AW,,,CQ,12,[-0-9]{10} [0-9:]{8},25,CW")))
        << row;
    at = end + 2;
  }
  // At least 50 whole rows were seen before the kill, so n has reached 51 or more.
  EXPECT_GE(n, 51);
  // Empty when the kill fell between two rows.
  std::string cut = text.substr(at);

  // The next recorder of the day ends a cut row and appends without a header.
  telnet::DayWriter writer(Folder());
  // The number 9999 marks this row as the writer's and not one from the stream.
  ASSERT_TRUE(writer.Write(*telnet::ParseLine(spotLine(9999), Now())));
  writer.Close();
  std::string after = DayFile();
  // What the killed recorder left must stay byte for byte, the cut row included.
  EXPECT_EQ(after.substr(0, text.size()), text);
  // After a cut row such as "K1ABC,,,140" the writer first adds a newline, so the new spot gets a
  // line of its own. After a whole row it adds nothing.
  EXPECT_TRUE(after.substr(text.size())
                  .starts_with(cut.empty() ? "K1ABC,,,14025.0,20m,W9999AW"
                                           : "\nK1ABC,,,14025.0,20m,W9999AW"));
  // The search starts at 1 to pass over the header at the start of the file.
  EXPECT_EQ(after.find(kHeader, 1), std::string::npos);
}

TEST_F(RecorderTest, StatusLines) {
  std::string today = FormatCompactDate(Now());
  std::string date = FormatDate(Now());
  // Three spots of today with steps of 10 seconds and of 19 minutes 40 seconds. The status below
  // must report the second step as a gap and not the first.
  home_.Write("telnet/" + today + ".csv",
              kHeader + "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," + date + " 00:00:10,25,CW\r\n" +
                  "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," + date + " 00:00:20,25,CW\r\n" +
                  "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," + date + " 00:20:00,25,CW\r\n");
  // The blank line at the end must not be taken for the last event.
  home_.Write("telnet/sessions.log", "2026-12-14T10:00:00Z connected\n\n");
  std::string config = (home_ / ".config/kestrel-dude-vazadevori/config.json").string();
  kdv::testing::Finished status = RunToEnd({KDV_BINARY, "listen", "--status"}, Env());
  EXPECT_EQ(status.Code, 0);
  // No configuration exists yet, so the callsign line says where to set it. All three rows carry
  // today's date, which makes the total and today's count the same.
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
  // This writes the first configuration of the test, so the callsign now shows as K1ABC.
  PointAt(server.Endpoint());
  Child recorder({KDV_BINARY, "listen"}, Env());
  ASSERT_TRUE(kdv::testing::Eventually([&] { return Running(Folder()); }));
  status = RunToEnd({KDV_BINARY, "listen", "--status"}, Env());
  // Hours and minutes are optional, so both "3s" and "1m5s" fit. Only the lines up to the uptime
  // are matched.
  EXPECT_TRUE(std::regex_search(
      status.Out, std::regex("Callsign:     K1ABC\nInstalled:    no\nRecording:    yes\n"
                             "Uptime:       ([0-9]+h)?([0-9]+m)?[0-9]+s \\(since " +
                             date + " [0-9:]{8} UTC\\)\n")))
      << status.Out;
}

// Stand-ins for the service manager: each logs what it was asked and fails,
// saying so, when that is the command named by FAIL_ON (or every command,
// with FAIL_ON=all).
void standIns(const TempDir& home) {
  // A script logs its name and arguments before it looks at FAIL_ON, so a failing command is in
  // commands.log too. FAIL_ON must equal the whole command, such as "loginctl enable-linger".
  // Other commands succeed without output and change nothing.
  for (const char* name : {"systemctl", "loginctl"}) {
    // The owner needs execute permission, or the search through PATH would not run the script.
    fs::permissions(
        home.Write(std::string("bin/") + name,
                   "#!/bin/sh\n"
                   "echo \"" +
                       std::string(name) +
                       " $*\" >> \"$HOME/commands.log\"\n"
                       "if [ \"$FAIL_ON\" = all ] || [ \"$FAIL_ON\" = \"" +
                       name +
                       " $*\" ]; then\n"
                       "  echo 'Failed to connect to bus: No medium found' >&2; exit 1\n"
                       "fi\n"),
        fs::perms::owner_all);
  }
}

// Relative to the home folder, because the program's messages show the same path after "~/".
constexpr const char* kUnitFile = ".config/systemd/user/kestrel-dude-vazadevori-listener.service";

TEST_F(RecorderTest, InstallAndUninstall) {
  standIns(home_);
  FeedServer server({{kLogin[0], kLogin[1], kLogin[2], Step::Silent()}});
  PointAt(server.Endpoint());
  // A recorder already runs; install replaces it, asking it to stop first.
  Child old({KDV_BINARY, "listen"}, Env());
  // The install must find a recorder that already holds the lock, or it would have nothing to
  // stop.
  ASSERT_TRUE(kdv::testing::Eventually([&] { return Running(Folder()); }));
  const pid_t old_pid = old.Pid();

  kdv::testing::Finished install = RunToEnd({KDV_BINARY, "listen", "--install"}, Env());
  EXPECT_EQ(install.Code, 0) << install.Err;
  EXPECT_EQ(old.Wait(), 0);
  EXPECT_TRUE(old.Stdout().ends_with("\n\nStopped; 0 spots recorded.\n")) << old.Stdout();
  EXPECT_EQ(Events(), (std::vector<std::string>{"connected", "stopped"}));
  EXPECT_TRUE(install.Out.starts_with("Callsign:     K1ABC\nInstalled:    yes\nRecording:    no\n"))
      << install.Out;
  // The unit names the program by its resolved absolute path, so the expected path is resolved the
  // same way.
  const std::string exe = fs::canonical(KDV_BINARY).string();
  std::string unit = ReadAll(home_ / kUnitFile);
  EXPECT_NE(unit.find("ExecStart=\"" + exe + "\" listen\n"), std::string::npos) << unit;
  // What it changed, as it changed it.
  EXPECT_EQ(install.Err,
            std::string("Wrote ~/") + kUnitFile + ": the service runs " + exe +
                " listen\n"
                "Enabled kestrel-dude-vazadevori-listener.service: it starts when you log in\n"
                "Enabled lingering for this user: it records while you are logged out and "
                "after a reboot\n"
                "Stopped the running recorder (process " +
                std::to_string(old_pid) +
                ")\n"
                "Started kestrel-dude-vazadevori-listener.service\n");

  kdv::testing::Finished uninstall = RunToEnd({KDV_BINARY, "listen", "--uninstall"}, Env());
  EXPECT_EQ(uninstall.Code, 0) << uninstall.Err;
  EXPECT_TRUE(uninstall.Out.starts_with("Callsign:     K1ABC\nInstalled:    no\n"))
      << uninstall.Out;
  // And what it leaves: the recordings (lingering is off here).
  EXPECT_EQ(uninstall.Err,
            std::string("Disabled and stopped kestrel-dude-vazadevori-listener.service\n"
                        "Removed ~/") +
                kUnitFile + "\nThe recordings stay in ~/telnet\n");
  EXPECT_EQ(ReadAll(home_ / "commands.log"),
            "systemctl --user daemon-reload\n"
            "systemctl --user enable kestrel-dude-vazadevori-listener.service\n"
            "loginctl show-user " +
                std::to_string(::getuid()) +
                " --property=Linger\n"
                "loginctl enable-linger\n"
                "systemctl --user restart kestrel-dude-vazadevori-listener.service\n"
                "systemctl --user disable --now kestrel-dude-vazadevori-listener.service\n"
                "systemctl --user daemon-reload\n"
                "loginctl show-user " +
                std::to_string(::getuid()) + " --property=Linger\n");

  // Nothing installed: nothing to ask, nothing to say.
  fs::remove(home_ / "commands.log");
  uninstall = RunToEnd({KDV_BINARY, "listen", "--uninstall"}, Env());
  EXPECT_EQ(uninstall.Code, 0) << uninstall.Err;
  EXPECT_EQ(uninstall.Err, "");
  EXPECT_FALSE(fs::exists(home_ / "commands.log"));
}

// Whichever step of an install fails, the steps before it are undone, so
// that the status and a later uninstall tell the truth.
TEST_F(RecorderTest, InstallUndoesWhatItDidWhenAStepFails) {
  standIns(home_);
  PointAt("127.0.0.1:1");
  const std::string unit = "kestrel-dude-vazadevori-listener.service";
  const std::string linger =
      "loginctl show-user " + std::to_string(::getuid()) + " --property=Linger";
  const std::string wrote = std::string("Wrote ~/") + kUnitFile + ": the service runs " +
                            fs::canonical(KDV_BINARY).string() + " listen\n";
  const std::string enabled = "Enabled " + unit + ": it starts when you log in\n";
  const std::string lingering =
      "Enabled lingering for this user: it records while you are logged out and after a reboot\n";
  const std::string removed = std::string("Undone: removed ~/") + kUnitFile + "\n";
  struct Case {
    std::string fail_on;
    std::string err;          // standard error, the failure's line aside
    std::string failure;      // the last line
    std::string undo;         // the commands after the failing one
  };
  const std::string bus = ": exit status 1: Failed to connect to bus: No medium found\n";
  // Used by the first three cases. When the restart fails the registration is already complete, so
  // that message goes without it.
  const std::string not_registered = "could not register the recorder at logon: ";
  // The undoing runs backwards and covers only steps that succeeded: a failed enable is not
  // followed by a disable. In the first case the daemon-reload of the undoing fails as well, yet
  // the output still ends with the first failure.
  const std::vector<Case> cases = {
      {"systemctl --user daemon-reload", wrote + removed,
       not_registered + "systemctl --user daemon-reload" + bus, "systemctl --user daemon-reload\n"},
      {"systemctl --user enable " + unit, wrote + removed,
       not_registered + "systemctl --user enable " + unit + bus,
       "systemctl --user daemon-reload\n"},
      {"loginctl enable-linger", wrote + enabled + "Undone: disabled " + unit + "\n" + removed,
       not_registered + "loginctl enable-linger" + bus,
       "systemctl --user disable " + unit + "\nsystemctl --user daemon-reload\n"},
      {"systemctl --user restart " + unit,
       wrote + enabled + lingering + "Undone: disabled lingering\nUndone: disabled " + unit + "\n" +
           removed,
       "systemctl --user restart " + unit + bus,
       "loginctl disable-linger\nsystemctl --user disable " + unit +
           "\nsystemctl --user daemon-reload\n"},
  };
  // The full order of an install with no earlier unit. The show-user step only asks a question, so
  // no case makes it fail.
  const std::vector<std::string> steps = {
      "systemctl --user daemon-reload", "systemctl --user enable " + unit, linger,
      "loginctl enable-linger", "systemctl --user restart " + unit};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_on);
    // The log grows with each command, so each case starts without one. In the first round there
    // is no file, which fs::remove accepts.
    fs::remove(home_ / "commands.log");
    std::map<std::string, std::string> env = Env();
    env["FAIL_ON"] = c.fail_on;
    kdv::testing::Finished install = RunToEnd({KDV_BINARY, "listen", "--install"}, env);
    // A failed step gives 1, unlike the 2 of a refusal to record.
    EXPECT_EQ(install.Code, 1);
    EXPECT_EQ(install.Out, "");
    EXPECT_EQ(install.Err, c.err + c.failure);
    EXPECT_FALSE(fs::exists(home_ / kUnitFile));
    // Every step up to the failing one, then the undoing.
    std::string commands;
    // For a failing enable this gives daemon-reload and enable; the case's undo then adds the
    // second daemon-reload.
    for (const std::string& step : steps) {
      commands += step + "\n";
      if (step == c.fail_on) break;
    }
    EXPECT_EQ(ReadAll(home_ / "commands.log"), commands + c.undo);

    kdv::testing::Finished status = RunToEnd({KDV_BINARY, "listen", "--status"}, Env());
    EXPECT_THAT(status.Out, ::testing::HasSubstr("\nInstalled:    no\n"));
  }

  // A failed reinstall puts the earlier unit back, and leaves it enabled.
  home_.Write(kUnitFile, "[Unit]\nDescription=earlier\n");
  fs::remove(home_ / "commands.log");
  std::map<std::string, std::string> env = Env();
  env["FAIL_ON"] = "loginctl enable-linger";
  kdv::testing::Finished reinstall = RunToEnd({KDV_BINARY, "listen", "--install"}, env);
  EXPECT_EQ(reinstall.Code, 1);
  EXPECT_EQ(ReadAll(home_ / kUnitFile), "[Unit]\nDescription=earlier\n");
  EXPECT_THAT(reinstall.Err, ::testing::HasSubstr(std::string("\nUndone: put back the earlier ~/") +
                                                  kUnitFile + "\n"));
  EXPECT_EQ(ReadAll(home_ / "commands.log"),
            "systemctl --user is-enabled --quiet " + unit + "\nsystemctl --user daemon-reload\n" +
                linger + "\nloginctl enable-linger\nsystemctl --user daemon-reload\n");
}

// With no user service manager to ask, an uninstall removes the unit's files
// itself, and a recorder that ignores SIGTERM is killed after the grace period.
TEST_F(RecorderTest, UninstallWithoutAServiceManager) {
  standIns(home_);
  PointAt("127.0.0.1:1");
  home_.Write(kUnitFile, "[Unit]\n");
  const fs::path link =
      home_ / ".config/systemd/user/default.target.wants/kestrel-dude-vazadevori-listener.service";
  fs::create_directories(link.parent_path());
  fs::create_symlink(home_ / kUnitFile, link);
  // A recorder's stand-in that holds the lock and ignores SIGTERM.
  fs::create_directories(Folder());
  const std::string lock = (fs::path(Folder()) / "listen.lock").string();
  // flock takes the lock and passes its path to the shell as $0. The shell writes its process
  // number and a version there, then ignores TERM. An ignored signal stays ignored through exec,
  // and exec keeps the process number, so the sleep is the process named in the file.
  Child stubborn({"/usr/bin/flock", "-n", lock, "/bin/sh", "-c",
                  "printf '%s\\n0.0.1\\n' $$ > \"$0\"; trap '' TERM; exec sleep 60", lock},
                 Env());
  // The lock is held before the shell has written its lines, so both are awaited.
  ASSERT_TRUE(kdv::testing::Eventually(
      [&] { return Running(Folder()) && ReadAll(lock).ends_with("0.0.1\n"); }));
  // Taken from the file because the child started here is flock, while the process to be killed is
  // the one it runs.
  const std::string pid = ReadAll(lock).substr(0, ReadAll(lock).find('\n'));

  std::map<std::string, std::string> env = Env();
  env["FAIL_ON"] = "all";
  // Takes at least the 5 seconds of grace, since SIGTERM has no effect; the 60-second sleep
  // outlasts that.
  kdv::testing::Finished uninstall = RunToEnd({KDV_BINARY, "listen", "--uninstall"}, env);
  EXPECT_EQ(uninstall.Code, 0) << uninstall.Err;
  EXPECT_EQ(uninstall.Err,
            "No user service manager answers (systemctl --user disable --now "
            "kestrel-dude-vazadevori-listener.service: exit status 1: Failed to connect to bus: No "
            "medium "
            "found); removing the unit's files\n"
            "Removed ~/" +
                std::string(kUnitFile) +
                "\n"
                "The recordings stay in ~/telnet\n"
                "Killed the running recorder (process " +
                pid + "): it had not stopped 5 s after SIGTERM\n");
  EXPECT_FALSE(fs::exists(home_ / kUnitFile));
  // is_symlink looks at the link itself. exists would follow it to the removed unit and report
  // false even if the link had been left behind.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_FALSE(Running(Folder()));
  EXPECT_TRUE(
      uninstall.Out.starts_with("Callsign:     K1ABC\nInstalled:    no\nRecording:    no\n"))
      << uninstall.Out;
}

}  // namespace
}  // namespace kdv::listener
