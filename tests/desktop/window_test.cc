// The real window under a virtual X display with a session bus: the page it
// carries, its calls and events against the simulated network, the recorder
// and the scheduled check of its Monitor tab, a second launch, closing, links
// and a missing display. Run by ctest through
// dbus-run-session and xvfb-run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/time.h"
#include "paths/paths.h"
#include "support/program.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kdv::testing::Ran;
using kdv::testing::ReadAll;
using kdv::testing::RunProgram;
using kdv::testing::SimProcess;
using kdv::testing::Spawn;
using kdv::testing::TempDir;
using ::testing::HasSubstr;

constexpr const char* kTitle = "Kestrel Dude Vazadevori";

// Polls `done` every 50 ms for up to `seconds`.
template <typename Done>
bool Within(int seconds, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Runs a helper tool and returns its standard output.
std::string tool(const std::vector<std::string>& argv) {
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  return RunProgram(argv[0], rest, {}).out;
}

// The X windows on screen (shown and not minimised) titled exactly as the
// app's window; the toolkit's hidden leader window of the same title is not.
std::vector<std::string> windows() {
  const std::vector<std::string> args = {"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                                         std::string("^") + kTitle + "$"};
  std::vector<std::string> ids;
  std::string out = tool(args);
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (end > at) ids.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return ids;
}

// The share of the screen's pixels that have exactly the colour `hex`.
double share(const fs::path& png, const std::string& hex) {
  const std::string out =
      tool({"/usr/bin/convert", png.string(), "-fill", "black", "+opaque", hex, "-fill", "white",
            "-opaque", hex, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"});
  return out.empty() ? -1 : std::stod(out);
}

// How many pixels differ between two pictures of the screen.
double differing(const fs::path& a, const fs::path& b) {
  const Ran ran =
      RunProgram("/usr/bin/compare", {"-metric", "AE", a.string(), b.string(), "null:"}, {});
  try {
    return std::stod(ran.err);
  } catch (...) {
    return -1;
  }
}

// A port on 127.0.0.1 that nothing listens on now.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
    port = ntohs(at.sin_port);
  }
  ::close(fd);
  return port;
}

// A process's arguments, from /proc.
std::vector<std::string> arguments(int64_t pid) {
  const std::string raw = ReadAll(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::vector<std::string> args;
  for (size_t at = 0; at < raw.size();) {
    const size_t end = raw.find('\0', at);
    args.push_back(raw.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

// Whether some process holds the lock of the recorder's lock file.
bool lockHeld(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// What the recorder's day files hold: the spot rows, and the receipt times
// of the first and the last.
struct Recorded {
  int64_t rows = 0;
  std::string first;
  std::string last;
};

Recorded recorded(const fs::path& folder) {
  std::vector<fs::path> days;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (std::regex_match(e.path().filename().string(), std::regex(R"(\d{8}\.csv)")))
      days.push_back(e.path());
  }
  std::sort(days.begin(), days.end());
  Recorded r;
  for (const fs::path& day : days) {
    const std::string text = ReadAll(day);
    size_t at = text.find('\n');  // the header
    while (at != std::string::npos && at + 1 < text.size()) {
      const size_t end = text.find('\n', at + 1);
      const std::string row = text.substr(at + 1, end - at - 1);
      at = end;
      // The receipt time is the eleventh column; the feed's fields hold no commas.
      size_t field = 0;
      for (int i = 0; i < 10 && field != std::string::npos; ++i) field = row.find(',', field + 1);
      if (field == std::string::npos) continue;
      const std::string date = row.substr(field + 1, 19);
      if (r.rows++ == 0) r.first = date;
      r.last = date;
    }
  }
  return r;
}

// The page's forms: a count with thousands separators, a UTC time
// "YYYY-MM-DD HH:MM:SS" as "Dec 18 00:26", and a span of seconds.
std::string thousands(int64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string shortTime(const std::string& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::string(kMonths[std::stoi(t.substr(5, 2)) - 1]) + " " +
         std::to_string(std::stoi(t.substr(8, 2))) + " " + t.substr(11, 5);
}

std::string span(int64_t s) {
  using std::to_string;
  if (s >= 86400) return to_string(s / 86400) + " d " + to_string(s % 86400 / 3600) + " h";
  if (s >= 3600) return to_string(s / 3600) + " h " + to_string(s % 3600 / 60) + " min";
  if (s >= 60) return to_string(s / 60) + " min";
  return to_string(s) + " s";
}

// A share with one decimal and "%".
std::string percent(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", v);
  return text;
}

int64_t secondsOf(const std::string& t) {
  std::tm tm{};
  ::strptime(t.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  return static_cast<int64_t>(::timegm(&tm));
}

int exitCode(pid_t pid, int seconds) {
  int status = 0;
  const bool ended = Within(seconds, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    data_ = new TempDir;
    const std::string yesterday = kdv::FormatDate(kdv::Now() - std::chrono::hours(24));
    SimProcess generate(
        KDV_SIM,
        {"generate", "--preset", "small", "--date", yesterday, "--out", data_->path().string()},
        false);
    ASSERT_TRUE(generate.Ok());
    // The telnet feed replays the day 30 times faster than it happened, so
    // that a recorder has spots within a second or two.
    telnet_port_ = freePort();
    sim_ = new SimProcess(KDV_SIM,
                          {"serve", "--data", data_->path().string(), "--telnet-port",
                           std::to_string(telnet_port_), "--telnet-speed", "30"},
                          true);
    ASSERT_GT(sim_->HttpPort(), 0) << "the simulated network did not start";
    busy_ = json::parse(ReadAll(*data_ / "truth.json"))["busy_node"];
    // A window manager, so that windows can be minimised and closed as a user does.
    wm_home_ = new TempDir;
    wm_ = Spawn({"/usr/bin/openbox"}, {{"HOME", wm_home_->path().string()}},
                (*wm_home_ / "out").string(), (*wm_home_ / "err").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  static void TearDownTestSuite() {
    if (wm_ > 0) {
      ::kill(wm_, SIGTERM);
      ::waitpid(wm_, nullptr, 0);
    }
    delete wm_home_;
    delete sim_;
    delete data_;
  }

  void SetUp() override {
    const std::string url = "http://127.0.0.1:" + std::to_string(sim_->HttpPort());
    home_.Write("config/kestrel-dude-vazadevori/config.json",
                R"({"listen_call": "N0CALL", "archive_server": ")" + url + R"(", "web_server": ")" +
                    url + R"(", "telnet_server": "127.0.0.1:1"})");
    // The system browser is a stand-in that notes each address it is given.
    const fs::path browser =
        home_.Write("browser", "#!/bin/sh\necho \"$1\" >> " + opened().string() + "\n");
    fs::permissions(browser, fs::perms::owner_all);
    home_.Write("data/applications/kdv-test-browser.desktop",
                "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                    " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    home_.Write("config/mimeapps.list",
                "[Default Applications]\nx-scheme-handler/https=kdv-test-browser.desktop\n"
                "x-scheme-handler/http=kdv-test-browser.desktop\n");
    env_ = {{"HOME", home_.path().string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_CACHE_HOME", (home_ / "cache").string()},
            {"KESTREL_DUDE_VAZADEVORI_RESULTS", (home_ / "results").string()},
            {"KESTREL_DUDE_VAZADEVORI_ARCHIVE", (home_ / "archive").string()},
            {"KESTREL_DUDE_VAZADEVORI_TELNET", (home_ / "telnet").string()},
            {"KESTREL_DUDE_VAZADEVORI_STATE", (home_ / "state").string()}};
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    // A background recorder the page started and a failed test left running.
    const fs::path lock = home_ / "telnet/listen.lock";
    if (lockHeld(lock)) {
      const int64_t pid = std::atoll(ReadAll(lock).c_str());
      const std::vector<std::string> args = arguments(pid);
      if (pid > 0 && args.size() == 2 && args[1] == "listen")
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }

  fs::path opened() const { return home_ / "opened"; }

  // The drive script's entry once it reached `name` (or failed).
  json driveStep(const std::string& name, int seconds) const {
    json drive;
    Within(seconds, [&] {
      const json settings = json::parse(ReadAll(home_ / "state/settings.json"), nullptr, false);
      if (!settings.is_object() || !settings.contains("drive")) return false;
      drive = settings["drive"];
      return drive["step"] == name || drive["step"] == "failed";
    });
    return drive;
  }

  // Clicks at a place the drive script gave, inside the window `id`.
  static void click(const std::string& id, const json& at) {
    tool({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(at["x"].get<int>()),
          std::to_string(at["y"].get<int>()), "click", "1"});
  }

  pid_t start(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv, env_, (home_ / "app.out").string(), (home_ / "app.err").string());
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // Takes a picture of the screen; a copy stays in the build folder to look at.
  fs::path screenshot(const std::string& name) const {
    const fs::path png = home_ / name;
    tool({"/usr/bin/import", "-window", "root", png.string()});
    std::error_code ec;
    fs::copy_file(png, fs::path(KDV_SHOTS) / name, fs::copy_options::overwrite_existing, ec);
    return png;
  }

  // Minimises the window, starts the program again (which must end at once)
  // and expects the first window back on screen, still the only one.
  void secondLaunchBringsTheWindowBack(const std::string& binary, const std::string& id) {
    tool({"/usr/bin/xdotool", "windowminimize", "--sync", id});
    ASSERT_TRUE(Within(10, [] { return windows().empty(); })) << "the window did not minimise";
    const Ran second = RunProgram(binary, {}, env_);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(Within(10, [&] { return windows() == std::vector<std::string>{id}; }))
        << "the first window did not come back";
  }

  // Closes the window as its user does and expects the program to end well
  // and leave the window's place behind.
  void closingSavesThePlace(pid_t pid, const std::string& id) {
    tool({"/usr/bin/xdotool", "windowactivate", "--sync", id});
    tool({"/usr/bin/xdotool", "key", "--clearmodifiers", "alt+F4"});
    EXPECT_EQ(exitCode(pid, 20), 0) << ReadAll(home_ / "app.err");
    const json saved = json::parse(ReadAll(home_ / "state/window.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << ReadAll(home_ / "state/window.json");
    EXPECT_GE(saved.value("width", 0), 900);
    EXPECT_GE(saved.value("height", 0), 560);
    EXPECT_EQ(saved.value("placed", false), true);
  }

  static TempDir* data_;
  static SimProcess* sim_;
  static TempDir* wm_home_;
  static pid_t wm_;
  static std::string busy_;
  static int telnet_port_;
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::vector<pid_t> started_;
};

TempDir* WindowTest::data_ = nullptr;
SimProcess* WindowTest::sim_ = nullptr;
TempDir* WindowTest::wm_home_ = nullptr;
pid_t WindowTest::wm_ = -1;
std::string WindowTest::busy_;
int WindowTest::telnet_port_ = 0;

TEST_F(WindowTest, ThePageCallsTheBackendAndARunReportsThroughEvents) {
  home_.Write("state/settings.json", json{{"spotter", busy_}}.dump());
  const pid_t pid = start({KDV_CHECK_APP});
  json seen;
  ASSERT_TRUE(Within(90, [&] {
    const json settings = json::parse(ReadAll(home_ / "state/settings.json"), nullptr, false);
    if (settings.is_object() && settings.contains("failed")) return true;
    if (!settings.is_object() || !settings.contains("seen")) return false;
    seen = settings["seen"];
    return true;
  })) << ReadAll(home_ / "app.err");
  ASSERT_FALSE(seen.is_null()) << ReadAll(home_ / "state/settings.json");

  EXPECT_EQ(seen["about"]["version"], kdv::paths::Parts(kdv::paths::Version).first);
  EXPECT_EQ(seen["about"]["resultsFolder"], "~/results");
  EXPECT_EQ(seen["rejected"], "no such report");
  EXPECT_EQ(seen["missing"], 404);
  EXPECT_EQ(seen["stillHere"], "app://page/index.html");

  // The run's events, in order, all of its job.
  const std::string job = seen["job"];
  ASSERT_EQ(job.size(), 8u);
  const json& events = seen["events"];
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front()["type"], "started");
  EXPECT_EQ(events[events.size() - 2]["type"], "done");
  EXPECT_EQ(events.back()["type"], "finished");
  // Between them only the test's status lines and its share done, rising to 1.
  double share_done = 0;
  int lines = 0;
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    const json& e = events[i];
    EXPECT_EQ(e["job"], job);
    if (e["type"] == "progress") {
      ++lines;
      continue;
    }
    ASSERT_EQ(e["type"], "fraction") << events.dump(1);
    EXPECT_GE(e["value"].get<double>(), share_done);
    share_done = e["value"];
  }
  EXPECT_GT(lines, 0);
  EXPECT_EQ(share_done, 1.0);
  const json& done = *std::find_if(seen["events"].begin(), seen["events"].end(),
                                   [](const json& e) { return e["type"] == "done"; });
  EXPECT_THAT(done["title"].get<std::string>(), ::testing::StartsWith("Spot quality"));
  EXPECT_TRUE(fs::exists(home_ / "results" / done["file"].get<std::string>()));

  // The link went to the system browser.
  EXPECT_TRUE(Within(10, [&] {
    return ReadAll(opened()) == "https://example.invalid/kestrel-link?x=1\n";
  })) << ReadAll(opened());

  // The page is on screen: its stripe's colour is there.
  ASSERT_TRUE(Within(10, [] { return windows().size() == 1; }));
  EXPECT_TRUE(Within(15, [&] { return share(screenshot("window-check.png"), "#f3a640") > 0.02; }))
      << "the page's stripe is not on the screen";

  const std::string id = windows().front();
  secondLaunchBringsTheWindowBack(KDV_CHECK_APP, id);
  closingSavesThePlace(pid, id);
}

// A run through the program's own page as its user makes one: a click in the
// spotter field, the node typed and Enter, then a click on the History tab.
// The drive script loaded after the page (window_app.cc --drive) says where
// the controls are and what the page shows, through the settings file.
TEST_F(WindowTest, ARunThroughTheProgramsPageShowsItsReportAndListsItInHistory) {
  home_.Write("state/window.json",
              R"({"x": 20, "y": 20, "width": 1200, "height": 900, "placed": true})");
  const pid_t pid = start({KDV_CHECK_APP, "--drive"});
  const auto step = [&](const std::string& name, int seconds) { return driveStep(name, seconds); };
  const json ready = step("ready", 30);
  ASSERT_EQ(ready.value("step", ""), "ready") << ready.dump() << ReadAll(home_ / "app.err");
  // The list as it was when it held one window: a window being maximised can
  // leave the visible list for a moment, and front() of an empty list crashes.
  std::vector<std::string> listed;
  ASSERT_TRUE(Within(10, [&] {
    listed = windows();
    return listed.size() == 1;
  }));
  const std::string id = listed.front();
  const auto click = [&](const json& at) { WindowTest::click(id, at); };
  tool({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  // The screen lags behind the page on a busy machine: each picture below is
  // taken again until it differs from the one before by more than the few
  // pixels that typing or the progress bar change (the report's text, or the
  // History tab in its place).
  fs::path empty_shot;
  ASSERT_TRUE(Within(15, [&] {
    empty_shot = screenshot("window-page-ready.png");
    return share(empty_shot, "#11171d") > 0.2;
  })) << "the page's panels are not on the screen";
  const auto changed = [&](const std::string& name, const fs::path& from) {
    fs::path shot;
    double pixels = 0;
    const bool ok =
        Within(30, [&] { return (pixels = differing(shot = screenshot(name), from)) > 60000; });
    if (!ok) ADD_FAILURE() << name << ": only " << pixels << " pixels changed";
    return ok ? shot : fs::path();
  };
  click(ready["spotter"]);
  const json focused = step("focused", 30);
  ASSERT_EQ(focused.value("step", ""), "focused") << focused.dump();
  // Typed in lower case, as a user may: the run takes it as the node.
  std::string typed = busy_;
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  tool({"/usr/bin/xdotool", "type", "--delay", "30", typed});
  tool({"/usr/bin/xdotool", "key", "Return"});

  const json shown = step("shown", 180);
  ASSERT_EQ(shown.value("step", ""), "shown") << shown.dump() << ReadAll(home_ / "app.err");
  EXPECT_EQ(shown["spotter"], typed);
  EXPECT_THAT(shown["title"].get<std::string>(), ::testing::StartsWith("Spot quality"));
  EXPECT_THAT(shown["title"].get<std::string>(), ::testing::EndsWith(": " + busy_));
  EXPECT_THAT(shown["runline"].get<std::string>(), ::testing::StartsWith("Run "));
  EXPECT_EQ(shown["banner"], true);
  EXPECT_FALSE(shown["sections"].empty()) << shown.dump();
  EXPECT_EQ(shown["copyEnabled"], true);
  EXPECT_EQ(shown["status"], "Done");
  EXPECT_THAT(shown["log"].get<std::string>(), HasSubstr("--- quality " + busy_ + " 1d\n"));
  // The page saved the typed node as its user's setting.
  const json settings = json::parse(ReadAll(home_ / "state/settings.json"), nullptr, false);
  EXPECT_EQ(settings.value("spotter", ""), typed);
  // The report on screen, in place of the empty view.
  const fs::path report_shot = changed("window-page-report.png", empty_shot);

  click(ready["history"]);
  const json history = step("history", 30);
  ASSERT_EQ(history.value("step", ""), "history") << history.dump();
  const json& rows = history["rows"];
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  const json& cells = rows[0]["cells"];
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0], busy_);
  EXPECT_THAT(cells[1].get<std::string>(), ::testing::StartsWith("Spot quality"));
  EXPECT_EQ(cells[2], "1 day");
  EXPECT_THAT(cells[5].get<std::string>(), ::testing::EndsWith(" UTC"));
  const fs::path file = home_ / "results" / rows[0]["file"].get<std::string>();
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(json::parse(ReadAll(file))["subject"], busy_);
  if (!report_shot.empty()) changed("window-page-history.png", report_shot);

  closingSavesThePlace(pid, id);
}

// The Monitor tab as its user works it, every step a click or keys through
// the X server: the recorder card's Start, which runs this program's own
// recorder against the simulated telnet feed; the scheduled check at its
// shortest interval, whose first round runs at once; both stopped again; then
// the Log tab. The user's service manager is a stand-in that runs the
// service's command line as written in its unit file; stopping the recorder
// is the program's own doing, through the recorder's lock file. What the card
// and the chart show is held against what the recorder and the check wrote.
TEST_F(WindowTest, TheMonitorTabRecordsTheFeedAndPlotsTheScheduledCheck) {
  const std::string url = "http://127.0.0.1:" + std::to_string(sim_->HttpPort());
  home_.Write("config/kestrel-dude-vazadevori/config.json",
              R"({"listen_call": "N0CALL", "archive_server": ")" + url + R"(", "web_server": ")" +
                  url + R"(", "telnet_server": "127.0.0.1:)" + std::to_string(telnet_port_) +
                  R"("})");
  const std::string unit = "kestrel-dude-vazadevori-listener.service";
  // The service manager notes what it is asked; "restart" runs the unit's
  // command line with its environment, detached, as a service runs.
  fs::permissions(home_.Write("bin/systemctl",
                              "#!/bin/sh\n"
                              "echo \"systemctl $*\" >> \"$HOME/commands.log\"\n"
                              "if [ \"$2\" = restart ]; then\n"
                              "  unit=\"$XDG_CONFIG_HOME/systemd/user/$3\"\n"
                              "  eval \"export $(sed -n 's/^Environment=//p' \"$unit\")\"\n"
                              "  eval \"set -- $(sed -n 's/^ExecStart=//p' \"$unit\")\"\n"
                              "  setsid \"$@\" >> \"$HOME/service.out\" 2>&1 < /dev/null &\n"
                              "fi\n"),
                  fs::perms::owner_all);
  fs::permissions(
      home_.Write("bin/loginctl", "#!/bin/sh\necho \"loginctl $*\" >> \"$HOME/commands.log\"\n"),
      fs::perms::owner_all);
  env_["PATH"] = (home_ / "bin").string() + ":" + std::getenv("PATH");
  home_.Write("state/settings.json", json{{"spotter", busy_}, {"driveScenario", "monitor"}}.dump());
  home_.Write("state/window.json",
              R"({"x": 20, "y": 20, "width": 1200, "height": 900, "placed": true})");
  const fs::path telnet = home_ / "telnet";
  const fs::path sessions = telnet / "sessions.log";
  const std::string app = fs::canonical(KDV_CHECK_APP).string();

  const pid_t pid = start({KDV_CHECK_APP, "--drive"});
  const json ready = driveStep("ready", 30);
  ASSERT_EQ(ready.value("step", ""), "ready") << ready.dump() << ReadAll(home_ / "app.err");
  // The list as it was when it held one window: a window being maximised can
  // leave the visible list for a moment, and front() of an empty list crashes.
  std::vector<std::string> listed;
  ASSERT_TRUE(Within(10, [&] {
    listed = windows();
    return listed.size() == 1;
  }));
  const std::string id = listed.front();
  tool({"/usr/bin/xdotool", "windowactivate", "--sync", id});

  // Nothing recorded yet, no check scheduled.
  click(id, ready["monitor"]);
  const json monitor = driveStep("monitor", 30);
  ASSERT_EQ(monitor.value("step", ""), "monitor") << monitor.dump();
  const json& idle = monitor["card"];
  EXPECT_EQ(idle["state"], "Not Running");
  EXPECT_EQ(idle["button"], "Start");
  EXPECT_EQ(idle["error"], "");
  EXPECT_EQ(idle["covers"], "nothing recorded");
  EXPECT_EQ(
      idle["file"],
      (telnet / (std::regex_replace(kdv::FormatDate(kdv::Now()), std::regex("-"), "") + ".csv"))
          .string());
  EXPECT_EQ(idle["spots"], "0");
  EXPECT_EQ(idle["gaps"], nullptr);
  EXPECT_EQ(idle["last"], "none");
  EXPECT_EQ(idle["summary"], "Not Running");
  const json& unset = monitor["check"];
  EXPECT_EQ(unset["node"], busy_);
  EXPECT_EQ(unset["window"], json::array({"3h"}));
  EXPECT_EQ(unset["every"], "30");
  EXPECT_EQ(unset["button"], "Start");
  EXPECT_TRUE(unset["rows"].empty());
  EXPECT_NE(unset["chart"]["confirmed"], "#4fc28a");
  EXPECT_NE(unset["chart"]["notConfirmed"], "#f3a640");

  // Start: the service manager is told to run this program's recorder, which
  // logs in to the feed and records.
  click(id, monitor["start"]);
  const json recording = driveStep("recording", 150);
  ASSERT_EQ(recording.value("step", ""), "recording")
      << recording.dump() << ReadAll(home_ / "service.out");
  const json& on = recording["card"];
  const std::string state = on["state"];
  EXPECT_TRUE(std::regex_match(state, std::regex(R"(Running \(\d+ (s|min)\))"))) << state;
  EXPECT_EQ(on["button"], "Stop");
  EXPECT_EQ(on["error"], "");
  const int64_t spots_on =
      std::stoll(std::regex_replace(on["spots"].get<std::string>(), std::regex(","), ""));
  EXPECT_GT(spots_on, 0);
  // The recorder goes on writing after the card was drawn.
  EXPECT_GE(recorded(telnet).rows, spots_on);
  EXPECT_THAT(on["summary"].get<std::string>(), ::testing::StartsWith(state + " · "));
  EXPECT_THAT(on["summary"].get<std::string>(), ::testing::EndsWith(" spots today"));
  ASSERT_TRUE(lockHeld(telnet / "listen.lock"));
  const int64_t recorder = std::atoll(ReadAll(telnet / "listen.lock").c_str());
  EXPECT_EQ(arguments(recorder), (std::vector<std::string>{app, "listen"}));
  EXPECT_THAT(ReadAll(home_ / "config/systemd/user" / unit),
              HasSubstr("\nExecStart=\"" + app + "\" listen\n"));
  EXPECT_THAT(ReadAll(home_ / "commands.log"),
              HasSubstr("systemctl --user restart " + unit + "\n"));
  const std::string connected = ReadAll(sessions);
  EXPECT_TRUE(
      std::regex_match(connected, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ connected\n)")))
      << connected;
  if (connected.size() > 20) {
    EXPECT_EQ(on["last"], shortTime(connected.substr(0, 10) + " " + connected.substr(11, 8)) +
                              " UTC: connected");
  }
  const fs::path recording_shot = screenshot("window-monitor-recording.png");

  // The scheduled check over the last hour, every 15 minutes: its first
  // round runs at once and is plotted.
  click(id, monitor["hour"]);
  click(id, monitor["every"]);
  tool({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+a"});
  tool({"/usr/bin/xdotool", "type", "--delay", "30", "15"});
  click(id, monitor["toggle"]);
  const json plotted = driveStep("plotted", 240);
  ASSERT_EQ(plotted.value("step", ""), "plotted") << plotted.dump() << ReadAll(home_ / "app.err");
  const json& check = plotted["check"];
  EXPECT_EQ(check["node"], busy_);
  EXPECT_EQ(check["window"], json::array({"1h"}));
  EXPECT_EQ(check["every"], "15");
  EXPECT_EQ(check["button"], "Stop");
  EXPECT_EQ(check["status"], "Next check in 15 minutes");
  ASSERT_EQ(check["rows"].size(), 1u) << check.dump();
  const json& point = check["rows"][0];
  const std::string file = point["file"];
  EXPECT_THAT(file, ::testing::StartsWith("quality-" + busy_ + "-last1h-"));
  const json report = json::parse(ReadAll(home_ / "results" / file), nullptr, false);
  ASSERT_TRUE(report.is_object()) << file;
  EXPECT_EQ(report["subject"], busy_);
  const json& data = report["data"];
  const int64_t spot_n = data["spot_n"];
  ASSERT_GT(spot_n, 0) << data.dump();
  const json& cells = point["cells"];
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_TRUE(std::regex_match(cells[0].get<std::string>(), std::regex(R"(\d\d:\d\dZ)"))) << cells;
  EXPECT_EQ(cells[1], std::to_string(spot_n) + "\u00a0\u00a0(" +
                          std::to_string(data["calls"].get<int64_t>()) + " calls)");
  EXPECT_EQ(cells[2], percent(data["spots_heard_pct"].get<double>()));
  EXPECT_EQ(cells[3],
            percent(100.0 * data["spots_not_heard"].get<double>() / static_cast<double>(spot_n)));
  // Its two dots, in the series' colours, where the point's values put them.
  EXPECT_EQ(check["chart"]["confirmed"], "#4fc28a") << check["chart"].dump();
  EXPECT_EQ(check["chart"]["notConfirmed"], "#f3a640") << check["chart"].dump();
  EXPECT_EQ(check["chart"]["card"], 240);
  EXPECT_THAT(plotted["card"]["state"].get<std::string>(), ::testing::StartsWith("Running ("));
  // The chart and its row on screen, beside the running recorder.
  EXPECT_TRUE(Within(15, [&] {
    return differing(screenshot("window-monitor.png"), recording_shot) > 500;
  })) << "the chart did not change on the screen";

  // Stop the check: its point stays on the chart.
  click(id, monitor["toggle"]);
  const json unscheduled = driveStep("unscheduled", 60);
  ASSERT_EQ(unscheduled.value("step", ""), "unscheduled") << unscheduled.dump();
  EXPECT_EQ(unscheduled["check"]["rows"], check["rows"]);
  EXPECT_EQ(unscheduled["check"]["chart"], check["chart"]);

  // Stop the recorder: the card agrees with what it wrote.
  click(id, monitor["start"]);
  const json stopped = driveStep("stopped", 60);
  ASSERT_EQ(stopped.value("step", ""), "stopped") << stopped.dump();
  EXPECT_FALSE(lockHeld(telnet / "listen.lock"));
  EXPECT_FALSE(fs::exists(home_ / "config/systemd/user" / unit));
  EXPECT_THAT(ReadAll(home_ / "commands.log"),
              HasSubstr("systemctl --user disable --now " + unit + "\n"));
  const std::string events = ReadAll(sessions);
  EXPECT_TRUE(std::regex_match(
      events,
      std::regex(
          R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ connected\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ stopped\n)")))
      << events;
  const json& off = stopped["card"];
  EXPECT_EQ(off["state"], "Not Running");
  EXPECT_EQ(off["summary"], "Not Running");
  EXPECT_EQ(off["error"], "");
  const Recorded wrote = recorded(telnet);
  EXPECT_GE(wrote.rows, spots_on);
  EXPECT_EQ(off["spots"], thousands(wrote.rows));
  EXPECT_EQ(off["covers"], span(secondsOf(wrote.last) - secondsOf(wrote.first)) + ": " +
                               shortTime(wrote.first) + " to " + shortTime(wrote.last) + " UTC");
  EXPECT_EQ(off["gaps"], nullptr);
  if (events.size() > 40) {
    const std::string last = events.substr(events.size() - 29);
    EXPECT_EQ(off["last"],
              shortTime(last.substr(0, 10) + " " + last.substr(11, 8)) + " UTC: stopped");
  }

  // The Log tab: the check's lines, then the recorder's session log as it is on disk.
  click(id, ready["log"]);
  const json log = driveStep("log", 30);
  ASSERT_EQ(log.value("step", ""), "log") << log.dump();
  const std::string text = log["log"];
  EXPECT_THAT(text, HasSubstr("[monitor] Next check in 15 minutes\n"));
  EXPECT_TRUE(std::regex_search(text, std::regex("\\[monitor\\] [^\\n]*" + busy_ + "[^\\n]*\\n")))
      << text;
  EXPECT_THAT(text, ::testing::EndsWith("\n--- Kestrel Listener (sessions.log)\n" + events));
  screenshot("window-monitor-log.png");

  closingSavesThePlace(pid, id);
}

TEST_F(WindowTest, TheProgramShowsItsOwnPageAtTheSavedPlace) {
  home_.Write("state/window.json",
              R"({"x": 60, "y": 40, "width": 1000, "height": 700, "placed": true})");
  const pid_t pid = start({KDV_BINARY});
  // The list as it was when it held one window: a window being maximised can
  // leave the visible list for a moment, and front() of an empty list crashes.
  std::vector<std::string> listed;
  ASSERT_TRUE(Within(20, [&] {
    listed = windows();
    return listed.size() == 1;
  })) << ReadAll(home_ / "app.err");
  const std::string id = listed.front();
  const std::string geometry = tool({"/usr/bin/xdotool", "getwindowgeometry", id});
  EXPECT_THAT(geometry, HasSubstr("Geometry: 1000x700"));
  EXPECT_TRUE(Within(15, [&] { return share(screenshot("window-program.png"), "#0b0f13") > 0.2; }))
      << "the page's background is not on the screen";
  secondLaunchBringsTheWindowBack(KDV_BINARY, id);
  closingSavesThePlace(pid, id);
}

// The size of the X window `id`, as xdotool reads it.
std::pair<int, int> sizeOf(const std::string& id) {
  const std::string out = tool({"/usr/bin/xdotool", "getwindowgeometry", id});
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) return {0, 0};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

// A window closed maximised opens maximised: the page's first resizes of a
// start do not save the normal size over the saved state.
TEST_F(WindowTest, AWindowClosedMaximisedOpensMaximised) {
  home_.Write(
      "state/window.json",
      R"({"x": 40, "y": 30, "width": 1000, "height": 700, "maximised": true, "placed": true})");
  for (int round = 0; round < 2; ++round) {
    const pid_t pid = start({KDV_BINARY});
    // The list as it was when it held one window: a window being maximised can
    // leave the visible list for a moment, and front() of an empty list crashes.
    std::vector<std::string> listed;
    ASSERT_TRUE(Within(20, [&] {
      listed = windows();
      return listed.size() == 1;
    })) << ReadAll(home_ / "app.err");
    const std::string id = listed.front();
    EXPECT_TRUE(Within(10, [&] { return sizeOf(id).first >= 1200; }))
        << "round " << round << ": " << sizeOf(id).first << "x" << sizeOf(id).second;
    // Past the page's start and the restore, the saved state still says so.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const json saved = json::parse(ReadAll(home_ / "state/window.json"), nullptr, false);
    EXPECT_EQ(saved.value("maximised", false), true) << "round " << round << ": " << saved.dump();
    EXPECT_EQ(saved.value("width", 0), 1000) << "the normal size is kept for un-maximising";
    screenshot("window-maximised.png");
    tool({"/usr/bin/xdotool", "windowactivate", "--sync", id});
    tool({"/usr/bin/xdotool", "key", "--clearmodifiers", "alt+F4"});
    EXPECT_EQ(exitCode(pid, 20), 0) << ReadAll(home_ / "app.err");
    ASSERT_TRUE(Within(10, [] { return windows().empty(); }));
  }
}

// A report opened from History opens at its top though another was read far
// down; at the window's smallest size Run Validation is in view.
TEST_F(WindowTest, AReportFromHistoryOpensAtItsTopAndRunIsInViewAtTheSmallestSize) {
  for (const char* name :
       {"quality-KA6TMV-1-last1d-20261215T170400Z", "quality-KA6TMV-1-last1h-20261215T170406Z"}) {
    for (const char* ext : {".json", ".md"})
      home_.Write(std::string("results/") + name + ext,
                  ReadAll(fs::path(KDV_REPORTS) / (std::string(name) + ext)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the newest last
  }
  home_.Write("state/settings.json", json{{"driveScenario", "history"}}.dump());
  home_.Write("state/window.json",
              R"({"x": 20, "y": 20, "width": 1200, "height": 800, "placed": true})");
  const pid_t pid = start({KDV_CHECK_APP, "--drive"});
  const json ready = driveStep("ready", 30);
  ASSERT_EQ(ready.value("step", ""), "ready") << ready.dump() << ReadAll(home_ / "app.err");
  // The list as it was when it held one window: a window being maximised can
  // leave the visible list for a moment, and front() of an empty list crashes.
  std::vector<std::string> listed;
  ASSERT_TRUE(Within(10, [&] {
    listed = windows();
    return listed.size() == 1;
  }));
  const std::string id = listed.front();
  tool({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  click(id, ready["history"]);
  const json day = driveStep("day row", 30);
  ASSERT_EQ(day.value("step", ""), "day row") << day.dump();
  click(id, day["row"]);
  const json down = driveStep("read down", 30);
  ASSERT_EQ(down.value("step", ""), "read down") << down.dump();
  EXPECT_GT(down.value("scrolled", 0), 2000);
  click(id, down["history"]);
  const json hour = driveStep("hour row", 30);
  ASSERT_EQ(hour.value("step", ""), "hour row") << hour.dump();
  click(id, hour["row"]);
  const json opened = driveStep("opened", 30);
  ASSERT_EQ(opened.value("step", ""), "opened") << opened.dump();
  EXPECT_EQ(opened.value("scrollTop", -1), 0);
  EXPECT_EQ(opened.value("titleInView", false), true);
  screenshot("window-history-opened.png");

  tool({"/usr/bin/xdotool", "windowsize", "--sync", id, "900", "560"});
  const json small = driveStep("small", 30);
  ASSERT_EQ(small.value("step", ""), "small") << small.dump();
  EXPECT_EQ(small.value("runInPanel", false), true) << small.dump();
  EXPECT_EQ(small.value("runOnTop", ""), "runBtn") << small.dump();
  screenshot("window-smallest.png");
  closingSavesThePlace(pid, id);
}

TEST_F(WindowTest, WithoutADisplayTheProgramSaysSoAndEnds) {
  env_["DISPLAY"] = "";
  env_["WAYLAND_DISPLAY"] = "";
  const Ran ran = RunProgram(KDV_BINARY, {}, env_);
  EXPECT_EQ(ran.code, 1);
  EXPECT_THAT(ran.err, HasSubstr("no display"));
  EXPECT_EQ(ran.out, "");
}

}  // namespace
