/*
 * Runs the feed client against a scripted server on this machine, from single sessions up to the
 * Listen loop that reconnects. A test writes the server's address into a configuration below a
 * temporary HOME, calls Session or Listen, then checks the day files, the session log and the
 * lines said. Session ends with a result when the feed closes, fails or falls silent; Listen turns
 * each such end into a message, a log entry and a wait. IdleLimit and WaitOut are shared by the
 * whole process, so a test that replaces one has to put it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/env.h"
#include "support/feed_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

namespace fs = std::filesystem;
using kdv::testing::FeedServer;
using kdv::testing::Script;
using kdv::testing::Step;
using kdv::testing::TempDir;

const std::string kSpot1 = "DX de K1ABC-#: 14025.0 W1AW CW 12 dB 25 WPM CQ 1234Z\r\n";
// What the feed says once the call is in; it ends the prompt's line.
const std::string kGreeting = "\r\nHello K1ABC, this is the CW and RTTY feed\r\n";
// Uneven spacing, a DX call in small letters and a numbered spotter: it must be recorded as
// K2XYZ-1 and OH2BH.
const std::string kSpot2 = "DX de K2XYZ-1-#:   7012.5   oh2bh  RTTY  -3 dB 45 BPS DX  1235Z  \r\n";

// "spotter dx" of every row of the folder's day files.
std::vector<std::string> recordedRows(const std::string& folder) {
  // Splits at plain commas, which is enough because the spots used here need no quoting. Fields 0
  // and 5 are the spotter and the DX call; at() throws if a row is too short.
  std::vector<std::string> rows;
  for (const std::string& path : dayFiles(folder)) {
    std::istringstream in(kdv::testing::ReadAll(path));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
      rows.push_back(fields.at(0) + " " + fields.at(5));
    }
  }
  return rows;
}

// A home folder whose configuration points the feed at `endpoint`.
class FeedTest : public ::testing::Test {
 protected:
  FeedTest() { env_.Set("HOME", home_.path().string()); }
  // Session takes no address as an argument, so this file is how a test steers it, and a later
  // call redirects the next session. `endpoint` is put into the JSON unescaped, so it must hold no
  // quotes or backslashes.
  void PointAt(const std::string& endpoint) {
    home_.Write(".config/kestrel-dude-vazadevori/config.json",
                R"({"listen_call": "k1abc", "telnet_server": ")" + endpoint + R"("})");
  }
  std::string Folder() const { return (home_ / "telnet").string(); }
  std::string SessionLog() const {
    return kdv::testing::ReadAll(home_ / "telnet" / "sessions.log");
  }

  TempDir home_;
  paths::ScopedEnv env_;
};

TEST_F(FeedTest, SessionRecordsSpotLines) {
  struct Case {
    std::string name;
    Script script;
    std::vector<std::string> rows;
    std::string error;  // empty: closed by the server
  };
  // The prompt is split inside "CALL" with a pause, so it has to be recognised across reads and in
  // any case of letters. In the second case the spots come along with the prompt and must not be
  // thrown away at login. The long line has 1,126,400 characters against a limit of 1,048,576: the
  // session ends there, so the spot before it is kept and the one after it isn't recorded.
  const Case cases[] = {
      {"prompt in pieces and capitals",
       {Step::Send("Welcome to the feed\r\nPlease enter your CA"), Step::Pause(100),
        Step::Send("LL: "), Step::Login(), Step::Send(kGreeting + kSpot1), Step::Pause(50),
        Step::Send(kSpot2)},
       {"K1ABC W1AW", "K2XYZ-1 OH2BH"},
       ""},
      {"spots in the prompt's piece",
       {Step::Send("login with your call:\r\n" + kSpot1 + kSpot2), Step::Login()},
       {"K1ABC W1AW", "K2XYZ-1 OH2BH"},
       ""},
      {"other lines skipped, a cut last line dropped",
       {Step::Send("call: "), Step::Login(),
        Step::Send("\r\nTo ALL de K1ABC: hello\r\n\r\n" + kSpot1 + "DX de K1ABC-#: 14025.0 W1")},
       {"K1ABC W1AW"},
       ""},
      {"closed before the prompt",
       {Step::Send("Welcome\r\n")},
       {},
       "closed before the login prompt"},
      {"a line over 1 MiB",
       {Step::Send("call:"), Step::Login(),
        Step::Send(kGreeting + kSpot1 + std::string(1100 * 1024, 'x') + "\r\n" + kSpot2)},
       {"K1ABC W1AW"},
       "feed line longer than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedServer server({c.script});
    PointAt(server.Endpoint());
    TempDir out;
    DayWriter writer(out.path().string());
    std::atomic<int64_t> counter = 0;
    Stop stop;
    Result<void> ended = Session("K1ABC", writer, counter, stop);
    // Closes the day file before it is read back below.
    writer.Close();
    if (c.error.empty()) {
      EXPECT_TRUE(ended) << ended.error().Message;
      // The call sign and nothing else.
      EXPECT_EQ(server.Received(), std::vector<std::string>{"K1ABC\r\n"});
      // Session finds the log's folder through the writer: "connected" lands beside the day files
      // in `out`, not below HOME.
      EXPECT_TRUE(kdv::testing::ReadAll(out / "sessions.log").ends_with("Z connected\n"));
    } else {
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error().Message, c.error);
    }
    // Checked for failed sessions too: an error must not cost the rows recorded before it, and the
    // counter has to agree with the files.
    EXPECT_EQ(recordedRows(out.path().string()), c.rows);
    EXPECT_EQ(counter.load(), static_cast<int64_t>(c.rows.size()));
  }
}

TEST_F(FeedTest, SilentFeedTimesOut) {
  FeedServer server(
      {{Step::Send("call:"), Step::Login(), Step::Send(kGreeting + kSpot1), Step::Silent()}});
  PointAt(server.Endpoint());
  Duration saved = IdleLimit;
  IdleLimit = std::chrono::milliseconds(300);
  TempDir out;
  DayWriter writer(out.path().string());
  std::atomic<int64_t> counter = 0;
  Stop stop;
  Result<void> ended = Session("K1ABC", writer, counter, stop);
  // Put back before the first ASSERT, which leaves the test at once on failure and would carry the
  // 300 ms limit into later tests.
  IdleLimit = saved;
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().Message, "read tcp " + server.Endpoint() + ": i/o timeout");
  EXPECT_TRUE(IsTimeout(ended.error()));
  EXPECT_EQ(counter.load(), 1);
}

TEST_F(FeedTest, DialErrors) {
  struct Case {
    std::string endpoint;
    std::string error;
  };
  int refusing = kdv::testing::RefusingPort();
  // For IPv6 only the start of the message is compared, because the system's reason differs where
  // the machine has no IPv6. The brackets around the address must survive into the message.
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(refusing),
       "dial tcp 127.0.0.1:" + std::to_string(refusing) + ": Connection refused"},
      {"[::1]:" + std::to_string(refusing), "dial tcp [::1]:" + std::to_string(refusing) + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    PointAt(c.endpoint);
    DayWriter writer(Folder());
    std::atomic<int64_t> counter = 0;
    Stop stop;
    Result<void> ended = Session("K1ABC", writer, counter, stop);
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().Message.starts_with(c.error)) << ended.error().Message;
    EXPECT_FALSE(IsTimeout(ended.error()));
  }
}

// Records the back-off waits; fires the stop signal at the `stop_at`th.
class Waits {
 public:
  // Replaces WaitOut so that no time really passes; the back-off test alone would otherwise sleep
  // for over half an hour. False says that the wait ran its course, true that the stop signal
  // ended it. The wait that fires the signal is recorded too, so `seconds` ends with `stop_at`
  // entries. The lambda holds `this` and `stop` by reference, so both must outlive the Listen
  // call.
  Waits(Stop& stop, size_t stop_at) {
    saved_ = WaitOut;
    WaitOut = [this, &stop, stop_at](Duration wait, const Stop&) {
      seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
      if (seconds.size() < stop_at) return false;
      stop.Fire();
      return true;
    };
  }
  ~Waits() { WaitOut = saved_; }

  std::vector<int64_t> seconds;

 private:
  std::function<bool(Duration, const Stop&)> saved_;
};

// The lines Listen said, with their leading clock taken off.
std::vector<std::string> withoutClock(const std::vector<std::string>& said) {
  std::vector<std::string> out;
  for (const std::string& line : said) {
    // The clock looks like "09:05:07Z ", ten characters with the space. The length is tested first
    // so that the indexes are valid; lines without a clock, such as the closing "\nStopped", pass
    // unchanged.
    bool clock = line.size() > 10 && line[2] == ':' && line[5] == ':' && line[8] == 'Z';
    out.push_back(clock ? line.substr(10) : line);
  }
  return out;
}

// Cuts the stamp "2026-12-14T09:05:07Z " of 21 characters; substr throws on a line shorter than
// that.
std::vector<std::string> eventsOf(const std::string& log) {
  std::vector<std::string> events;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) events.push_back(line.substr(21));
  return events;
}

TEST_F(FeedTest, RefusedConnectionsBackOff) {
  std::string endpoint = "127.0.0.1:" + std::to_string(kdv::testing::RefusingPort());
  PointAt(endpoint);
  Stop stop;
  Waits waits(stop, 8);
  std::vector<std::string> said;
  Result<void> done =
      Listen("K1ABC", Folder(), stop, [&](const std::string& s) { said.push_back(s); });
  ASSERT_TRUE(done);
  // The wait doubles from 10 s up to 320 s; the next would be 640 s and is held at 600 s, where it
  // stays.
  EXPECT_EQ(waits.seconds, (std::vector<int64_t>{10, 20, 40, 80, 160, 320, 600, 600}));
  std::string reason = "ConnectionError: dial tcp " + endpoint + ": Connection refused";
  std::vector<std::string> want = {"Recording Kestrel's telnet feed to " + Folder() +
                                   " (Ctrl+C stops)"};
  // The message comes before its wait, so the eighth is announced as well, although the stop
  // signal ends that one.
  for (int64_t s : waits.seconds) {
    want.push_back("disconnected (" + reason + "), 0 spots so far; retrying in " +
                   std::to_string(s) + " s");
  }
  want.push_back("\nStopped; 0 spots recorded.");
  EXPECT_EQ(withoutClock(said), want);
  std::vector<std::string> events(8, "disconnected (" + reason + ")");
  events.push_back("stopped");
  EXPECT_EQ(eventsOf(SessionLog()), events);
}

TEST_F(FeedTest, SessionWithSpotsIsFollowedByAShortWait) {
  FeedServer server({{Step::Send("call:"), Step::Login(), Step::Send(kGreeting + kSpot1 + kSpot2)},
                     {}});  // then connections that close at once
  PointAt(server.Endpoint());
  Stop stop;
  Waits waits(stop, 3);
  std::vector<std::string> said;
  ASSERT_TRUE(Listen("K1ABC", Folder(), stop, [&](const std::string& s) { said.push_back(s); }));
  // The session that brought spots is followed by 10 s; the two that close before the prompt then
  // get 20 s and 40 s. The spot count in the messages runs on over all sessions.
  EXPECT_EQ(waits.seconds, (std::vector<int64_t>{10, 20, 40}));
  std::vector<std::string> lines = withoutClock(said);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "disconnected (closed by server), 2 spots so far; retrying in 10 s");
  EXPECT_EQ(lines[2],
            "disconnected (ConnectionError: closed before the login prompt), 2 spots so far; "
            "retrying in 20 s");
  EXPECT_EQ(lines[4], "\nStopped; 2 spots recorded.");
  // One "connected" against three disconnections: the event is logged once the login is done, not
  // when the connection opens.
  EXPECT_EQ(eventsOf(SessionLog()),
            (std::vector<std::string>{
                "connected", "disconnected (closed by server)",
                "disconnected (ConnectionError: closed before the login prompt)",
                "disconnected (ConnectionError: closed before the login prompt)", "stopped"}));
  EXPECT_EQ(recordedRows(Folder()), (std::vector<std::string>{"K1ABC W1AW", "K2XYZ-1 OH2BH"}));
}

TEST_F(FeedTest, StopEndsARunningSession) {
  FeedServer server(
      {{Step::Send("call:"), Step::Login(), Step::Send(kGreeting + kSpot1), Step::Silent()}});
  PointAt(server.Endpoint());
  Stop stop;
  std::vector<std::string> said;
  Result<void> done;
  std::thread listener([&] {
    done = Listen("K1ABC", Folder(), stop, [&](const std::string& s) { said.push_back(s); });
  });
  // Waits until the spot is in the day file, which shows that rows are written while the session
  // is still open. Firing the signal earlier could end the session before the spot arrives, and
  // the count below would not be 1.
  EXPECT_TRUE(kdv::testing::Eventually([&] { return recordedRows(Folder()).size() == 1; }));
  stop.Fire();
  // `said` and `done` are written by the listener thread without a lock, so they may be read only
  // after the join.
  listener.join();
  ASSERT_TRUE(done);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], "\nStopped; 1 spots recorded.");
  // A stop is not a disconnection: the log goes from "connected" straight to "stopped", and no
  // retry is announced.
  EXPECT_EQ(eventsOf(SessionLog()), (std::vector<std::string>{"connected", "stopped"}));
}

// The first spot can't be stored, and that error ends the session although the feed stays open and
// silent. Listen treats it like a lost connection and tries again, so it still returns success
// when stopped. The session log can't be written in this folder either, which must not end the
// loop.
TEST_F(FeedTest, UnwritableFolderEndsSessionsButNotTheLoop) {
  FeedServer server(
      {{Step::Send("call:"), Step::Login(), Step::Send(kGreeting + kSpot1), Step::Silent()}});
  PointAt(server.Endpoint());
  home_.Write("blocked", "a file, not a folder");
  std::string folder = (home_ / "blocked" / "telnet").string();
  Stop stop;
  Waits waits(stop, 2);
  std::vector<std::string> said;
  ASSERT_TRUE(Listen("K1ABC", folder, stop, [&](const std::string& s) { said.push_back(s); }));
  std::vector<std::string> lines = withoutClock(said);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].starts_with("disconnected (ConnectionError: create " + folder + ": "))
      << lines[1];
  EXPECT_EQ(waits.seconds, (std::vector<int64_t>{10, 20}));
}

// A bad call sign fails before anything is visible: the opening line isn't said and the waiting
// server receives nothing.
TEST_F(FeedTest, CallSignIsCheckedBeforeDialling) {
  FeedServer server({{Step::Send("call:"), Step::Login()}});
  PointAt(server.Endpoint());
  Stop stop;
  std::vector<std::string> said;
  Result<void> done =
      Listen("K1-ABC", Folder(), stop, [&](const std::string& s) { said.push_back(s); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message, "listen_call \"K1-ABC\" is not a callsign");
  EXPECT_TRUE(said.empty());
  EXPECT_TRUE(server.Received().empty());
}

}  // namespace
}  // namespace kdv::telnet
