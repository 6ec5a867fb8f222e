/*
 * Checks the recorder's control side: comparing releases, the lock that marks a running recorder,
 * the session log, the status report and the switch that starts it at logon. The plain tests work
 * on a temporary folder. ListenerTest adds a private home and small shell scripts in place of the
 * system's commands, so a test can read back what would have been run. No recorder process is
 * started: a test plays one by holding the lock itself, and may then rewrite the text in the lock
 * file.
 */
#include "listener/listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "listener/autostart.h"
#include "listener/lock_file.h"
#include "paths/paths.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace kdv::listener {
namespace {

namespace fs = std::filesystem;
using kdv::testing::ReadAll;
using kdv::testing::TempDir;

constexpr const char* kUnit = "kestrel-dude-vazadevori-listener.service";

TEST(OlderTest, ComparesReleasesByNumber) {
  struct Case {
    std::string a, b;
    bool older;
  };
  // Numbers are compared as numbers, so 0.10.0 is newer than 0.9.9. A preview comes before its
  // release, and previews are ordered by their own number. An empty version is older than a
  // release, but text such as "abc" or "dev" on either side gives false.
  const Case cases[] = {
      {"0.3.14", "0.3.15", true},
      {"0.3.15", "0.3.15", false},
      {"0.3.15-preview2", "0.3.15", true},
      {"0.3.15-preview2", "0.3.15-preview3", true},
      {"0.3.15-preview3", "0.3.15-preview2", false},
      {"0.3.15", "0.3.15-preview1", false},
      {"", "0.3.15", true},
      {"0.10.0", "0.9.9", false},
      {"0.9.9", "0.10.0", true},
      {"1.0.0", "0.99.99", false},
      {"abc", "0.3.15", false},
      {"0.3.14", "dev", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(older(c.a, c.b), c.older);
  }
}

// Overwrites the lock file's text (the lock itself stays where it is).
void writeLockText(const fs::path& folder, const std::string& text) {
  // Without O_CREAT this fails unless the lock file is already there. Truncating keeps the same
  // file, whereas replacing it with a new one would leave the held lock on the old one. A failed
  // ASSERT leaves just this helper, not the calling test.
  int fd = ::open((folder / kLockFile).c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST(LockTest, OneHolderAndReadableText) {
  TempDir dir;
  // The folder doesn't exist yet: Running must cope with that, and Lock has to create it.
  fs::path folder = dir / "telnet";
  EXPECT_FALSE(Running(folder.string()));

  Result<Held> held = Lock(folder.string());
  ASSERT_TRUE(held) << held.error().Message;
  EXPECT_TRUE(Running(folder.string()));
  EXPECT_EQ(ReadAll(folder / kLockFile), std::to_string(::getpid()) + "\n" + paths::Version + "\n");
  LockFile text = ReadLockFile(folder.string());
  EXPECT_EQ(text.Pid, ::getpid());
  EXPECT_EQ(text.Version, paths::Version);

  Result<Held> second = Lock(folder.string());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message, "another recorder is already running on this machine");
  EXPECT_TRUE(Running(folder.string()));  // the failed attempt left the lock alone

  held->Release();
  EXPECT_FALSE(Running(folder.string()));
  // The file outlives the lock, so its presence says nothing about a running recorder. Running has
  // to ask for the lock itself.
  EXPECT_TRUE(fs::exists(folder / kLockFile));
  EXPECT_TRUE(Lock(folder.string()));
}

TEST(LockTest, LockFileText) {
  struct Case {
    std::string text;
    int64_t pid;
    std::string version;
  };
  // The first line is the process ID and the second the version, both trimmed. An unreadable ID
  // gives 0 and still leaves the version, but an empty first line gives neither.
  const Case cases[] = {
      {"123\n0.3.15\n", 123, "0.3.15"},
      {"  77  \n  v0.3.15-4-gabc1234-dirty \n\n", 77, "v0.3.15-4-gabc1234-dirty"},
      {"\n0.3.15\n", 0, ""},
      {"abc\n0.3.15\n", 0, "0.3.15"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    dir.Write(kLockFile, c.text);
    LockFile got = ReadLockFile(dir.path().string());
    EXPECT_EQ(got.Pid, c.pid);
    EXPECT_EQ(got.Version, c.version);
  }
}

TEST(EventsTest, LastNonEmptyLines) {
  TempDir dir;
  EXPECT_TRUE(Events(dir.path().string(), 200).empty());
  // Blank lines don't count towards the limit, and the carriage return and outer blanks are
  // trimmed from the rest.
  dir.Write("sessions.log",
            "a connected\n\n  \nb disconnected (closed by server)\r\n  c stopped  \n");
  EXPECT_EQ(
      Events(dir.path().string(), 200),
      (std::vector<std::string>{"a connected", "b disconnected (closed by server)", "c stopped"}));
  EXPECT_EQ(Events(dir.path().string(), 2),
            (std::vector<std::string>{"b disconnected (closed by server)", "c stopped"}));
}

// A log line of any length is read in pieces and kept short; the events
// around it stay as they are.
TEST(EventsTest, AHugeLineIsCutAndTheLogIsReadWhole) {
  TempDir dir;
  std::string log;
  for (int i = 0; i < 300; ++i) log += "2026-12-14T08:00:00Z event " + std::to_string(i) + "\n";
  log += std::string(3 << 20, 'x') + "\n";
  // A character of two bytes across the cut.
  log += std::string(1023, 'y') + "\xc3\xa9" + std::string(100, 'y') + "\n";
  log += "2026-12-14T09:00:00Z stopped\n";
  dir.Write("sessions.log", log);
  std::vector<std::string> events = Events(dir.path().string(), 200);
  // The log has 303 lines, 300 numbered events and three more, so the last 200 begin with event
  // 103.
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events[0], "2026-12-14T08:00:00Z event 103");
  EXPECT_EQ(events[196], "2026-12-14T08:00:00Z event 299");
  EXPECT_EQ(events[197], std::string(1024, 'x'));
  // The cut at 1024 bytes would fall between the two bytes of the last character, so that
  // character is dropped whole and 1023 bytes remain.
  EXPECT_EQ(events[198], std::string(1023, 'y'));
  EXPECT_EQ(events[199], "2026-12-14T09:00:00Z stopped");
}

// A lock file or session log that is not a file (a FIFO never answers a
// reader) reads as none, and no recorder can lock it.
TEST(LockTest, ALockFileThatIsNoFileIsNoLock) {
  TempDir dir;
  const fs::path folder = dir.path();
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Code that
  // opens it that way makes this test hang instead of failing an expectation.
  ASSERT_EQ(::mkfifo((folder / kLockFile).c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((folder / "sessions.log").c_str(), 0644), 0);
  EXPECT_FALSE(Running(folder.string()));
  LockFile text = ReadLockFile(folder.string());
  EXPECT_EQ(text.Pid, 0);
  EXPECT_EQ(text.Version, "");
  EXPECT_TRUE(Events(folder.string(), 200).empty());
  Result<Held> held = Lock(folder.string());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Message, (folder / kLockFile).string() + " is not a regular file");
}

// A home folder, a telnet folder, and stand-in systemctl, loginctl and reg
// programs first on PATH that log their arguments (one per line, then "--").
class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() {
    env_.Set("HOME", home_.path().string());
    // With this variable unset, the configuration and the systemd units are looked for under
    // .config in the temporary home.
    env_.Set("XDG_CONFIG_HOME", std::nullopt);
    env_.Set("KESTREL_DUDE_VAZADEVORI_TELNET", Folder());
    // The old PATH stays behind the new folder, because the scripts still need the system's own
    // programs.
    env_.Set("PATH", (home_ / "bin").string() + ":" + std::getenv("PATH"));
    for (const char* name : {"systemctl", "loginctl", "reg"}) {
      // Each script prints STAND_IN_OUTPUT and exits with STAND_IN_EXIT, or 0 when that is unset.
      // A test can thus make all three commands fail by setting variables, without rewriting the
      // scripts.
      std::string script =
          "#!/bin/sh\n"
          "for a in \"$@\"; do echo \"$a\"; done >> \"$HOME/commands.log\"\n"
          "echo -- >> \"$HOME/commands.log\"\n"
          "echo \"$STAND_IN_OUTPUT\"\n"
          "exit ${STAND_IN_EXIT:-0}\n";
      fs::permissions(home_.Write("bin/" + std::string(name), script), fs::perms::owner_all);
    }
  }

  void Configure(const std::string& json) {
    home_.Write(".config/kestrel-dude-vazadevori/config.json", json);
  }
  std::string Folder() const { return (home_ / "telnet").string(); }
  // The commands run so far, each as its arguments joined with blanks.
  std::vector<std::string> Commands() const {
    // Lines are collected until a "--" closes the command, so "--user", "daemon-reload", "--"
    // becomes "--user daemon-reload". Text after the last "--" isn't returned. An argument with a
    // line break or one that is just "--" would be split wrongly.
    std::vector<std::string> out;
    std::string current;
    std::string log = ReadAll(home_ / "commands.log");
    size_t start = 0;
    for (size_t lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1) {
      std::string arg = log.substr(start, lf - start);
      if (arg == "--") {
        out.push_back(current);
        current.clear();
      } else {
        current += (current.empty() ? "" : " ") + arg;
      }
    }
    return out;
  }

  // Declared before env_ so that it is destroyed after it: the folder is still there while the
  // variables that point into it are in force.
  TempDir home_;
  paths::ScopedEnv env_;
};

TEST_F(ListenerTest, StatusWithoutAnyRecording) {
  Status s = Current();
  EXPECT_FALSE(s.Available);
  EXPECT_EQ(s.Call, "");
  EXPECT_FALSE(s.Running);
  EXPECT_FALSE(s.Always);
  EXPECT_EQ(s.Spots, 0);
  EXPECT_EQ(s.Oldest, "");
  EXPECT_TRUE(s.Events.empty());
  EXPECT_EQ(s.Folder, Folder());
  EXPECT_EQ(s.Config, paths::Config());
  EXPECT_EQ(s.File, Folder() + "/" + FormatCompactDate(Now()) + ".csv");
  EXPECT_EQ(s.FileBytes, 0);
  EXPECT_EQ(s.Started, "");
  EXPECT_FALSE(fs::exists(Folder()));  // a status read creates nothing
}

TEST_F(ListenerTest, StatusOfARunningRecorder) {
  Configure(R"({"listen_call": "k1abc"})");
  std::string today = FormatCompactDate(Now());
  std::string date = FormatDate(Now());
  std::string day_file =
      "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n"
      "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," +
      date +
      " 00:00:10,25,CW\r\n"
      "K1ABC,,,14025.0,20m,W1AW,,,CQ,12," +
      date + " 00:30:00,25,CW\r\n";
  home_.Write("telnet/" + today + ".csv", day_file);
  home_.Write("telnet/sessions.log", "2026-12-14T10:00:00Z connected\n");
  Result<Held> held = Lock(Folder());
  ASSERT_TRUE(held);
  // The recorder took its lock an hour before today began.
  Time started = DayOf(Now()) - std::chrono::hours(1);
  // The start time is read from the lock file's modification time, so moving that back ages the
  // recorder. UTIME_OMIT leaves the access time as it is.
  timespec times[2] = {
      {0, UTIME_OMIT},
      {std::chrono::system_clock::to_time_t(
           std::chrono::time_point_cast<std::chrono::system_clock::duration>(started)),
       0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (fs::path(Folder()) / kLockFile).c_str(), times, 0), 0);

  Status s = Current();
  EXPECT_TRUE(s.Available);
  EXPECT_EQ(s.Call, "K1ABC");
  EXPECT_TRUE(s.Running);
  EXPECT_EQ(s.Version, paths::Parts(paths::Version).first);
  EXPECT_FALSE(s.Outdated);
  EXPECT_EQ(s.Started, FormatDateTime(started));
  // The start lies an hour before midnight, so the uptime is at least 3600 seconds at whatever
  // time of day the test runs.
  EXPECT_GE(s.UptimeS, 3600);
  EXPECT_EQ(s.Spots, 2);
  EXPECT_EQ(s.SpotsToday, 2);
  EXPECT_EQ(s.Oldest, date + " 00:00:10");
  EXPECT_EQ(s.Newest, date + " 00:30:00");
  // Nearly half an hour without a spot lies between the two rows, and that stretch is reported as
  // a gap with the two spots as its ends.
  EXPECT_EQ(s.Gaps, (std::vector<Gap>{{date + " 00:00:10", date + " 00:30:00"}}));
  EXPECT_EQ(s.Last, "2026-12-14T10:00:00Z connected");
  EXPECT_EQ(s.FileBytes, static_cast<int64_t>(day_file.size()));

  nlohmann::json json = ToJSON(s);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  // The full set of keys is compared, so a field added to or taken from ToJSON has to be changed
  // here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"always", "available", "call", "config", "events",
                                            "file", "fileBytes", "folder", "gaps", "last", "newest",
                                            "oldest", "outdated", "running", "spots", "spotsToday",
                                            "started", "uptimeS", "version"}));
  EXPECT_EQ(json["gaps"], nlohmann::json::parse(R"([{"from": ")" + date + R"( 00:00:10", "to": ")" +
                                                date + R"( 00:30:00"}])"));
  EXPECT_EQ(json["uptimeS"], s.UptimeS);
  EXPECT_EQ(json["spotsToday"], 2);
  EXPECT_EQ(json["events"], nlohmann::json::array({"2026-12-14T10:00:00Z connected"}));
  EXPECT_EQ(json["call"], "K1ABC");

  // An older recorder, registered at logon, is outdated; without the
  // registration it is left alone.
  writeLockText(Folder(), "1\n0.0.1-preview1\n");
  EXPECT_FALSE(Current().Outdated);
  // The presence of the unit file is what counts as registered, so a stub with one line is enough.
  home_.Write(".config/systemd/user/" + std::string(kUnit), "[Unit]\n");
  s = Current();
  EXPECT_TRUE(s.Always);
  EXPECT_EQ(s.Version, "0.0.1-preview1");
  EXPECT_TRUE(s.Outdated);
  // The lock is still held, but its text now names no version. An unknown version isn't reported
  // as outdated, although older("", "0.3.15") is true.
  writeLockText(Folder(), "\n");
  s = Current();
  EXPECT_EQ(s.Version, "");
  EXPECT_FALSE(s.Outdated);
}

TEST_F(ListenerTest, InstallAndUninstallTheUserService) {
  Configure(R"({"listen_call": "K1ABC"})");
  // The path holds a blank, quotes, a percent sign and a dollar sign, all of which mean something
  // in a systemd unit. It must be quoted with \" inside, and % and $ doubled, or systemd would
  // expand them.
  std::string exe = "/opt/kdv \"new\"/100%$HOME/kestrel-duduzezo-dazu";
  ASSERT_TRUE(SetAlways(true, exe));
  std::string unit_path = home_.path().string() + "/.config/systemd/user/" + kUnit;
  EXPECT_EQ(UnitPath(), unit_path);
  std::string unit = ReadAll(unit_path);
  EXPECT_NE(
      unit.find("\nExecStart=\"/opt/kdv \\\"new\\\"/100%%$$HOME/kestrel-duduzezo-dazu\" listen\n"),
      std::string::npos)
      << unit;
  // A user service doesn't inherit the shell's variables, so the telnet folder in force now has to
  // be written into the unit.
  EXPECT_NE(unit.find("\nEnvironment=\"KESTREL_DUDE_VAZADEVORI_TELNET=" + Folder() + "\"\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos);
  EXPECT_EQ(Commands(), (std::vector<std::string>{
                            "--user daemon-reload",
                            std::string("--user enable ") + kUnit,
                            "show-user " + std::to_string(::getuid()) + " --property=Linger",
                            "enable-linger",
                            std::string("--user restart ") + kUnit,
                        }));
  EXPECT_TRUE(Current().Always);

  ASSERT_TRUE(SetAlways(false, ""));
  EXPECT_FALSE(fs::exists(unit_path));
  EXPECT_FALSE(Current().Always);
  std::vector<std::string> commands = Commands();
  // Switching off adds two commands to the five above, and lingering stays on. The count also
  // shows that the two calls of Current ran no command: they look for the unit file.
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[5], std::string("--user disable --now ") + kUnit);
  EXPECT_EQ(commands[6], "--user daemon-reload");

  // Nothing installed and nothing running: nothing to do.
  ASSERT_TRUE(SetAlways(false, ""));
  EXPECT_EQ(Commands().size(), 7u);
}

TEST_F(ListenerTest, SwitchErrors) {
  struct Case {
    std::string name;
    bool on;
    std::string config;
    std::string exit_code;
    std::string error;
  };
  const std::string config_path =
      home_.path().string() + "/.config/kestrel-dude-vazadevori/config.json";
  // In the first case systemctl would succeed, so the error must come from the missing call sign.
  // In the second the very first command fails, and its exit status and output end up in the
  // message.
  const Case cases[] = {
      {"no call sign", true, "{}", "0",
       "set listen_call (your callsign) in " + config_path + " to record"},
      {"systemctl fails", true, R"({"listen_call": "K1ABC"})", "1",
       "could not register the recorder at logon: systemctl --user daemon-reload: exit status 1: "
       "Failed to connect to bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.config);
    paths::ScopedEnv env;
    env.Set("STAND_IN_EXIT", c.exit_code);
    env.Set("STAND_IN_OUTPUT", "Failed to connect to bus");
    Result<void> r = SetAlways(c.on, "/usr/bin/kestrel-duduzezo-dazu");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message, c.error);
  }

  // A recorder whose lock file names no other process cannot be stopped.
  Result<Held> held = Lock(Folder());
  ASSERT_TRUE(held);
  // The test holds the lock, so a recorder seems to be running. The first text names the test's
  // own process, which must not be signalled; the second names none. Both times the logon entry is
  // dealt with first, as the message says.
  for (const std::string& text : {std::to_string(::getpid()) + "\n0.3.15\n", std::string("\n")}) {
    SCOPED_TRACE(text);
    writeLockText(Folder(), text);
    Result<void> r = SetAlways(false, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message,
              "removed from logon, but the running recorder couldn't be stopped: no recorder's "
              "process ID in listen.lock");
  }
}

TEST_F(ListenerTest, RunKeyThroughTheRegCommand) {
  const std::string key = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
  const std::string exe = (home_ / "bin" / "recorder").string();
  // A stand-in for the program the entry starts: it leaves its arguments behind.
  fs::permissions(home_.Write("bin/recorder", "#!/bin/sh\necho \"$@\" > \"$HOME/started\"\n"),
                  fs::perms::owner_all);

  ASSERT_TRUE(kRunKey.Register(exe, {}));
  EXPECT_TRUE(kRunKey.Installed());
  ASSERT_TRUE(kRunKey.Start(exe, {}));
  // Register makes the first two calls and Installed the last; Start runs the program directly and
  // leaves no entry. The path is in quotes inside the value, so that a blank in it doesn't split
  // it from "listen".
  EXPECT_EQ(Commands(), (std::vector<std::string>{
                            "query " + key + " /v KestrelDudeVazadevoriListener",
                            "add " + key + " /v KestrelDudeVazadevoriListener /t REG_SZ /d \"" +
                                exe + "\" listen /f",
                            "query " + key + " /v KestrelDudeVazadevoriListener",
                        }));
  bool started = false;
  // Start doesn't wait for the program, so the test looks for its output up to 500 times, 10 ms
  // apart, about five seconds in all.
  for (int i = 0; i < 500 && !started; ++i) {
    started = ReadAll(home_ / "started") == "listen\n";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started);

  struct Case {
    std::string name;
    std::string exit_code;
    std::string output;
    bool ok;
  };
  // An entry that is already gone counts as removed. It is told from a real refusal by reg's
  // message, as both exit with 1, and the odd capitals show that case is ignored.
  const Case cases[] = {
      {"deleted", "0", "The operation completed successfully.", true},
      {"not there", "1",
       "ERROR: The system was Unable To Find the specified registry key or value.", true},
      {"refused", "1", "ERROR: Access is denied.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paths::ScopedEnv env;
    env.Set("STAND_IN_EXIT", c.exit_code);
    env.Set("STAND_IN_OUTPUT", c.output);
    Result<void> r = kRunKey.Unregister({});
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().Message, "could not remove the recorder from logon");
    }
    EXPECT_EQ(Commands().back(), "delete " + key + " /v KestrelDudeVazadevoriListener /f");
  }
  paths::ScopedEnv env;
  // With each reg call failing, the entry reads as not installed, and Register reports an error
  // instead of returning an Undo.
  env.Set("STAND_IN_EXIT", "1");
  EXPECT_FALSE(kRunKey.Installed());
  Result<Undo> failed = kRunKey.Register(exe, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message, "could not register the recorder at logon");
}

}  // namespace
}  // namespace kdv::listener
