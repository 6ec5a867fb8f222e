// The quality test driver on real day files: the archive cache and the node
// feed served on 127.0.0.1, a recording folder, and the report files written
// to a temporary results folder. The window's key and words, the spotter's
// case, the reference's grid and the hourly source.
#include "quality/quality.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feed/feed.h"
#include "support/spot_files.h"
#include "support/temp_dir.h"

namespace kdv::quality {
namespace {

using testing::FileSpot;
using ::testing::HasSubstr;
using testing::SpotFiles;
using testing::T;

// W3BB has no grid on purpose: ReferenceGrid needs a reference whose location must be taken from
// elsewhere. K1ABC's FN42aa is the grid expected there when none is given.
constexpr const char* kFeed =
    R"([{"call": "K1ABC", "grid": "FN42aa", "sk_ver": "1.71", "ag_ver": "6.6.2"},
 {"call": "N2AA", "grid": "FN41aa", "sk_ver": "2.1", "ag_ver": "7.0.1"},
 {"call": "W3BB", "sk_ver": "2.1", "ag_ver": "7.0.1"}])";

// A node spot at `at` confirmed by N2AA a minute later, and one spot of W3BB.
std::vector<FileSpot> confirmedAt(const std::string& day, const std::string& clock) {
  // substr(0, 3) keeps the hour and its colon, so a clock of "10:00:00" puts N2AA at 10:59:00 and
  // W3BB at 10:58:00. The three rows name the same station, G4AAA, within 0.1 of each other in
  // frequency.
  return {{"K1ABC", 14025.0, "G4AAA", day + " " + clock},
          {"N2AA", 14025.1, "G4AAA", day + " " + clock.substr(0, 3) + "59:00"},
          {"W3BB", 14025.1, "G4AAA", day + " " + clock.substr(0, 3) + "58:00"}};
}

// Runs RunQuality against local files by replacing the process-wide hooks for the clock, the
// results folder and the feed server, plus an environment variable. The hooks outlive a test, so
// SetUp saves them and TearDown puts them back.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.Archive(T("2026-03-02 00:00"), confirmedAt("2026-03-02", "10:00:00"));
    files_.Archive(T("2026-03-03 00:00"), confirmedAt("2026-03-03", "10:00:00"));
    files_.Server().Serve(std::string(feed::kPath), kdv::testing::HttpResponse{200, {}, kFeed});
    // The old hooks must be saved before the assignments below, or TearDown would restore the
    // test's own ones.
    saved_ = {Clock, ResultsFolder};
    savedFeed_ = feed::Server;
    // The URL is captured by value, so the hook doesn't refer back to the fixture.
    feed::Server = [url = files_.Server().URL()] { return url; };
    // A fixed time makes the windows predictable: with today as 2026-03-04, the last archive day
    // is 2026-03-03. The 17 seconds show that an hourly window ends on the whole minute.
    Clock = [] { return T("2026-03-04 10:30:17"); };
    ResultsFolder = [dir = results_.path().string()] { return dir; };
    ::setenv("KESTREL_DUDE_VAZADEVORI_TELNET", files_.TelnetFolder().c_str(), 1);
  }
  void TearDown() override {
    // Assigns both hooks from the saved pair at once, in the order SetUp stored them.
    std::tie(Clock, ResultsFolder) = saved_;
    feed::Server = savedFeed_;
    ::unsetenv("KESTREL_DUDE_VAZADEVORI_TELNET");
  }

  // Drops the folder, which differs between runs, so that tests can match the name alone.
  std::string fileOf(const Outcome& o) const {
    return std::filesystem::path(o.Path).filename().string();
  }

  SpotFiles files_;
  kdv::testing::TempDir results_;
  // Holds the clock first and the results folder second; TearDown relies on that order.
  std::pair<std::function<Time()>, std::function<std::string()>> saved_;
  std::function<std::string()> savedFeed_;
};

// A length in hours counts whole archive days, so 36h gives one day as 24h does, and 48h gives
// two. With no window at all the last archive day is used, but the key is then its date rather
// than "last1d". A range that starts and ends on the same day is written as one day.
TEST_F(Driver, Windows) {
  struct Case {
    std::string last;
    std::string date, to;
    std::string key;
    std::string window;
  };
  const std::vector<Case> cases = {
      {"24h", "", "", "last1d", "2026-03-03 (the last archive day) UTC"},
      {"36h", "", "", "last1d", "2026-03-03 (the last archive day) UTC"},
      {"48h", "", "", "last2d", "2026-03-02 to 2026-03-03 (the last 2 archive days) UTC"},
      {"", "", "", "20260303", "2026-03-03 UTC"},
      {"", "2026-03-03 00:00", "", "20260303", "2026-03-03 UTC"},
      {"", "2026-03-03 00:00", "2026-03-03 00:00", "20260303", "2026-03-03 UTC"},
      {"", "2026-03-02 00:00", "2026-03-03 00:00", "20260302-20260303",
       "2026-03-02 to 2026-03-03 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.last);
    Options o;
    o.Spotter = "k1abc";
    o.Last = c.last;
    // An empty text leaves the option unset, which is how a case asks for the default day.
    if (!c.date.empty()) o.Date = T(c.date);
    if (!c.to.empty()) o.DateTo = T(c.to);
    // Both callbacks are empty here, so a run must work without anyone listening to status or
    // progress.
    Result<Outcome> got = RunQuality({}, {}, o);
    ASSERT_TRUE(got) << got.error().Message;
    EXPECT_EQ(got->Report.Subject, "K1ABC");
    EXPECT_EQ(got->Report.Window, c.window);
    // Checks of one window in one second never share a name: the later ones
    // are numbered.
    EXPECT_THAT(fileOf(*got), ::testing::MatchesRegex("quality-K1ABC-" + c.key +
                                                      "-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?\\.md"));
    EXPECT_TRUE(std::filesystem::exists(got->Path));
    EXPECT_EQ(got->Node.Spotter, "K1ABC");
  }
}

TEST_F(Driver, StatusAndProgress) {
  Options o;
  o.Spotter = "K1ABC";
  o.Date = T("2026-03-03 00:00");
  std::vector<std::string> said;
  std::vector<double> done;
  // The callbacks record what they are given, so the order of the status lines can be checked
  // after the run.
  Result<Outcome> got = RunQuality([&](const std::string& line) { said.push_back(line); },
                                   [&](double d) { done.push_back(d); }, o);
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_THAT(said, ::testing::ElementsAre("Reading Kestrel's node feed",
                                           "2026-03-03: archive (day 1 of 1)"));
  // Calling back() on an empty vector is undefined, so the test stops here if no progress was
  // reported.
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), 1);
  // The saved feed's name uses the report's own When, which ties the two files of a run together.
  EXPECT_EQ(got->Report.Sources.front(), "Node feed " + files_.Server().URL() +
                                             "/nodes/detail_json.php, saved as feed-" +
                                             got->Report.When + ".json");
}

// A reference the feed has no grid for takes the station's: the feed's, or
// the one given in any case.
TEST_F(Driver, ReferenceGrid) {
  struct Case {
    std::string grid;
  };
  // The empty grid falls back to K1ABC's own from the feed; "em12ub" is given in lower case and
  // must come out as EM12UB.
  for (const Case& c : std::vector<Case>{{""}, {"em12ub"}}) {
    Options o;
    o.Spotter = "K1ABC";
    o.Date = T("2026-03-03 00:00");
    o.Reference = "w3bb";
    o.Grid = c.grid;
    Result<Outcome> got = RunQuality({}, {}, o);
    ASSERT_TRUE(got) << got.error().Message;
    const std::string grid = c.grid.empty() ? "FN42aa" : "EM12UB";
    EXPECT_THAT(got->Report.Sources,
                ::testing::Contains("Location of W3BB taken as the station's (" + grid +
                                    "): it isn't in the node feed"));
  }
}

// Hours the recording covers are scored from it, as a full check.
TEST_F(Driver, RecordedHours) {
  // One hour back from 10:30 starts at 09:30 on the current day, which has no archive file in this
  // fixture, so the spots have to come from the recording.
  Options o;
  o.Spotter = "K1ABC";
  o.Last = "1h";
  // The rows start at 08:00, well before the window opens at 09:30, and run up to its end, so the
  // recording has no gap inside the hour.
  std::vector<FileSpot> rows =
      testing::EveryMinute("W3BB", T("2026-03-04 08:00"), T("2026-03-04 10:30"));
  // Gives W3BB's rows the same station as K1ABC's spot below, so that spot has another receiver to
  // confirm it.
  for (FileSpot& r : rows) r.Dx = "K9ZZZ";
  rows.push_back({"K1ABC", 14025.0, "K9ZZZ", "2026-03-04 09:45:00"});
  // K1ABC's row was added at the end but belongs at 09:45, so the rows are put in time order
  // before they are written.
  std::sort(rows.begin(), rows.end(),
            [](const FileSpot& a, const FileSpot& b) { return a.At < b.At; });
  files_.Telnet(T("2026-03-04 00:00"), rows);
  std::vector<std::string> said;
  Result<Outcome> got = RunQuality([&](const std::string& line) { said.push_back(line); }, {}, o);
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(got->Report.Window, "the 1 hour to 2026-03-04 10:30 UTC");
  EXPECT_THAT(fileOf(*got), ::testing::StartsWith("quality-K1ABC-last1h-"));
  EXPECT_THAT(said,
              ::testing::Contains("Using the telnet recording from this machine for the hours"));
  // K1ABC has a single spot in the hour and W3BB heard the same station, so 1 of 1 gives 100.0%.
  EXPECT_THAT(got->Report.Headline, ::testing::StartsWith("1 spots: 100.0% confirmed"));
}

}  // namespace
}  // namespace kdv::quality
