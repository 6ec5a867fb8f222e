// The quality command as a user runs it: the built program against the
// simulated network on 127.0.0.1, serving a small crafted day whose every
// spot's fate is known.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archive_row.h"
#include "support/program.h"
#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using kdv::testing::ProgramHome;
using kdv::testing::Ran;
using kdv::testing::ReadAll;
using kdv::testing::RunProgram;
using kdv::testing::ServedData;
using ::testing::HasSubstr;
using ::testing::Not;

// The archive's file name, the report names and the expected texts below spell this day out again
// (20260303, 2026-03-03), so a change here must be made there too.
constexpr const char* kDay = "2026-03-03";

// Builds one archive row on kDay, so a caller gives only the clock time. The kind defaults to CQ,
// the only kind the check's totals are about.
std::string spot(const std::string& spotter, double khz, const std::string& band,
                 const std::string& dx, const std::string& clock, const std::string& kind = "CQ") {
  return kdv::testing::ArchiveRow(spotter, khz, band, dx, kDay, clock, kind);
}

// The node K1ABC's day: 2 spots confirmed, ZL2ZZZ heard only by the
// experimental EXP1, DL1ABD a bust of DL1ABC, JA1XYZ once unique and then
// re-spotted within 540 s; OFF1 is not on the node feed.
std::string crafted() {
  // The header line ends in CRLF and names the columns. K1ABC gets six rows in all, and the
  // percentages the tests expect are sixths: 1 is 16.7%, 2 are 33.3%, 3 are 50.0%.
  std::string csv =
      "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n";
  // Confirmed: three others spot the same call 0.1 kHz away and one minute later, inside the
  // limits of 1 kHz and 10 minutes. The 0.1 kHz also puts K1ABC about 7.13 ppm low on this spot.
  csv += spot("K1ABC", 14025.0, "20m", "G4AAA", "10:00:00");
  for (const char* other : {"N2AA", "W3BB", "VE3CC"})
    csv += spot(other, 14025.1, "20m", "G4AAA", "10:01:00");
  // Confirmed by a single skimmer on exactly the same frequency, so the skew here is 0. Halfway
  // between this and the 20m spot's -7.13 ppm lies the -3.57 ppm the full check expects.
  csv += spot("K1ABC", 7010.0, "40m", "G4BBB", "10:30:00");
  csv += spot("N2AA", 7010.0, "40m", "G4BBB", "10:31:00");
  // The fate of this spot turns on --exclude-experimental: with EXP1 left out nobody else heard it
  // and it is unique, with EXP1 counted it is a third confirmed spot.
  csv += spot("K1ABC", 7030.0, "40m", "ZL2ZZZ", "11:00:00");
  csv += spot("EXP1", 7030.1, "40m", "ZL2ZZZ", "11:01:00");
  // Adds nothing to K1ABC's six spots; it is there for the report's count of spotters that are not
  // on the node feed.
  csv += spot("OFF1", 7040.0, "40m", "K9QQQ", "11:10:00");
  // Three skimmers hear DL1ABC one minute before K1ABC reports DL1ABD 0.1 kHz away. The calls
  // differ in the last letter only, which makes the node's spot a busted call with DL1ABC as the
  // likely real one.
  for (const char* other : {"N2AA", "W3BB", "VE3CC"})
    csv += spot(other, 14040.1, "20m", "DL1ABC", "11:59:00");
  csv += spot("K1ABC", 14040.0, "20m", "DL1ABD", "12:00:00");
  // Nobody else hears JA1XYZ. The 13:00 spot counts as unique, and the one 300 s later on the same
  // frequency as a re-spot, so one call gives a spot to each group.
  csv += spot("K1ABC", 21010.0, "15m", "JA1XYZ", "13:00:00");
  csv += spot("K1ABC", 21010.0, "15m", "JA1XYZ", "13:05:00");
  return csv;
}

// Served as the node feed and later compared byte for byte with the copy the program keeps, so
// spacing counts. OFF1 is absent on purpose, and the sk_ver of EXP1 is what sets it apart from the
// others. The remaining versions are written in differing styles.
const char* kFeed = R"([
 {"call": "K1ABC", "grid": "FN42aa", "sk_ver": "1.71", "ag_ver": "6.6.2", "lst_age": "online"},
 {"call": "N2AA", "grid": "FN41aa", "sk_ver": "2.1", "ag_ver": "7.0.1"},
 {"call": "W3BB", "grid": "FN42ab", "sk_ver": "1.6.0.142", "ag_ver": "6.4"},
 {"call": "VE3CC", "grid": "FN43aa", "sk_ver": "v.1.3.0.9", "ag_ver": "6.6.2"},
 {"call": "EXP1", "grid": "FN42ac", "sk_ver": "exp-0.9", "ag_ver": "6.6.2"}
])";

// One simulated network serves the whole suite, while each test has its own ProgramHome. The
// checks that a results folder is empty, or holds exactly three entries, rely on no other test
// having written there.
class QualityCommand : public ::testing::Test {
 protected:
  // The archive and the feed are in place before the network starts. A failed assertion here is
  // fatal, as no test could run without the network.
  static void SetUpTestSuite() {
    served_ = new ServedData;
    ASSERT_TRUE(
        kdv::testing::WriteZip(served_->Dir() / "20260303.zip", {{"20260303.csv", crafted()}}));
    served_->Dir().Write("nodes.json", kFeed);
    ASSERT_TRUE(served_->Serve(kDay)) << "the simulated network did not start";
  }
  static void TearDownTestSuite() { delete served_; }

  // Runs after SetUpTestSuite, so the address put in the configuration is that of the running
  // network.
  void SetUp() override {
    home_.Configure(served_->Url());
    env_ = home_.Env();
  }

  fs::path results() const { return home_.Results(); }

  // What the results folder holds: report files and the raw folder.
  std::vector<std::string> reports() const { return home_.Written(true); }

  // Runs `quality` with `args`, standard error going to `err_fd` when given
  // (a terminal), else caught like standard output.
  Ran quality(std::vector<std::string> args, int err_fd = -1) const {
    // The arguments are taken by value, so putting the command's name in front leaves the caller's
    // list alone; Refusals passes its table entries this way.
    args.insert(args.begin(), "quality");
    return RunProgram(KDV_BINARY, args, env_, err_fd);
  }

  static ServedData* served_;
  ProgramHome home_;
  std::map<std::string, std::string> env_;
};

// A static member that is not inline needs this definition outside the class; it stays null until
// SetUpTestSuite runs.
ServedData* QualityCommand::served_ = nullptr;

// With EXP1 left out the six spots split evenly: G4AAA and G4BBB confirmed, ZL2ZZZ and the first
// JA1XYZ unique, DL1ABD and the second JA1XYZ junk. The node is named in lower case to show that
// the report still says K1ABC.
TEST_F(QualityCommand, FullCheckOfADay) {
  const Ran ran =
      quality({"k1abc", "--date", kDay, "--reference", "N2AA", "--exclude-experimental"});
  ASSERT_EQ(ran.code, 0) << ran.err;

  const std::string stem_start = "quality-K1ABC-20260303-";
  std::vector<std::string> names = reports();
  // The two report names differ only in their extension, so sorting puts .json before .md, and raw
  // comes after both because r follows q. The indexes below depend on that order.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);  // .json, .md and raw/
  EXPECT_THAT(names[0], ::testing::StartsWith(stem_start));
  EXPECT_THAT(names[0], ::testing::EndsWith(".json"));
  EXPECT_THAT(names[1], ::testing::EndsWith(".md"));
  EXPECT_EQ(names[2], "raw");
  const std::string md_path = (results() / names[1]).string();
  // Standard error is a pipe here, so each status is a plain line of its own. The exact comparison
  // also proves that a complete check gives no notes.
  EXPECT_EQ(ran.err, "Reading Kestrel's node feed\n2026-03-03: archive (day 1 of 1)\nWritten: " +
                         md_path + "\n");
  EXPECT_EQ(ran.out, ReadAll(md_path) + "\n");
  // The feed fetched for the test stays beside the reports.
  const std::string stamp = names[1].substr(stem_start.size(), 16);
  // The raw copy carries the same 16-character stamp as the report files, which ties a feed to its
  // report.
  EXPECT_EQ(ReadAll(results() / "raw" / ("feed-" + stamp + ".json")), kFeed);

  const std::string& md = ran.out;
  // Each text is looked for on its own, so the order of sections is not checked, only the order of
  // lines within one text.
  for (
      const std::string& want : {
          // The window line counts 5 calls for 6 spots because JA1XYZ was spotted twice.
          std::string("# Spot quality: K1ABC\n"),
          std::string("Window: 2026-03-03 UTC.\n"),
          std::string(
              "| **6 spots** | **2 (33.3%)** | **2 (33.3%)** |\n| Confirmed: 2 (33.3%) | Likely "
              "Good Spots | Likely Bad Spots |\n"),
          std::string("- **Unique to Node:** 2 (33.3%), confirmed by the node's spot rule. Listed "
                      "below.\n"),
          std::string("- **Potential Junk:** 2 (33.3%): 1 busted call, 1 re-spot. Listed below.\n"),
          std::string(
              "6 CQ spots (5 calls), CW, 2026-03-03 UTC, bands 15m, 20m, 40m. A spot is confirmed"),
          std::string(
              "| Unique to Node: confirmed by the node's spot rule | 2 |\n"
              "| Potential Junk: busted call, other skimmers spotted a similar call there | 1 |\n"
              "| Potential Junk: caller spotted as CQ, a different station within 0.15 kHz heard "
              "by more than 2 skimmers within 1000 km | 0 |\n"
              "| Potential Junk: image or spur of a stronger spot | 0 |\n"
              "| Potential Junk: re-spot, the same call again within 1 kHz and 10 minutes | 1 |\n"),
          std::string("| 2026-03-03 12:00:00Z | 20m | 14040.0 | DL1ABD | 1 | busted call | DL1ABC "
                      "(3 skimmers)"),
          std::string("| 2026-03-03 13:05:00Z | 15m | 21010.0 | JA1XYZ | 1 | re-spot | spotted at "
                      "13:00:00Z on 21010.0 kHz |\n"),
          std::string("| 2026-03-03 11:00:00Z | 40m | 7030.0 | ZL2ZZZ | 1 | not heard by any other "
                      "skimmer that day |\n"),
          std::string("## Side by side with the reference\n"),
          std::string(
              "| **K1ABC** | 1.71 / 6.6.2 | 0 | 6 | 33.3% | 2 (33.3%) | 2 (33.3%) | -3.57 ppm |\n"),
          std::string("| N2AA (reference) | 2.1 / 7.0.1 |"),
          std::string("| 2026-03-03 | 00:00 | 24:00 | archive | none |\n"),
          std::string("- Kestrel daily archive 2026-03-03 (http://127.0.0.1:"),
          std::string(
              "Left out: 1 experimental or unknown spotter and 1 not on the node feed (offline)."),
          std::string("## Node feed entry\n\n```json\n{\n \"call\": \"K1ABC\",\n"),
      }) {
    EXPECT_THAT(md, HasSubstr(want));
  }

  // An ordered_json keeps the keys as the file has them; the plain json type would sort them and
  // hide a change of order.
  const nlohmann::ordered_json report =
      nlohmann::ordered_json::parse(ReadAll(results() / names[0]));
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  // The list is exact: a key added, dropped or moved in the report fails here.
  EXPECT_THAT(keys, ::testing::ElementsAre("title", "subject", "when", "window", "sources",
                                           "checks", "sections", "verdict", "headline", "reason",
                                           "figures", "lines", "data", "version"));
  EXPECT_EQ(report["headline"],
            "6 spots: 33.3% confirmed, 33.3% Unique to Node, 33.3% Potential Junk");
  const auto& data = report["data"];
  EXPECT_EQ(data["spotter"], "K1ABC");
  EXPECT_EQ(data["reference_node"], "N2AA");
  EXPECT_EQ(data["exclude_experimental"], true);
  EXPECT_FALSE(data.contains("sk_ver"));
  ASSERT_TRUE(data["peers"].is_array());
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(data["peers"].empty());
  for (const auto& peer : data["peers"]) {
    // The peers' working data, rows and fields, must stay out of the saved report.
    EXPECT_FALSE(peer.contains("rows"));
    EXPECT_FALSE(peer.contains("fields"));
    EXPECT_TRUE(peer.contains("sk_ver"));
    EXPECT_NE(peer["spotter"], "EXP1");  // left out as experimental
  }
}

// Without leaving experimental skimmers out, EXP1 confirms ZL2ZZZ and is a nearby node.
TEST_F(QualityCommand, ExperimentalSkimmersCountUnlessLeftOut) {
  // EXP1 now confirms ZL2ZZZ: 3 of 6 are confirmed, only the first JA1XYZ is left as unique, and
  // the two junk spots stay as they were.
  const Ran ran = quality({"K1ABC", "--date", kDay, "--no-peers"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_THAT(
      ran.out,
      HasSubstr("| **6 spots** | **1 (16.7%)** | **2 (33.3%)** |\n| Confirmed: 3 (50.0%) |"));
  // With --no-peers the comparison is left out entirely, without even a line saying that nodes
  // were not compared.
  EXPECT_THAT(ran.out, Not(HasSubstr("## Compared with nearby nodes")));
  EXPECT_THAT(ran.out, Not(HasSubstr("Nearby nodes not compared")));
  EXPECT_THAT(ran.out, Not(HasSubstr("Experimental skimmers excluded")));
}

TEST_F(QualityCommand, Refusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Code 2 marks a request that is refused as given, code 1 a feed file that can't be read. An
  // empty err means the run got as far as the feed, and only the start of its output is compared.
  const std::vector<Case> cases = {
      {{"K1ABC", "--last", "1d", "--date", kDay}, 2, "use --last or --date/--to, not both\n"},
      {{"K1ABC", "--from", "10:00"},
       2,
       "--from and --to times are for local runs (--log); for archive days use --date and --to\n"},
      {{"K1ABC", "--last", "5x"}, 2, "use a number of hours or days, e.g. 6h, 1d, 7d, 30d\n"},
      {{"", "--date", kDay}, 2, "no spotter given: name the node to check, e.g. K1ABC-1\n"},
      {{" ", "--date", kDay, "--reference", "K1ABC"},
       2,
       "no spotter given: name the node to check, e.g. K1ABC-1\n"},
      {{"K1ABC", "--date", kDay, "--reference", "k1abc"},
       2,
       "the reference must be another node\n"},
      {{"K1ABC", "--date", kDay, "--reference-log", "AggregatorLog.txt"},
       2,
       "--reference-log is for local runs (--log)\n"},
      {{"K1ABC", "--date", kDay, "--grid", "EM1"}, 2, "EM1 is not a grid locator (e.g. EM12UB)\n"},
      {{"K1ABC", "--date", "2026-03-05", "--to", "2026-03-04"},
       2,
       "--to 2026-03-04 is before the window's first day, 2026-03-05\n"},
      {{"K1ABC", "--date", kDay, "--feed", "/nonexistent/feed.json"}, 1, ""},
      {{"K1ABC", "--log", "run.log"},
       2,
       "run.log: the name must end in _YYYYMMDD_HHMMZ.log or _HHMMSSZ.log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Ran ran = quality(c.args);
    EXPECT_EQ(ran.code, c.code);
    if (c.err.empty()) {
      EXPECT_THAT(ran.err, ::testing::StartsWith("Reading Kestrel's node feed\nerror: "));
    } else {
      // Comparing the whole text shows that the refusal comes before the feed is read, since no
      // status line precedes it.
      EXPECT_EQ(ran.err, c.err);
    }
    EXPECT_EQ(ran.out, "");
    // The raw folder would be listed too, so this also shows that no fetched feed was kept.
    EXPECT_THAT(reports(), ::testing::IsEmpty());
  }
}

TEST_F(QualityCommand, UnpublishedDaysEndWithNoReport) {
  // The network has an archive for 2026-03-03 only, so neither day of this window can be found.
  const Ran ran = quality({"K1ABC", "--date", "2026-03-04", "--to", "2026-03-05"});
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_THAT(ran.err, ::testing::EndsWith(
                           "No CQ spots from K1ABC in 2026-03-04 to 2026-03-05. No archive for "
                           "2026-03-04, 2026-03-05 yet: Kestrel publishes a day after it ends. For "
                           "recent hours use a window under 24 hours.\n"));
  // Only the fetched node feed stays.
  EXPECT_THAT(reports(), ::testing::ElementsAre("raw"));
}

// On a terminal the status is one line redrawn in place and cleared at the end.
TEST_F(QualityCommand, LiveStatusOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The program has ended before anything is read from the master side, so all it writes must fit
  // in the terminal's buffer.
  const Ran ran = quality({"K1ABC", "--date", kDay, "--no-peers"}, slave);
  ::close(slave);
  std::string screen;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Everything was written before this loop, so there is no need to wait: a zero timeout ends it
    // once nothing is left.
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    // With the slave side closed, a drained terminal can also report a hangup, and the read then
    // fails instead of returning data.
    if (n <= 0) break;
    screen.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  ASSERT_EQ(ran.code, 0);
  EXPECT_THAT(screen, HasSubstr("\r2026-03-03: archive (day 1 of 1)"));
  EXPECT_THAT(screen, HasSubstr("\r2026-03-03: archive (day 1 of 1) 100%"));
  // The terminal turns a newline into CR LF, so this text would mean that the status had been left
  // behind as a line of its own.
  EXPECT_THAT(screen, Not(HasSubstr("Reading Kestrel's node feed\r\n")));
  // The carriage return and the erase code clear the live line first, so no rest of a longer
  // status trails the path.
  EXPECT_THAT(screen, HasSubstr("\r\033[KWritten: "));
}

}  // namespace
