// App's methods as plain calls: no window, a stand-in test, real files in
// temporary folders.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "paths/paths.h"
#include "support/env.h"
#include "support/program.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kdv::desktop {
namespace {

namespace fs = std::filesystem;
using kdv::testing::Eventually;
using kdv::testing::ReadAll;
using kdv::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The events App emits, kept for the test to read from any thread.
class Events {
 public:
  // The returned function keeps a pointer to this object, so an Events has to outlive the App it
  // is given to. The tests declare it first, or use the fixture's member, so that the App is
  // destroyed before it.
  std::function<void(const json&)> Sink() {
    return [this](const json& e) {
      std::lock_guard lock(mu_);
      all_.push_back(e);
    };
  }
  // Returns a copy taken under the lock, so a caller can walk the list while a job is still adding
  // events to it.
  std::vector<json> All() {
    std::lock_guard lock(mu_);
    return all_;
  }
  // The events of one job, as "type" or "type:text" for the texts.
  std::vector<std::string> Of(const std::string& id) {
    // An event without a job counts as job "" and is passed over for a real id. A progress event
    // with the text "first" becomes "progress:first", while a fraction event, which has no text,
    // stays "fraction".
    std::vector<std::string> out;
    for (const json& e : All()) {
      if (e.value("job", "") != id) continue;
      std::string t = e["type"];
      if (e.contains("text")) t += ":" + e["text"].get<std::string>();
      out.push_back(t);
    }
    return out;
  }
  // Tests poll this through Eventually before they read a job's events or what its hook recorded.
  // The expected lists have "finished" as the last event, so once it is seen the list is complete.
  bool Finished(const std::string& id) {
    for (const json& e : All()) {
      if (e.value("job", "") == id && e["type"] == "finished") return true;
    }
    return false;
  }

 private:
  // Guards all_, which the job's thread appends to while the test's thread reads.
  std::mutex mu_;
  std::vector<json> all_;
};

// A window that records what App asks of it.
class FakeWindow : public Window {
 public:
  // Actions on the window go into calls as text, in order. Choosing files and copying text are
  // kept in fields of their own, so a test can compare calls as a whole without them.
  void Show() override { calls.push_back("show"); }
  void Move(int x, int y) override {
    calls.push_back("move " + std::to_string(x) + " " + std::to_string(y));
  }
  void Center() override { calls.push_back("center"); }
  void Maximise() override { calls.push_back("maximise"); }
  // Gives back what the test last put in where, so a test moves, maximises or minimises the window
  // by assigning to that field.
  Placement Where() override { return where; }
  Result<std::vector<std::string>> ChooseFiles(const FileDialog& d) override {
    dialog = d;
    return chosen;
  }
  Result<void> CopyText(const std::string& text) override {
    copied = text;
    return {};
  }
  void Quit() override { calls.push_back("quit"); }

  std::vector<std::string> calls;
  Placement where;
  FileDialog dialog;
  std::vector<std::string> chosen;
  std::string copied;
};

// Gives each test a home folder of its own and points HOME and the results and state variables
// into it, so reports, settings and window places are read and written there and not in the user's
// folders.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    env_.Set("HOME", home_.path().string());
    env_.Set("KESTREL_DUDE_VAZADEVORI_RESULTS", (home_ / "results").string());
    env_.Set("KESTREL_DUDE_VAZADEVORI_STATE", (home_ / "state").string());
    // The state folder is not created here, so the first save of settings or of the window's place
    // has to make it.
    fs::create_directories(home_ / "results");
  }

  std::string results() const { return (home_ / "results").string(); }

  // Writes a report's two files as the test would, and returns the .md path.
  std::string writeReport(const std::string& stem, const json& doc) {
    // dump() leaves the JSON quotes around the title, so the title Spot quality gives the line #
    // "Spot quality", which the Markdown test expects. A document without a title, or one that is
    // not an object, gets an empty heading.
    const std::string title = doc.contains("title") ? doc["title"].dump() : "";
    home_.Write("results/" + stem + ".md", "# " + title + "\n");
    home_.Write("results/" + stem + ".json", doc.dump());
    return results() + "/" + stem + ".md";
  }

  paths::ScopedEnv env_;
  TempDir home_;
  Events events_;
};

// ---- check

struct CheckCase {
  const char* name;
  // Passed to Check as its first argument: true applies the monitor's rules, which want a window
  // in hours and ignore the request's test.
  bool monitor;
  json request;
  std::string error;  // empty: accepted
};

// A request can break several rules, and the first one in order decides the message: spotter "x"
// with window "1w" is refused for the spotter. The logs come before the window in the sense that,
// once logs are given, even the window "junk" is accepted.
TEST_F(AppTest, CheckAppliesItsRulesInOrder) {
  home_.Write("logs/run.log", "x");
  // The file is really there under this name, so the refusal can come from the spelling of the
  // extension and not from a missing file.
  home_.Write("logs/run.LOG", "x");
  // A folder whose name ends in .log: the name alone would pass, so Check has to look at what kind
  // of file it is.
  fs::create_directories(home_ / "logs/folder.log");
  const std::string log = (home_ / "logs/run.log").string();
  const std::string upper_log = (home_ / "logs/run.LOG").string();
  const std::string folder_log = (home_ / "logs/folder.log").string();
  const std::string missing_log = (home_ / "logs/gone.log").string();
  // The empty window is refused for the monitor because a missing window becomes "1d", which is
  // not under 24 hours. The same default is accepted for a plain run.
  const CheckCase cases[] = {
      {"plain", false, {{"spotter", "K1ABC"}}, ""},
      {"trimmed and upper-cased", false, {{"spotter", "  k1abc/5 "}}, ""},
      {"suffix too long",
       false,
       {{"spotter", "K1ABC/123"}},
       "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2"},
      {"too short",
       false,
       {{"spotter", "K1"}},
       "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2"},
      {"empty", false, json::object(), "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2"},
      {"other test", false, {{"spotter", "K1ABC"}, {"test", "speed"}}, "test must be quality"},
      {"24h passes", false, {{"spotter", "K1ABC"}, {"window", "24h"}}, ""},
      {"1w fails",
       false,
       {{"spotter", "K1ABC"}, {"window", "1w"}},
       "window should look like 6h, 1d, 7d or 30d"},
      {"100d fails",
       false,
       {{"spotter", "K1ABC"}, {"window", "100d"}},
       "window should look like 6h, 1d, 7d or 30d"},
      {"monitor by the day",
       true,
       {{"spotter", "K1ABC"}, {"window", "1d"}},
       "the monitor uses the hourly check: pick a window under 24 hours"},
      {"monitor empty window",
       true,
       {{"spotter", "K1ABC"}},
       "the monitor uses the hourly check: pick a window under 24 hours"},
      {"monitor by the hour",
       true,
       {{"spotter", "K1ABC"}, {"window", "3h"}, {"test", "speed"}},
       ""},
      {"log", false, {{"spotter", "K1ABC"}, {"logs", {log}}, {"window", "junk"}}, ""},
      {"log upper case",
       false,
       {{"spotter", "K1ABC"}, {"logs", {upper_log}}},
       "Not a run log: " + upper_log},
      {"log folder",
       false,
       {{"spotter", "K1ABC"}, {"logs", {log, folder_log}}},
       "Not a run log: " + folder_log},
      {"log missing",
       false,
       {{"spotter", "K1ABC"}, {"logs", {missing_log}}},
       "Not a run log: " + missing_log},
      {"reference", false, {{"spotter", "K1ABC"}, {"reference", " w3bb-2 "}}, ""},
      {"bad reference",
       false,
       {{"spotter", "K1ABC"}, {"reference", "W3BB/5/5"}},
       "Reference should look like K1ABC/5"},
      {"grid", false, {{"spotter", "K1ABC"}, {"grid", "fn42ab"}}, ""},
      {"bad grid", false, {{"spotter", "K1ABC"}, {"grid", "FN4"}}, "Grid should look like EM12UB"},
      {"spotter before window",
       false,
       {{"spotter", "x"}, {"window", "1w"}},
       "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2"},
      {"wrong type", false, {{"spotter", 5}}, "request field \"spotter\" should be text"},
      {"not an object", false, json::array({1}), "the request should be an object"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Job> job = Check(c.monitor, c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(job.has_value()) << job.error().Message;
    } else {
      // ASSERT and not EXPECT, since the next line reads error(), which is there only after a
      // refusal. It leaves the whole test, so the cases after a wrongly accepted one do not run.
      ASSERT_FALSE(job.has_value());
      EXPECT_EQ(job.error().Message, c.error);
    }
  }
}

TEST_F(AppTest, CheckFillsTheJob) {
  home_.Write("r.log", "x");
  // The window is left out here to show its default, 1d. The spotter is trimmed and upper-cased,
  // and the reference and grid are upper-cased, so the job holds the form that the later steps
  // use.
  Result<Job> job = Check(false, {{"spotter", " k1abc/5 "},
                                  {"reference", "w3bb"},
                                  {"grid", "fn42"},
                                  {"peers", true},
                                  {"match", true},
                                  {"excludeExperimental", true}});
  ASSERT_TRUE(job.has_value());
  // The parentheses around Job{...} are needed: the preprocessor does not treat braces as
  // grouping, so the commas inside would split the macro's arguments. The same goes for the other
  // braced values in these tests.
  EXPECT_EQ(*job, (Job{"quality", "K1ABC/5", "1d", "W3BB", "FN42", true, true, true, {}}));
  // With logs there is nothing to match.
  const std::string log = (home_ / "r.log").string();
  job = Check(false, {{"spotter", "K1ABC"}, {"logs", {log}}, {"match", true}});
  ASSERT_TRUE(job.has_value());
  EXPECT_FALSE(job->match);
  EXPECT_EQ(job->logs, std::vector<std::string>{log});
  // Every monitor request is the quality test.
  job = Check(true, {{"spotter", "K1ABC"}, {"window", "3h"}, {"test", ""}});
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->test, "quality");
}

// ---- jobs

TEST_F(AppTest, ARunEmitsItsEventsInOrderAndFillsTheOptions) {
  // Written by the hook on the job's thread and read by the test once "finished" has been seen.
  // The lock inside Events orders the two, so seen needs no lock of its own.
  quality::Options seen;
  App::Hooks hooks;
  // The outcome names the .md file, and App reads the .json beside it for the "done" event. Both
  // files must therefore exist before the run returns its path.
  const std::string md = writeReport("quality-K1ABC-5-last1d-20261020T132943Z",
                                     {{"title", "Spot quality"}, {"n", 1.5}});
  hooks.RunQuality = [&](const quality::Say& say, const quality::Progress& progress,
                         quality::Options options) -> Result<quality::Outcome> {
    seen = options;
    say("reading day 1 of 1");
    progress(0.5);
    // A fraction of 1 does not end the job. It gives a second "fraction" event, and "done" follows
    // when the hook has returned and the report has been read.
    progress(1);
    quality::Outcome out;
    out.Path = md;
    return out;
  };
  App app(events_.Sink(), hooks);
  Result<std::string> id =
      app.Run({{"spotter", "k1abc/5"}, {"reference", "w3bb"}, {"peers", false}});
  ASSERT_TRUE(id.has_value());
  // A job's id is eight lower-case hex digits. The search for a character outside that set must
  // find none.
  EXPECT_EQ(id->size(), 8u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(Eventually([&] { return events_.Finished(*id); }));
  EXPECT_THAT(events_.Of(*id), ElementsAre("started", "progress:reading day 1 of 1", "fraction",
                                           "fraction", "done", "finished"));
  const std::vector<json> all = events_.All();
  // The positions follow from the order checked above: 0 is started, 1 the status line, 2 and 3
  // the fractions, 4 done and 5 finished.
  EXPECT_EQ(all[0], (json{{"type", "started"},
                          {"job", *id},
                          {"test", "quality"},
                          {"spotter", "K1ABC/5"},
                          {"window", "1d"},
                          {"monitor", false}}));
  EXPECT_EQ(all[2]["value"], 0.5);
  EXPECT_EQ(all[4]["file"], "quality-K1ABC-5-last1d-20261020T132943Z.json");
  EXPECT_EQ(all[4]["report"], (json{{"title", "Spot quality"}, {"n", 1.5}}));

  // The whole struct is compared, so an option that App sets without being asked fails the test
  // too. Peers switched off shows as NoPeers, while the count of 10 stays in place.
  quality::Options want;
  want.Spotter = "K1ABC/5";
  want.Last = "1d";
  want.Peers = 10;
  want.NoPeers = true;
  want.Reference = "W3BB";
  EXPECT_EQ(seen, want);
}

TEST_F(AppTest, FailuresOfARunEndWithErrorThenFinished) {
  struct Case {
    const char* name;
    std::function<Result<quality::Outcome>()> run;
    std::string error;
  };
  // Three ways to fail: the hook returns an error, it throws, or it succeeds but its report cannot
  // be read. The throw has to be caught within the job, as an exception that leaves a thread's
  // function ends the program.
  const Case cases[] = {
      {"refused",
       [] { return Result<quality::Outcome>(FailUser("Node K1ABC is not on the node feed")); },
       "Node K1ABC is not on the node feed"},
      {"fault", []() -> Result<quality::Outcome> { throw std::runtime_error("out of luck"); },
       "out of luck"},
      {"report missing",
       [this] {
         quality::Outcome out;
         out.Path = results() + "/gone.md";
         return Result<quality::Outcome>(out);
       },
       "cannot read " + results() + "/gone.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A list for each case, declared before the App so that it is still there while the App shuts
    // down.
    Events events;
    App::Hooks hooks;
    hooks.RunQuality = [&](const quality::Say&, const quality::Progress&, quality::Options) {
      return c.run();
    };
    App app(events.Sink(), hooks);
    Result<std::string> id = app.Run({{"spotter", "K1ABC"}});
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(Eventually([&] { return events.Finished(*id); }));
    EXPECT_THAT(events.Of(*id), ElementsAre("started", "error:" + c.error, "finished"));
  }
}

// A run with logs goes through the real quality test: the run logs the
// simulated network wrote for a node of its generated day, scored against that
// day from the network's archive.
TEST_F(AppTest, ARunWithLogsScoresThemAsALocalRun) {
  // The order of the steps matters: generate fills this folder, then serve publishes from it and
  // runlogs takes the node's logs from it. All three use the same data, so the logs and the
  // archive tell of the same day.
  const fs::path data = home_ / "network";
  kdv::testing::SimProcess made(
      KDV_SIM, {"generate", "--preset", "small", "--date", "2026-03-03", "--out", data.string()},
      false);
  ASSERT_TRUE(made.Ok()) << "the simulated network's generator failed";
  kdv::testing::SimProcess sim(
      KDV_SIM, {"serve", "--data", data.string(), "--published-through", "2026-03-03"}, true);
  ASSERT_GT(sim.HttpPort(), 0) << "the simulated network did not start";
  kdv::testing::SimProcess wrote(KDV_SIM,
                                 {"runlogs", "--data", data.string(), "--out",
                                  (home_ / "logs").string(), "--start", "10:00", "--hours", "4"},
                                 false);
  ASSERT_TRUE(wrote.Ok());
  // runlogs leaves an index beside the logs, and the paths listed in it go into the request
  // unchanged.
  const json logs = json::parse(ReadAll(home_ / "logs/runlogs.json"));
  const std::string url = "http://127.0.0.1:" + std::to_string(sim.HttpPort());
  // HOME is this test's folder, so this is the configuration the run finds. It has to be written
  // after the server has started, because it holds the port the server got, and before the run
  // begins.
  home_.Write(".config/kestrel-dude-vazadevori/config.json",
              R"({"listen_call": "N0CALL", "archive_server": ")" + url + R"(", "web_server": ")" +
                  url + R"(", "telnet_server": "127.0.0.1:1"})");
  env_.Set("KESTREL_DUDE_VAZADEVORI_ARCHIVE", (home_ / "archive").string());
  env_.Set("KESTREL_DUDE_VAZADEVORI_TELNET", (home_ / "telnet").string());
  // The generator records which node it made busy, so the test asks for that node and does not fix
  // a callsign here.
  const std::string node = json::parse(ReadAll(data / "truth.json"))["busy_node"];

  App app(events_.Sink());
  Result<std::string> id = app.Run({{"spotter", node}, {"logs", logs["logs"]}, {"peers", false}});
  ASSERT_TRUE(id.has_value()) << id.error().Message;
  // A real run: give it longer than one Eventually.
  for (int i = 0; i < 10 && !events_.Finished(*id); ++i)
    Eventually([&] { return events_.Finished(*id); });
  const std::vector<std::string> seen = events_.Of(*id);
  // Without this check a run that failed would pass the loop below, which tests nothing when there
  // is no "done" event.
  ASSERT_THAT(seen, ::testing::Contains("done"));
  EXPECT_EQ(seen.back(), "finished");
  // A local report's file name carries the first log's name without its extension: run-1.log gives
  // "-local-run-1-". The window text "Local run" is later read from a name of that form.
  const std::string stem = fs::path(logs["logs"][0].get<std::string>()).stem().string();
  for (const json& e : events_.All()) {
    if (e.value("job", "") != *id || e["type"] != "done") continue;
    EXPECT_THAT(e["file"].get<std::string>(), HasSubstr("-local-" + stem + "-"));
    EXPECT_THAT(e["report"].dump(), HasSubstr(node + " (local run)"));
  }
}

// The request is checked before a job is made, so the caller gets the error as the return value.
// There is no id, and not even a "started" event is sent.
TEST_F(AppTest, ARefusedRequestStartsNothing) {
  App app(events_.Sink());
  Result<std::string> id = app.Run({{"spotter", "K1ABC"}, {"window", "1w"}});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().Message, "window should look like 6h, 1d, 7d or 30d");
  id = app.StartMonitor("K1ABC", "1d", 30);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().Message, "the monitor uses the hourly check: pick a window under 24 hours");
  EXPECT_TRUE(events_.All().empty());
}

// A stand-in test that stops between two status lines until the test lets it go.
struct Gate {
  // Guards both flags. They are never set back, so a thread that comes late finds its condition
  // already true and does not wait for a notification that has passed. A Gate therefore serves one
  // stop.
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false;
  bool open = false;
  // Called by the job. It reports that the stop has been reached, then sleeps until Open. The wait
  // gives up the lock while it sleeps, which lets the test's thread in to read reached and set
  // open.
  void Reach() {
    std::unique_lock lock(mu);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  // Called by the test. After it returns, the job has sent its first status line and is held in
  // Reach, or about to sleep there.
  void AwaitReached() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return reached; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// The gate makes the timing certain: the job is held between two callbacks while the cancels
// arrive. The callback after the gate must not return to the hook, so it leaves by an exception
// and neither "second" nor a fraction reaches the events.
TEST_F(AppTest, CancelEndsARunAtItsNextCallbackAndASecondCancelDoesNothing) {
  for (const bool by_progress : {false, true}) {
    SCOPED_TRACE(by_progress ? "at a progress step" : "at a status line");
    Events events;
    Gate gate;
    // Atomic because the job's thread writes it and the test's thread reads it. It stays false if
    // the callback stops the run.
    std::atomic<bool> went_on = false;
    App::Hooks hooks;
    hooks.RunQuality = [&](const quality::Say& say, const quality::Progress& progress,
                           quality::Options) -> Result<quality::Outcome> {
      say("first");
      gate.Reach();
      if (by_progress) {
        progress(0.5);
      } else {
        say("second");
      }
      went_on = true;
      return Fail("not reached");
    };
    App app(events.Sink(), hooks);
    Result<std::string> id = app.Run({{"spotter", "K1ABC"}});
    ASSERT_TRUE(id.has_value());
    gate.AwaitReached();
    app.Cancel("00000000");  // no such job: nothing happens
    app.Cancel(*id);
    app.Cancel(*id);
    // Has to come after the cancels. Opened earlier, the job could get past its last callback and
    // end with "not reached" in place of "Cancelled".
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return events.Finished(*id); }));
    EXPECT_FALSE(went_on);
    EXPECT_THAT(events.Of(*id),
                ElementsAre("started", "progress:first", "error:Cancelled", "finished"));
    // Once ended, the job is gone: a late cancel does nothing either.
    app.Cancel(*id);
    EXPECT_EQ(events.Of(*id).size(), 4u);
  }
}

// Each case plays three rounds. The first finds no result and the other two give a report and a
// point, and a pause follows each round. The third pause fires the signal, so no fourth round
// starts.
TEST_F(AppTest, TheMonitorRepeatsAtItsIntervalAndGoesOnAfterAFailedRound) {
  struct Case {
    int minutes;
    int interval;
  };
  // The interval is at least 15 minutes: 5 and 0 are raised to 15, while 15 and 20 stay as given.
  for (const Case c : {Case{5, 15}, Case{15, 15}, Case{20, 20}, Case{0, 15}}) {
    SCOPED_TRACE(c.minutes);
    Events events;
    std::vector<std::chrono::minutes> waits;
    std::vector<quality::Options> runs;
    const std::string md =
        writeReport("quality-K1ABC-last3h-20261020T132943Z", {{"title", "Spot quality"}});
    App::Hooks hooks;
    // A fixed clock, so the point's time can be compared: 13:29:43 is shown as 13:29Z, without the
    // seconds.
    hooks.Now = [] { return FromCivil(2026, 10, 20, 13, 29, 43); };
    hooks.RunQuality = [&](const quality::Say&, const quality::Progress&,
                           quality::Options options) -> Result<quality::Outcome> {
      runs.push_back(options);
      // A failed round of the monitor is a status line and not an error event. It adds no point,
      // and the pause and the next round follow as usual.
      if (runs.size() == 1) return FailUser("No spots of K1ABC in the last 3 hours");
      quality::Outcome out;
      out.Path = md;
      out.Node.SpotN = 200;
      out.Node.Calls = 80;
      out.Node.SpotsHeardPct = 87.5;
      out.Node.SpotsNotHeard = 25;
      return out;
    };
    // The injected clock: each pause returns at once; the third ends the schedule.
    hooks.Wait = [&](std::chrono::minutes interval, const Signal& signal) {
      // The hook receives the signal as const, and the cast lets it fire the signal from inside
      // the pause. Cancelling from the test's thread instead could land in any round and make the
      // number of events uncertain.
      waits.push_back(interval);
      if (waits.size() == 3) const_cast<Signal&>(signal).Fire();
    };
    App app(events.Sink(), hooks);
    Result<std::string> id = app.StartMonitor(" k1abc ", "3h", c.minutes);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(Eventually([&] { return events.Finished(*id); }));
    const std::string next = "progress:Next check in " + std::to_string(c.interval) + " minutes";
    EXPECT_THAT(
        events.Of(*id),
        ElementsAre("started",
                    "progress:No result this round: No spots of K1ABC in the last 3 hours", next,
                    "done", "point", next, "done", "point", next, "error:Cancelled", "finished"));
    // The hook is handed the raised interval, the same number that the status line shows, and it
    // is called once for each of the three rounds.
    EXPECT_EQ(waits, std::vector<std::chrono::minutes>(3, std::chrono::minutes(c.interval)));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Spotter, "K1ABC");
    EXPECT_EQ(runs[0].Last, "3h");
    EXPECT_FALSE(runs[0].NoPeers);
    const std::vector<json> all = events.All();
    EXPECT_EQ(all[0]["monitor"], true);
    // Event 4 is the first point: 0 is started, 1 and 2 belong to the failed round, and 3 is the
    // "done" of the second round.
    const json point = all[4]["point"];
    // confirmed is the share of spots heard, 87.5, and unique agrees with the 25 of 200 spots not
    // heard, 12.5 percent. The file is the .json name without its folder, the form that Report
    // takes.
    EXPECT_EQ(point, (json{{"t", "13:29Z"},
                           {"spots", 200},
                           {"calls", 80},
                           {"confirmed", 87.5},
                           {"unique", 12.5},
                           {"file", "quality-K1ABC-last3h-20261020T132943Z.json"}}));
  }
}

TEST_F(AppTest, CancelEndsTheMonitorDuringItsPause) {
  App::Hooks hooks;
  hooks.RunQuality = [](const quality::Say&, const quality::Progress&, quality::Options) {
    return Result<quality::Outcome>(Fail("no data"));
  };
  App app(events_.Sink(), hooks);  // the real pause: 15 minutes or the signal
  Result<std::string> id = app.StartMonitor("K1ABC", "1h", 15);
  ASSERT_TRUE(id.has_value());
  // Three events mean that the round has failed and the pause has been announced. The cancel then
  // has to cut the pause short: waiting out the 15 minutes would outlast Eventually.
  ASSERT_TRUE(Eventually([&] { return events_.Of(*id).size() == 3; }));
  app.Cancel(*id);
  ASSERT_TRUE(Eventually([&] { return events_.Finished(*id); }));
  EXPECT_THAT(events_.Of(*id),
              ElementsAre("started", "progress:No result this round: no data",
                          "progress:Next check in 15 minutes", "error:Cancelled", "finished"));
}

// ---- History and reports

json report(const std::string& title, const std::string& subject) {
  // The nested pairs make a JSON object. It has no figures and no count of spots, so a report
  // built from it alone has no trend until a test adds them.
  return {{"title", title},
          {"subject", subject},
          {"verdict", "for the reviewer"},
          {"when", "20261020T132943Z"},
          {"data", {{"reference_node", "W3BB"}, {"matched", true}}}};
}

void setTime(const fs::path& p, int seconds) {
  // Files written in one loop can share a time or differ by too little to sort. Set times one
  // second apart make the order certain, and only their order matters, not the date they stand
  // for.
  fs::last_write_time(p, fs::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
}

// There are 305 reports, N0 the oldest and N304 the newest, so the newest 300 are N5 to N304. The
// damaged N300 still takes up one of the 300 places: 299 rows come back, and N4 does not move up
// to fill the gap.
TEST_F(AppTest, HistoryListsThe300NewestAndPassesOverDamagedOnes) {
  for (int i = 0; i < 305; ++i) {
    const std::string stem = "quality-N" + std::to_string(i) + "-last6h-20261020T132943Z";
    writeReport(stem, report("Spot quality", "N" + std::to_string(i)));
    setTime(home_ / "results" / (stem + ".json"), i);
  }
  // Damaged: among the newest, and its own .md is no report.
  home_.Write("results/quality-N300-last6h-20261020T132943Z.json", "{\"title\": ");
  // Writing the file again changed its time. Setting it back to 300 puts it between N301 and N299,
  // where rows 3 and 4 show the gap.
  setTime(home_ / "results/quality-N300-last6h-20261020T132943Z.json", 300);
  home_.Write("results/notes.txt", "not a report");
  App app(events_.Sink());
  const json rows = app.History();
  ASSERT_EQ(rows.size(), 299u);
  EXPECT_EQ(rows[0]["subject"], "N304");
  EXPECT_EQ(rows[3]["subject"], "N301");
  EXPECT_EQ(rows[4]["subject"], "N299");
  EXPECT_EQ(rows.back()["subject"], "N5");
  // The window is not in the document but comes from the file name: last6h gives "6 hours". The
  // reference node and the matched flag are lifted out of the report's data.
  EXPECT_EQ(rows[0], (json{{"file", "quality-N304-last6h-20261020T132943Z.json"},
                           {"title", "Spot quality"},
                           {"subject", "N304"},
                           {"verdict", "for the reviewer"},
                           {"when", "20261020T132943Z"},
                           {"window", "6 hours"},
                           {"referenceNode", "W3BB"},
                           {"matched", true}}));
}

TEST_F(AppTest, HistoryReadsKeysRegardlessOfCaseAndGivesWindowsOnlyToSpotReports) {
  // Keys in mixed case must be found at the top level and inside data. There is no reference node
  // here, which gives an empty string in the row and not a missing key.
  writeReport("a-last1h-20261020T132943Z",
              {{"Title", "Spot quality"}, {"SUBJECT", "K1ABC"}, {"Data", {{"Matched", true}}}});
  writeReport("b-last1h-20261020T132943Z", {{"title", "Listener"}, {"subject", "K1ABC"}});
  writeReport("c-last1h-20261020T132943Z", {{"title", 5}});  // not a report's shape
  home_.Write("results/d.json", "[1, 2]");
  App app(events_.Sink());
  json rows = app.History();
  // Two of the four files are passed over: a title that is a number, and a document that is an
  // array.
  ASSERT_EQ(rows.size(), 2u);
  // These files keep the times they were written at, which may be equal, so either can come first.
  // The swap puts the spot report in row 0.
  if (rows[0]["file"] != "a-last1h-20261020T132943Z.json") std::swap(rows[0], rows[1]);
  EXPECT_EQ(rows[0]["subject"], "K1ABC");
  EXPECT_EQ(rows[0]["window"], "1 hour");
  EXPECT_EQ(rows[0]["matched"], true);
  EXPECT_EQ(rows[0]["referenceNode"], "");
  // The name has last1h just like the other one, but the title is not Spot quality, so the window
  // stays empty.
  EXPECT_EQ(rows[1]["window"], "");
}

// A spot quality report's figures for History's picture of a node's trend:
// the Potential Junk share only where the check judged it.
TEST_F(AppTest, HistoryCarriesTheFiguresOfANodesTrend) {
  json full = report("Spot quality", "K1ABC");
  // The label "Potential Junk" among the figures tells History that the check judged it. The share
  // is then the rows marked potential_junk over spot_n: 2 of 8 is 25 percent. The class of a row
  // does not matter, and the row without the mark is not counted.
  full["figures"] = {{{"label", "Total emitted"}}, {{"label", "Potential Junk"}}};
  full["data"].update({{"spots_heard_pct", 94.5},
                       {"ppm_median", -1.25},
                       {"spot_n", 8},
                       {"rows",
                        {{{"class", "bust"}, {"potential_junk", true}},
                         {{"class", "unproven"}},
                         {{"class", "unproven"}, {"potential_junk", true}}}}});
  writeReport("quality-K1ABC-last1d-20261020T132943Z", full);
  json reduced = report("Spot quality", "K1ABC");
  // No "Potential Junk" label, so the share is null and not 0, which would read as judged and
  // found to be none. A null median likewise stays null.
  reduced["figures"] = {{{"label", "Confirmed"}}};
  reduced["data"].update({{"spots_heard_pct", 90}, {"ppm_median", nullptr}, {"spot_n", 10}});
  writeReport("quality-K1ABC-last1h-20261020T132943Z", reduced);
  writeReport("quality-K1ABC-last3h-20261020T132943Z", report("Spot quality", "K1ABC"));
  App app(events_.Sink());
  // Keyed by file name because the three reports have no set times and may come in any order. A
  // row without a trend reads as null here.
  std::map<std::string, json> trends;
  for (const json& row : app.History()) trends[row["file"]] = row.value("trend", json());
  EXPECT_EQ(trends["quality-K1ABC-last1d-20261020T132943Z.json"],
            (json{{"confirmedPct", 94.5}, {"junkPct", 25.0}, {"skewPpm", -1.25}}));
  EXPECT_EQ(trends["quality-K1ABC-last1h-20261020T132943Z.json"],
            (json{{"confirmedPct", 90}, {"junkPct", nullptr}, {"skewPpm", nullptr}}));
  EXPECT_TRUE(trends["quality-K1ABC-last3h-20261020T132943Z.json"].is_null());
}

// A missing folder is no error, and the result is an empty array and not null, so the caller can
// walk it without a special case.
TEST_F(AppTest, HistoryOfAMissingFolderIsAnEmptyList) {
  env_.Set("KESTREL_DUDE_VAZADEVORI_RESULTS", (home_ / "none").string());
  App app(events_.Sink());
  EXPECT_EQ(app.History(), json::array());
}

TEST(WindowText, NamesTheWindowOfAReport) {
  // A name needs its closing time stamp, and a number may follow it, as in "-2"; a bare "-" at the
  // end spoils the name. One unit is singular only when written "1", so last01h gives "01 hours".
  // Digits that are no calendar date, such as month 13 with day 99, are shown as they stand.
  const std::pair<const char*, const char*> cases[] = {
      {"quality-K1ABC-last1h-20261020T132943Z", "1 hour"},
      {"quality-K1ABC-last6h-20261020T132943Z", "6 hours"},
      {"quality-K1ABC-5-last1d-20261020T132943Z", "1 day"},
      {"quality-K1ABC-last7d-20261020T132943Z", "7 days"},
      {"quality-K1ABC-last01h-20261020T132943Z", "01 hours"},
      {"quality-K1ABC-20261019-20261021-20261021T132943Z", "Oct 19 to Oct 21"},
      {"quality-K1ABC-20261005-20261021T132943Z", "Oct 5"},
      {"quality-K1ABC-20261399-20261021T132943Z", "20261399"},
      {"quality-K1ABC-20260101-20261345-20261021T132943Z", "Jan 1 to 20261345"},
      {"quality-K1ABC-local-run-1-20261021T132943Z", "Local run"},
      {"quality-K1ABC-last1d-20261020T132943Z-2", "1 day"},
      {"quality-K1ABC-20261005-20261021T132943Z-12", "Oct 5"},
      {"quality-K1ABC-last1d-20261020T132943Z-", ""},
      {"quality-K1ABC-20261021T132943Z", ""},
      {"quality-K1ABC-last1d", ""},
      {"", ""},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(windowText(name), want) << name;
  }
}

// Report and ReportMarkdown both take the .json name of a report directly in the results folder. A
// refusal has the same text whatever the reason, so it does not tell whether a file exists
// elsewhere.
TEST_F(AppTest, ReportsOpenOnlyFromTheResultsFolder) {
  writeReport("quality-K1ABC-last1d-20261020T132943Z", {{"title", "Spot quality"}});
  TempDir outside;
  outside.Write("secret.json", "{\"secret\": 1}");
  outside.Write("secret.md", "secret");
  // The name looks like any report's, but the link leads out of the folder. The .md is linked as
  // well, so ReportMarkdown has a file it could read and must still refuse.
  fs::create_symlink(outside / "secret.json", home_ / "results/link.json");
  fs::create_symlink(outside / "secret.md", home_ / "results/link.md");
  // This link stays inside the folder and is accepted: what counts is where a name leads, not that
  // it is a link.
  fs::create_symlink(home_ / "results/quality-K1ABC-last1d-20261020T132943Z.json",
                     home_ / "results/inside.json");
  fs::create_directories(home_ / "results/folder.json");
  home_.Write("results/sub/x.json", "{}");
  App app(events_.Sink());

  Result<json> ok = app.Report("quality-K1ABC-last1d-20261020T132943Z.json");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message;
  EXPECT_EQ((*ok)["title"], "Spot quality");
  // Asked for by the .json name, the text comes from the .md file beside it. The quotes in the
  // heading are those that writeReport left there.
  Result<std::string> md = app.ReportMarkdown("quality-K1ABC-last1d-20261020T132943Z.json");
  ASSERT_TRUE(md.has_value());
  EXPECT_EQ(*md, "# \"Spot quality\"\n");
  EXPECT_TRUE(app.Report("inside.json").has_value());

  const std::string absolute = (outside / "secret.json").string();
  // The list covers a step up, a subfolder, another extension, a link that leads out, a folder, a
  // missing file, an empty name and absolute paths.
  for (const std::string& name : std::vector<std::string>{
           "../secret.json", "sub/x.json", "quality-K1ABC-last1d-20261020T132943Z.md", "link.json",
           "folder.json", "gone.json", "", "..", "/etc/passwd", absolute}) {
    SCOPED_TRACE(name);
    Result<json> r = app.Report(name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message, "no such report");
    Result<std::string> m = app.ReportMarkdown(name);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Message, "no such report");
  }
}

// ---- settings and the window's place

TEST_F(AppTest, SettingsRoundTripAndDamagedOnesAreEmpty) {
  App app(events_.Sink());
  // Before the first save there is no file, and that gives an empty object, the same as a damaged
  // file does below.
  EXPECT_EQ(app.LoadSettings(), json::object());
  // "future" stands for a key this code does not know. It has to come back unchanged, so settings
  // are stored whole and not picked key by key.
  const json settings = {{"dark", false}, {"spotter", "K1ABC"}, {"zoom", 1.25}, {"future", {1, 2}}};
  ASSERT_TRUE(app.SaveSettings(settings).has_value());
  EXPECT_EQ(app.LoadSettings(), settings);
  const std::string text = ReadAll(home_ / "state/settings.json");
  EXPECT_THAT(text, HasSubstr("\n \"dark\": false"));
  // A finished save must leave no temporary file beside the settings.
  EXPECT_FALSE(fs::exists(home_ / "state/settings.json.tmp"));
  // The first and third do not parse. "[1]" and "null" are valid JSON but not objects, so parsing
  // without an error is not enough.
  for (const char* bad : {"{\"dark\": ", "[1]", "", "null"}) {
    home_.Write("state/settings.json", bad);
    EXPECT_EQ(app.LoadSettings(), json::object()) << bad;
  }
  // Saving is as strict as loading: what would be read back as empty is refused when it is handed
  // in.
  EXPECT_FALSE(app.SaveSettings(json::array()).has_value());
}

TEST_F(AppTest, LoadGeometryKeepsItsLimits) {
  struct Case {
    const char* file;
    Geometry want;
  };
  // The last two values of a Geometry are maximised and placed. A missing file, one that does not
  // parse, a width that is text and a width of 0 all give these defaults as a whole, even when the
  // other values are good.
  const Geometry defaults;
  // A size below 900 by 560 is raised to it: 500 by 300 becomes 900 by 560. A position of 32000 or
  // more from zero on either axis clears placed but keeps the numbers, and 31999 still counts as
  // placed.
  const Case cases[] = {
      {nullptr, defaults},
      {"{\"x\": 10, \"y\": 20, \"width\": 1200, \"height\": 800, \"placed\": true}",
       {10, 20, 1200, 800, false, true}},
      {"{\"x\": 10, \"y\": 20, \"width\": 500, \"height\": 300, \"placed\": true}",
       {10, 20, 900, 560, false, true}},
      {"{\"x\": -32000, \"y\": -32000, \"width\": 1200, \"height\": 800, \"placed\": true}",
       {-32000, -32000, 1200, 800, false, false}},
      {"{\"x\": 5, \"y\": 32000, \"width\": 1200, \"height\": 800, \"placed\": true, "
       "\"maximised\": true}",
       {5, 32000, 1200, 800, true, false}},
      {"{\"x\": -31999, \"y\": 31999, \"width\": 1200, \"height\": 800, \"placed\": true}",
       {-31999, 31999, 1200, 800, false, true}},
      {"{\"x\": 10, \"y\": 20, \"width\": 0, \"height\": 800, \"placed\": true}", defaults},
      {"{\"width\": \"wide\"}", defaults},
      {"not json", defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "missing");
    // Clears what the case before left, which the case without a file depends on. Removing a file
    // that is not there is no error, so this also works before the state folder exists.
    fs::remove(home_ / "state/window.json");
    if (c.file) home_.Write("state/window.json", c.file);
    EXPECT_EQ(loadGeometry(), c.want);
  }
}

TEST_F(AppTest, SaveWindowStoresTheNormalPlaceAndKeepsItWhenMaximised) {
  App app(events_.Sink());
  FakeWindow w;
  app.SaveWindow();  // no window yet: nothing
  EXPECT_FALSE(fs::exists(home_ / "state/window.json"));
  app.startup(&w);
  w.where = {40, 50, 1100, 700, false, false};
  app.SaveWindow();
  // A maximised flag that is false is left out of the file, and placed is written as true because
  // the position came from a real window.
  EXPECT_EQ(
      ReadAll(home_ / "state/window.json"),
      "{\n \"x\": 40,\n \"y\": 50,\n \"width\": 1100,\n \"height\": 700,\n \"placed\": true\n}");
  // A maximised window reports the size of the screen. Just the flag is taken from it, so the
  // stored 40, 50, 1100 by 700 is still there to return to when the window is restored.
  w.where = {0, 0, 1920, 1080, true, false};
  app.SaveWindow();
  EXPECT_EQ(loadGeometry(), (Geometry{40, 50, 1100, 700, true, true}));
  // Minimised, or parked far away: nothing changes.
  w.where = {-32000, -32000, 160, 28, false, false};
  app.SaveWindow();
  // The last flag marks a minimised window. Its position and size look ordinary here, so the flag
  // alone has to stop the save.
  w.where = {10, 10, 1000, 700, false, true};
  app.SaveWindow();
  EXPECT_EQ(loadGeometry(), (Geometry{40, 50, 1100, 700, true, true}));
  // The close hook saves the same way.
  w.where = {60, 70, 1000, 700, false, false};
  app.beforeClose();
  // A normal window replaces the stored place and also clears the maximised flag that the earlier
  // save had set.
  EXPECT_EQ(loadGeometry(), (Geometry{60, 70, 1000, 700, false, true}));
}

// ShowWindow and RestoreMaximised each act once, so the repeated calls must add nothing to the
// list. CenterWindow acts on every call.
TEST_F(AppTest, ShowWindowActsOncePlacingOrCentring) {
  for (const bool placed : {true, false}) {
    SCOPED_TRACE(placed);
    home_.Write(
        "state/window.json",
        placed
            ? "{\"x\": 40, \"y\": 50, \"width\": 1000, \"height\": 700, \"placed\": true, "
              "\"maximised\": true}"
            : "{\"x\": -32000, \"y\": -32000, \"width\": 1000, \"height\": 700, \"placed\": true}");
    App app(events_.Sink());
    app.ShowWindow();  // before the shell has started: nothing, and the once-flag is kept
    FakeWindow w;
    app.startup(&w);
    app.ShowWindow();
    app.ShowWindow();
    app.RestoreMaximised();
    app.RestoreMaximised();
    app.CenterWindow();
    // With a stored place the window is shown, moved there and maximised, and the last "center"
    // comes from CenterWindow. Without one, ShowWindow itself centres, so "center" is there twice,
    // and there is no maximised flag to restore.
    if (placed) {
      EXPECT_THAT(w.calls, ElementsAre("show", "move 40 50", "maximise", "center"));
    } else {
      EXPECT_THAT(w.calls, ElementsAre("show", "center", "center"));
    }
  }
}

// ---- the other methods, through the page's call

TEST_F(AppTest, AboutNamesTheLogFolderThatExists) {
  App app(events_.Sink());
  const auto [release, build] = paths::Parts(paths::Version);
  // Folders under the home folder are shown with "~", while the log folder is given in full.
  json about = app.About();
  EXPECT_EQ(about["version"], release);
  EXPECT_EQ(about["build"], build);
  EXPECT_EQ(about["resultsFolder"], "~/results");
  EXPECT_EQ(about["logFolder"], home_.path().string());
  // About looks at the disk on each call: first the home folder is all there is, then lodestar,
  // then lodestar/logs, and the deepest one that exists is named. The same App must notice each
  // new folder.
  fs::create_directories(home_ / "lodestar");
  EXPECT_EQ(app.About()["logFolder"], (home_ / "lodestar").string());
  fs::create_directories(home_ / "lodestar/logs");
  EXPECT_EQ(app.About()["logFolder"], (home_ / "lodestar/logs").string());
}

TEST_F(AppTest, HelpJoinsTheHelpTextReleaseNotesAndLicences) {
  App::Hooks hooks;
  // Just the help text has contents here. The licence files are listed by the other hook but
  // cannot be read, and their paths must still appear in the help.
  hooks.Asset = [](std::string_view path) -> std::optional<std::string_view> {
    if (path == "help.md") return "# Help\n\nRead the report.\n\n\n";
    return std::nullopt;
  };
  hooks.AssetNames = [] {
    return std::vector<std::string>{"fonts/a.woff2", "fonts/OFL.txt", "help.md",
                                    "licenses/THIRD-PARTY.txt"};
  };
  App app(events_.Sink(), hooks);
  const std::string help = app.Help();
  // The help text ends in three line feeds, and one blank line must be left before the next
  // heading, so the parts are trimmed before they are joined.
  EXPECT_TRUE(help.starts_with("# Help\n\nRead the report.\n\n## Changes in v")) << help;
  EXPECT_THAT(help, HasSubstr("\n## Licenses\n\n"));
  EXPECT_THAT(help, HasSubstr("(licenses/THIRD-PARTY.txt)"));
  EXPECT_THAT(help, HasSubstr("(fonts/OFL.txt)"));
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n') -
                std::count(help.begin(), help.begin() + help.rfind('\n'), '\n'),
            1);
  EXPECT_FALSE(help.ends_with("\n"));
}

TEST_F(AppTest, CallsMapOntoTheMethods) {
  App app(events_.Sink());
  FakeWindow w;
  w.chosen = {"/a b/run 1.log", "/c/run2.log"};
  Result<json> r = app.Call("ChooseLogs", json::array({""}));
  // Passes both for an error and for an empty list: without a window, what matters is that no file
  // is reported as chosen.
  EXPECT_FALSE(r.has_value() && !r->empty());  // no window yet: nothing chosen
  app.startup(&w);
  r = app.Call("ChooseLogs", json::array({"/logs"}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, json(w.chosen));
  EXPECT_EQ(w.dialog.Title, "Choose run logs (one per band)");
  EXPECT_EQ(w.dialog.Folder, "/logs");
  // Each filter is a label and its pattern, and the run logs come first.
  EXPECT_EQ(w.dialog.Filters, (std::vector<std::pair<std::string, std::string>>{
                                  {"Run logs (*.log)", "*.log"}, {"All files", "*"}}));
  EXPECT_TRUE(app.Call("ChooseLogs", json::array({""})).has_value());
  // An empty folder name makes the dialog open at the log folder that About would name. No
  // lodestar folder exists in this test, so that is the home folder.
  EXPECT_EQ(w.dialog.Folder, home_.path().string());

  EXPECT_TRUE(app.Call("CopyText", json::array({"two\nlines"})).has_value());
  EXPECT_EQ(w.copied, "two\nlines");
  // The braces nest this deep because the argument is an object inside the array of arguments:
  // Call gets one argument, {"dark": true}.
  EXPECT_TRUE(app.Call("SaveSettings", json::array({{{"dark", true}}})).has_value());
  EXPECT_EQ(app.Call("LoadSettings", json::array()).value(), (json{{"dark", true}}));
  EXPECT_EQ(app.Call("History", json::array()).value(), json::array());
  EXPECT_TRUE(app.Call("About", json::array()).value().contains("version"));
  EXPECT_TRUE(app.Call("ListenerStatus", json::array()).value().contains("running"));
  // The methods' own errors come through Call unchanged, so the page sees the same text as a
  // direct caller.
  EXPECT_EQ(app.Call("Report", json::array({"../x.json"})).error().Message, "no such report");
  EXPECT_EQ(app.Call("Run", json::array({{{"spotter", "x"}}})).error().Message,
            "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2");
  // Arguments are counted from 1 in the messages. A wrong type and a missing argument have texts
  // of their own, and both are refused before the method runs.
  EXPECT_EQ(app.Call("StartMonitor", json::array({"K1ABC", "1h", "often"})).error().Message,
            "argument 3 should be a whole number");
  EXPECT_EQ(app.Call("Cancel", json::array()).error().Message, "missing argument 1");
  EXPECT_EQ(app.Call("Eval", json::array()).error().Message, "no such method: Eval");
  EXPECT_TRUE(app.Call("Quit", json::array()).has_value());
  // Quit is the sole window action in this test. The dialogs and the copied text went to their own
  // fields.
  EXPECT_THAT(w.calls, ElementsAre("quit"));
}

}  // namespace
}  // namespace kdv::desktop
