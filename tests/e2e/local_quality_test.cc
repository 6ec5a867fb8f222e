// The local run as a user runs it: the built program scoring run logs that
// the simulated network's generator wrote for a node of a generated day,
// against that day from the archive, from this machine's recording, or from
// the spot lookup, and against the reference's Aggregator log.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/program.h"
#include "support/program_home.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kdv::testing::ProgramHome;
using kdv::testing::Ran;
using kdv::testing::ReadAll;
using kdv::testing::RunProgram;
using kdv::testing::ServedData;
using kdv::testing::SimProcess;
using kdv::testing::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The one day the whole suite works on. The same date is also written out in kStamp, in
// shiftToNow's day end, in the row filter of the recording test and in many expected strings, so
// changing it means changing all of these together.
constexpr const char* kDay = "2026-03-03";
constexpr const char* kStamp = "20260303";

// Seconds from the generated day's end to now, less `back`: a shift that
// makes the day end `back` seconds ago.
int64_t shiftToNow(std::chrono::seconds back) {
  // Midnight that ends kDay, the start of 2026-03-04 in UTC. Adding the returned shift to this
  // instant gives now minus `back`; with `back` of 30 hours, a log line from 10:00 on the day, 14
  // hours before its end, lands 44 hours ago.
  const auto dayEnd = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4};
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                          dayEnd - back)
      .count();
}

// Each test generates run logs with logs(), passes the returned JSON to local(), and reads the
// result from the exit code, the two output streams or report(). The generated day and its server
// are built once and shared by the suite, while GoogleTest makes a new fixture, and so a new
// home_, for each test; that is why a test can expect no reports before its own run.
class LocalRun : public ::testing::Test {
 protected:
  // The order matters: the generator fills the served folder before the server starts, and
  // truth.json can be read only once the generator has succeeded. The node and its reference come
  // from that file, so the tests follow whatever the generator picked.
  static void SetUpTestSuite() {
    served_ = new ServedData;
    data_ = &served_->Dir();
    SimProcess made(
        KDV_SIM, {"generate", "--preset", "small", "--date", kDay, "--out", data_->path().string()},
        false);
    ASSERT_TRUE(made.Ok()) << "the simulated network's generator failed";
    ASSERT_TRUE(served_->Serve(kDay)) << "the simulated network did not start";
    std::ifstream truth(data_->path() / "truth.json");
    const nlohmann::json t = nlohmann::json::parse(truth);
    node_ = t["busy_node"];
    reference_ = t["reference"];
  }
  static void TearDownTestSuite() { delete served_; }

  void SetUp() override { configure(true); }

  // The program's folders and configuration; without `archive` the data
  // server is one that answers nothing.
  void configure(bool archive) {
    // The second URL stays the served one in both cases, so turning the archive off leaves that
    // service reachable. Port 1 on the loopback address stands for the data server then.
    home_.Configure(archive ? served_->Url() : "http://127.0.0.1:1", served_->Url());
    // A copy taken after Configure. Calling configure again, as the recording test does after
    // SetUp, must refresh it, because every run of the program gets env_ and not home_.
    env_ = home_.Env();
  }

  // Writes the run logs of [start, start + hours) and returns what the generator says it wrote.
  nlohmann::json logs(const std::string& start, const std::string& hours, int64_t shift = 0) const {
    // The folder name is built from the start hour and the shift, so "10:00" unshifted gives
    // logs-10-0. The hours aren't part of it: two calls in one test that differ in length alone
    // would write to the same folder.
    const fs::path out = home_ / ("logs-" + start.substr(0, 2) + "-" + std::to_string(shift));
    SimProcess wrote(KDV_SIM,
                     {"runlogs", "--data", data_->path().string(), "--out", out.string(), "--start",
                      start, "--hours", hours, "--shift-seconds", std::to_string(shift)},
                     false);
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions return without a value and this
    // method returns one. If the generator wrote no runlogs.json, the parse below throws, which
    // also fails the test.
    EXPECT_TRUE(wrote.Ok());
    std::ifstream in(out / "runlogs.json");
    return nlohmann::json::parse(in);
  }

  fs::path results() const { return home_.Results(); }

  std::vector<std::string> reports() const { return home_.Written(); }

  // The JSON report of the one test run so far.
  nlohmann::json report() const {
    // Directory order is unspecified, so the result is well defined only while the folder holds a
    // single JSON report. With none, the caller gets a JSON null.
    for (const auto& e : fs::directory_iterator(results())) {
      if (e.path().extension() == ".json") return nlohmann::json::parse(ReadAll(e.path()));
    }
    return {};
  }

  Ran quality(std::vector<std::string> args) const {
    args.insert(args.begin(), "quality");
    return RunProgram(KDV_BINARY, args, env_);
  }

  // `quality` of the node over the logs, with more arguments.
  Ran local(const nlohmann::json& made, std::vector<std::string> more = {}) const {
    // The node comes first, then a --log pair for every generated log, then the extra arguments.
    // Two logs and a reference give: node, --log, a, --log, b, --reference, r; quality() puts the
    // subcommand in front.
    std::vector<std::string> args = {node_};
    for (const auto& path : made["logs"]) {
      args.push_back("--log");
      args.push_back(path);
    }
    args.insert(args.end(), more.begin(), more.end());
    return quality(args);
  }

  static ServedData* served_;
  // Points into served_ and doesn't own it, so it is valid just as long as served_ is.
  static const TempDir* data_;  // the served folder
  static std::string node_, reference_;
  ProgramHome home_;
  std::map<std::string, std::string> env_;
};

ServedData* LocalRun::served_ = nullptr;
const TempDir* LocalRun::data_ = nullptr;
std::string LocalRun::node_, LocalRun::reference_;

TEST_F(LocalRun, ArchivedDay) {
  const nlohmann::json made = logs("10:00", "4");
  const Ran ran = local(made, {"--reference", reference_});
  ASSERT_EQ(ran.code, 0) << ran.err;

  // The first log's name without its extension; both report files must carry it, and the output
  // names the same log.
  const std::string stem = fs::path(made["logs"][0].get<std::string>()).stem().string();
  const std::vector<std::string> files = reports();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) EXPECT_THAT(f, HasSubstr("-local-" + stem + "-")) << f;
  EXPECT_THAT(ran.out, HasSubstr(node_ + " (local run)"));
  EXPECT_THAT(ran.out, HasSubstr("a local run, 2026-03-03 10:00 to 2026-03-03 14:00 UTC"));
  EXPECT_THAT(ran.out, HasSubstr("Run log: " + stem + ".log"));
  EXPECT_THAT(ran.out, HasSubstr("Kestrel daily archive 2026-03-03"));
  EXPECT_THAT(ran.out, HasSubstr("Scored against Kestrel's archive for the same hours."));
  EXPECT_THAT(ran.out, HasSubstr("on the run's spans and hours."));
  // Each log's outage in Data used, and the retune's second span.
  for (const auto& [path, outages] : made["outages"].items()) {
    for (const auto& o : outages) {
      // Characters 11 to 15 of a timestamp are its hour and minute: "2026-03-03 10:42" gives
      // "10:42". Each outage is a start and end pair, expected in the output as "10:42-10:47".
      EXPECT_THAT(ran.out, HasSubstr(o[0].get<std::string>().substr(11, 5) + "-" +
                                     o[1].get<std::string>().substr(11, 5)));
    }
  }
  EXPECT_THAT(ran.out, HasSubstr(", from 11:20 "));
  // Both logs hold decoder text: the unique spots' table shows it.
  EXPECT_THAT(ran.out, HasSubstr("| Decoder text |"));
  EXPECT_THAT(ran.err, HasSubstr("2026-03-03: archive"));

  const nlohmann::json j = report();
  const nlohmann::json& data = j["data"];
  int64_t logged = 0;
  // The generator's own count, summed over the logs, must equal the report's total, so a spot lost
  // or counted twice where the logs are joined would show here.
  for (const auto& [path, n] : made["spots"].items()) logged += n.get<int64_t>();
  EXPECT_EQ(data["spots"].get<int64_t>(), logged);
  EXPECT_GT(data["spots_heard"].get<int64_t>(), 0);
  EXPECT_FALSE(data["peers"].empty());
  EXPECT_EQ(data["reference_node"], reference_);
}

TEST_F(LocalRun, ReferenceLogHeadToHead) {
  const nlohmann::json made = logs("10:00", "4");
  const Ran ran = local(made, {"--reference", reference_, "--reference-log", made["aggregator"]});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_THAT(ran.out, HasSubstr("Reference log: AggregatorLog.txt, "));
  EXPECT_THAT(ran.out, HasSubstr("## Matched with the reference"));
  const std::string quiet = made["silence"][0];
  EXPECT_THAT(ran.out, HasSubstr("- Aggregator log silent, 03-03 " + quiet.substr(11, 5) + " to "));
  EXPECT_THAT(ran.out, HasSubstr("Decoded by this run"));
  // Held by value: report() returns a temporary, and a reference into it would dangle after this
  // statement.
  const nlohmann::json h = report()["data"]["head_to_head"];
  ASSERT_TRUE(h.is_object());
  EXPECT_GT(h["node_spots"].get<int64_t>(), 0);
  EXPECT_GT(h["reference_spots"].get<int64_t>(), 0);
  EXPECT_TRUE(h["decodes"].get<bool>());
  EXPECT_FALSE(h["bands"].empty());
}

TEST_F(LocalRun, RecordedOnlyWithUnjudgedSpots) {
  configure(false);
  // The recording holds the day from 09:00 to 13:00: spots of the run's last
  // hour lie outside it or in its last 10 minutes.
  const std::string script =
      "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "sys.stdout.write(z.read(z.namelist()[0]).decode())";
  const Ran unzip =
      RunProgram("/usr/bin/python3",
                 {"-c", script, (data_->path() / (std::string(kStamp) + ".zip")).string()}, env_);
  ASSERT_EQ(unzip.code, 0) << unzip.err;
  // Keeps the newline, so the rows can be appended directly below the header.
  std::string day = unzip.out.substr(0, unzip.out.find('\n') + 1);  // the header
  size_t at = unzip.out.find('\n') + 1;
  while (at < unzip.out.size()) {
    size_t nl = unzip.out.find('\n', at);
    // A last row without a newline runs to the end of the text; `at` then passes the size and the
    // loop stops.
    if (nl == std::string::npos) nl = unzip.out.size();
    const std::string line = unzip.out.substr(at, nl - at);
    const size_t date = line.find(",2026-03-03 ");
    if (date != std::string::npos) {
      // The matched text, comma, date and space, is 12 characters long, so the hour starts right
      // after it. Two-digit hours compare correctly as strings: "09" and "12" are kept, "13" is
      // dropped.
      const std::string hour = line.substr(date + 12, 2);
      if (hour >= "09" && hour < "13") day += line + "\n";
    }
    at = nl + 1;
  }
  fs::create_directories(home_ / "telnet");
  // The stream is a temporary, closed at the end of this statement, so the recording is fully on
  // disk before the program reads it.
  std::ofstream(home_ / "telnet" / (std::string(kStamp) + ".csv")) << day;

  const nlohmann::json made = logs("10:00", "4");
  const Ran ran = local(made);
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_THAT(ran.out, HasSubstr("Kestrel telnet feed 2026-03-03"));
  EXPECT_THAT(ran.out,
              HasSubstr("Scored against the recording of Kestrel's telnet feed by this machine"));
  EXPECT_THAT(ran.out,
              HasSubstr("Not judged, as the telnet recording doesn't cover a spot's whole window"));
  EXPECT_THAT(ran.out, HasSubstr("of the run's spots are left out of the totals for that reason"));
  EXPECT_THAT(ran.err, HasSubstr("2026-03-03: telnet recording"));
}

TEST_F(LocalRun, UnpublishedDayFallsBackToTheLookup) {
  // The run's hours moved to end an hour ago: no archive or recording holds
  // that day, and the lookup serves the generated day ending about now.
  const nlohmann::json made = logs("22:00", "1", shiftToNow(std::chrono::seconds(3600)) + 3600);
  const Ran ran = local(made);
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_THAT(ran.err, HasSubstr("not published yet, and not recorded; using the Kestrel spot "
                                 "lookup for the run's hours"));
  EXPECT_THAT(ran.out, HasSubstr("Kestrel spot lookup http://127.0.0.1:"));
  EXPECT_THAT(ran.out, HasSubstr("Reduced check (Kestrel spot lookup)"));
  EXPECT_THAT(ran.out, HasSubstr("Rerun once Kestrel publishes the run's day for the full check."));
  EXPECT_THAT(ran.out, HasSubstr("the Kestrel spot lookup (the day isn't in the archive yet)"));
  EXPECT_THAT(ran.out, HasSubstr("not confirmed"));
}

TEST_F(LocalRun, OverADayOldWithNothingPublished) {
  // The day ends 30 hours ago, so the run's 10:00 start lies about 44 hours back, beyond the
  // 24-hour limit.
  const nlohmann::json made = logs("10:00", "2", shiftToNow(std::chrono::hours(30)));
  const Ran ran = local(made);
  EXPECT_EQ(ran.code, 2);
  EXPECT_THAT(
      ran.err,
      EndsWith("\nthe run started over 24 hours ago and Kestrel hasn't published its day yet; "
               "score it once the archive is out\n"));
  EXPECT_TRUE(reports().empty());
}

TEST_F(LocalRun, Refusals) {
  const nlohmann::json made = logs("10:00", "2");
  const std::string aggregator = made["aggregator"];
  struct Case {
    std::vector<std::string> more;
    std::string message;
  } cases[] = {
      {{"--last", "1d"},
       "a local run's window comes from its logs: use --log without --last or --date (--from and "
       "--to cut it)"},
      {{"--from", "13:00"},
       "--from/--to: the window holds none of the run (2026-03-03 10:00 to 2026-03-03 12:00 UTC)"},
      {{"--match", "--reference", "X1AA"},
       "--match is for archive and recording windows: a local run is scored on its spans and hours "
       "already"},
      {{"--reference-log", aggregator}, "--reference-log needs --reference, the node's Kestrel ID"},
  };
  // The cases share one home folder, so the check for no reports covers the earlier cases too. The
  // second case's 13:00 falls after the run's end at 12:00.
  for (const Case& c : cases) {
    const Ran ran = local(made, c.more);
    EXPECT_EQ(ran.code, 2) << c.message;
    EXPECT_THAT(ran.err, EndsWith(c.message + "\n"));
    EXPECT_THAT(ran.err, Not(HasSubstr("error:")));
    EXPECT_TRUE(reports().empty()) << c.message;
  }
  const Ran noName = quality({node_, "--log", aggregator});
  EXPECT_EQ(noName.code, 2);
  EXPECT_EQ(noName.err,
            "AggregatorLog.txt: the name must end in _YYYYMMDD_HHMMZ.log or _HHMMSSZ.log\n");
  // Calls quality() directly, because local() would add --log and make this a local run.
  const Ran notLocal =
      quality({node_, "--date", kDay, "--reference-log", aggregator, "--reference", reference_});
  EXPECT_EQ(notLocal.err, "--reference-log is for local runs (--log)\n");
}

TEST_F(LocalRun, FromAndToCutTheRun) {
  const nlohmann::json made = logs("10:00", "4");
  // One bound is a bare time and the other has a date; the expected window shows the bare one
  // taken on the run's own day.
  const Ran ran = local(made, {"--from", "11:00", "--to", "2026-03-03 12:30", "--no-peers"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_THAT(ran.out, HasSubstr("a local run, 2026-03-03 11:00 to 2026-03-03 12:30 UTC"));
  EXPECT_THAT(ran.out, Not(HasSubstr("## Compared with nearby nodes")));
}

}  // namespace
