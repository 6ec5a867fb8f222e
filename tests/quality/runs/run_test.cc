/*
 * Runs the station report over written spot files and checks its reads, scores and messages. Most
 * tests write rows for one or more days with SpotFiles, take a fresh Days from it and pass that to
 * quality::Run, mostly through the helper run, which keeps the result beside the status lines and
 * progress values. Nearest, GridsWith, Matched and Unpaired call the steps under Run directly on
 * small hand-made lists. The last test generates a whole simulated day and compares the result
 * with the generator's own record of what it planted.
 */
#include "quality/runs/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "pyfmt/pyfmt.h"
#include "support/day_fixture.h"
#include "support/spot_files.h"

namespace kdv::quality {
namespace {

using testing::FileSpot;
using testing::SpotFiles;
using testing::T;

// Start of the day nearly all tests run on. The rows in the files spell their dates out as text,
// so moving this day means changing those strings too.
const Time D = T("2026-10-19");
constexpr Duration kOneDay = std::chrono::hours(24);
constexpr std::string_view kNode = "K1ABC-1";

// One test's run with what it said and reported.
struct Outcome {
  // Left as constructed until Run returns. When Run throws, the helper passes the exception on and
  // no Outcome comes back, so the test of a throwing callback calls quality::Run itself.
  RunResult result;
  std::vector<std::string> said;
  std::vector<double> progress;
};

// The defaults give a run of the node alone: no peers, no reference and an empty locator feed. The
// node's own place then comes from grid, not from the feed.
struct RunArgs {
  std::string grid = "FN42";
  Grids grids;
  int peers = 0;
  std::string reference;
  bool match = false;
};

// Both callbacks append to the local Outcome by reference, in the order Run calls them, so tests
// can compare whole sequences. The call is written quality::Run with designated initializers,
// which must stay in the order the fields are declared.
Outcome run(Days& days, Time from, Time to, const RunArgs& a = {}) {
  Outcome o;
  o.result = quality::Run(
      {.Spotter = std::string(kNode),
       .Grid = a.grid,
       .Locators = a.grids,
       .From = from,
       .To = to,
       .Peers = a.peers,
       .Reference = a.reference,
       .Match = a.match},
      days, [&](const std::string& line) { o.said.push_back(line); },
      [&](double p) { o.progress.push_back(p); });
  return o;
}

// Keeps the order of the peers, since the tests check the ranking as well as the choice.
std::vector<std::string> names(const std::vector<std::shared_ptr<Summary>>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p->Spotter);
  return out;
}

// Spots up to 10 minutes outside the window can still confirm one inside it, so a run also reads
// the neighbouring days its margins touch. A run from 12:00 to 15:00 ends its margin at 15:10 and
// leaves the day after unread, but the day before is read all the same, with a lower bound of
// 11:50.
TEST(Run, ReadsEachDayOnceWithItsMargins) {
  struct Read {
    Time day, since, until;
    // Lets the whole list of reads be compared at once, so an extra, missing, repeated or
    // reordered read fails the test.
    bool operator==(const Read&) const = default;
  };
  struct Case {
    std::string name;
    Time from, to;
    std::vector<Read> want;
  };
  const Duration ten = std::chrono::minutes(10);
  // An empty Time means the filter got no bound on that side. The lower bound goes to the day
  // before and to the first day, the upper one to the first day and those after it. In the two-day
  // case the second day therefore has only the upper bound, 00:10 on the day after the window.
  const Case cases[] = {
      {"one day",
       D,
       D + kOneDay,
       {{D - kOneDay, D - ten, {}},
        {D, D - ten, D + kOneDay + ten},
        {D + kOneDay, {}, D + kOneDay + ten}}},
      {"hours inside a day",
       T("2026-10-19 12:00"),
       T("2026-10-19 15:00"),
       {{D - kOneDay, T("2026-10-19 11:50"), {}},
        {D, T("2026-10-19 11:50"), T("2026-10-19 15:10")}}},
      {"two days",
       D,
       D + 2 * kOneDay,
       {{D - kOneDay, D - ten, {}},
        {D, D - ten, D + 2 * kOneDay + ten},
        {D + kOneDay, {}, D + 2 * kOneDay + ten},
        {D + 2 * kOneDay, {}, D + 2 * kOneDay + ten}}},
  };
  for (const Case& c : cases) {
    SpotFiles files;
    // Four days, from the day before to two days after, so that even the two-day case finds both
    // of its neighbours published.
    for (int k = -1; k <= 2; ++k) {
      files.Archive(D + k * kOneDay, {{"W1AA", 14025, "K2XX", FormatDateTime(D + k * kOneDay)}});
    }
    Days days = files.NewDays();
    std::vector<Read> reads;
    // Replaces the reader of Days with one that notes the day and filter and then reads as usual,
    // so the run still gets real spots. It has to be in place before the run starts.
    days.Archive = [&](Time day, const spots::Filter& f) {
      reads.push_back({day, f.Since, f.Until});
      EXPECT_EQ(f.Mode, "CW");
      return archive::ReadDay(day, f);
    };
    run(days, c.from, c.to);
    EXPECT_EQ(reads, c.want) << c.name;
  }
}

// The node's two spots sit near the ends of the day, and no other spotter has a row on that day.
// Any confirmation must therefore come from a neighbouring day, and each missing neighbour costs
// exactly one.
TEST(Run, MarginsOfTheNeighbouringDaysConfirm) {
  struct Case {
    std::string name;
    std::string before;  // "archive", "telnet" or "" (neither)
    std::string after;
    int64_t wantConfirmed;
  };
  const Case cases[] = {
      {"both neighbours published", "archive", "archive", 2},
      {"the day after from the recording", "archive", "telnet", 2},
      {"the day after missing", "archive", "", 1},
      {"the day before missing", "", "archive", 1},
  };
  for (const Case& c : cases) {
    SpotFiles files;
    // 23:58 is 7 minutes before the node's spot at 00:05 and confirms it. 23:40 is 25 minutes
    // before and lies outside the margin, which starts at 23:50.
    const std::vector<FileSpot> before = {{"W1AA", 14025, "K2XX", "2026-10-18 23:58:00"},
                                          {"W1AA", 14025, "K2XX", "2026-10-18 23:40:00"}};
    // 00:03 is 5 minutes after the node's spot at 23:58 and confirms it. 00:20 is 22 minutes
    // after, past the margin's end at 00:10.
    const std::vector<FileSpot> after = {{"W1AA", 14030, "K3YY", "2026-10-20 00:03:00"},
                                         {"W1AA", 14030, "K3YY", "2026-10-20 00:20:00"}};
    // An empty place writes no file at all, which is how a neighbouring day goes missing.
    auto put = [&](const std::string& where, Time day, const std::vector<FileSpot>& rows) {
      if (where == "archive") files.Archive(day, rows);
      if (where == "telnet") files.Telnet(day, rows);
    };
    put(c.before, D - kOneDay, before);
    put(c.after, D + kOneDay, after);
    files.Archive(D, {{kNode, 14025, "K2XX", "2026-10-19 00:05:00"},
                      {kNode, 14030, "K3YY", "2026-10-19 23:58:00"}});
    Days days = files.NewDays();
    Outcome o = run(days, D, D + kOneDay);
    ASSERT_TRUE(o.result.Node) << c.name;
    EXPECT_EQ(o.result.Node->Spots, 2) << c.name;
    EXPECT_EQ(o.result.Node->SpotClasses.Get("confirmed"), c.wantConfirmed) << c.name;
  }
}

TEST(Run, CoverageStatusAndProgress) {
  const std::vector<FileSpot> nodeDay = {{kNode, 14025, "K2XX", "2026-10-19 12:00:00"},
                                         {"W1AA", 14025, "K2XX", "2026-10-19 12:01:00"}};
  struct Case {
    std::string name;
    Time to;
    bool archived;
    bool recorded;  // 10:00 to 14:00 on the day, with the node's spots at 10:05 and 12:00
    std::vector<Coverage> want;
    std::vector<std::string> said;
    std::vector<double> progress;
    int64_t wantSpots;  // -1: no node summary
  };
  // Each day has an equal share of the progress. Its start is reported first, and the node's job
  // at half the share: with two days that gives 0, then 0.25, then 0.5 for the start of the second
  // day. A day without data reports its start only. It still gets a coverage entry, with an empty
  // source and one gap as long as the day.
  const Case cases[] = {
      {"an archive day",
       D + kOneDay,
       true,
       false,
       {{D, D, D + kOneDay, "archive", {}}},
       {"2026-10-19: archive (day 1 of 1)"},
       {0, 0.5},
       1},
      {"a day nobody holds",
       D + kOneDay,
       false,
       false,
       {{D, D, D + kOneDay, "", {{D, D + kOneDay}}}},
       {"2026-10-19: not published yet (day 1 of 1)"},
       {0},
       -1},
      {"a recorded day judged inside its margins",
       D + kOneDay,
       false,
       true,
       {{D,
         D,
         D + kOneDay,
         "telnet",
         {{D, T("2026-10-19 10:10")}, {T("2026-10-19 13:50"), D + kOneDay}}}},
       {"2026-10-19: telnet recording (day 1 of 1)"},
       {0, 0.5},
       1},
      {"a second day not published yet",
       D + 2 * kOneDay,
       true,
       false,
       {{D, D, D + kOneDay, "archive", {}},
        {D + kOneDay, D + kOneDay, D + 2 * kOneDay, "", {{D + kOneDay, D + 2 * kOneDay}}}},
       {"2026-10-19: archive (day 1 of 2)", "2026-10-20: not published yet (day 2 of 2)"},
       {0, 0.25, 0.5},
       1},
  };
  for (const Case& c : cases) {
    SpotFiles files;
    if (c.archived) files.Archive(D, nodeDay);
    if (c.recorded) {
      // With a row every minute the recording has no hole between 10:00 and 14:00, so the only
      // gaps are outside it. Ten minutes at either end count as gap too, because a spot there
      // could have been confirmed before the recording began or after it stopped.
      std::vector<FileSpot> rows =
          testing::EveryMinute("W1AA", T("2026-10-19 10:00"), T("2026-10-19 14:00"));
      // 10:05 falls in the gap that ends at 10:10, so this spot is not counted. The one at 12:00
      // is, which gives the single spot the case wants.
      rows.push_back({kNode, 14025, "K9ZZZ", "2026-10-19 10:05:00"});
      rows.push_back({kNode, 14025, "K9ZZZ", "2026-10-19 12:00:00"});
      files.Telnet(D, rows);
    }
    Days days = files.NewDays();
    Outcome o = run(days, D, c.to);
    // Stops the test before the loop below can index past the end of a shorter list.
    ASSERT_EQ(o.result.Covered.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(o.result.Covered[i].Day, c.want[i].Day) << c.name;
      EXPECT_EQ(o.result.Covered[i].From, c.want[i].From) << c.name;
      EXPECT_EQ(o.result.Covered[i].To, c.want[i].To) << c.name;
      EXPECT_EQ(o.result.Covered[i].Source, c.want[i].Source) << c.name;
      EXPECT_EQ(o.result.Covered[i].Gaps, c.want[i].Gaps) << c.name;
    }
    EXPECT_EQ(o.said, c.said) << c.name;
    EXPECT_EQ(o.progress, c.progress) << c.name;
    if (c.wantSpots < 0) {
      EXPECT_FALSE(o.result.Node) << c.name;
    } else {
      ASSERT_TRUE(o.result.Node) << c.name;
      EXPECT_EQ(o.result.Node->Spots, c.wantSpots) << c.name;
    }
  }
}

// The feed of the peer tests: the node at FN42 and four candidates.
Grids peerGrids() {
  // W2CC and W2BB share a locator, so only their IDs can order them. W5FF at FN41 is nearer to
  // FN42 than FN31 is, so it would rank ahead of both if its band did not keep it out.
  return {{"K1ABC-1", "FN42"}, {"K1ABC-2", "FN42"}, {"W1AA", "FN43"}, {"W2CC", "FN31"},
          {"W2BB", "FN31"},    {"W4EE", ""},        {"W5FF", "FN41"}};
}

// Peers are chosen day by day and then merged over the run. W2CC has rows on the second day only,
// yet it is still listed, with a day count of 1.
TEST(Run, NearbyNodes) {
  SpotFiles files;
  // Day 1: K1ABC-2, W1AA and W2BB hear the node's band; W2CC joins on day 2.
  // X9X is not in the feed, W4EE has no locator and W5FF is only on 40m.
  std::vector<FileSpot> day1 = {
      {kNode, 14025, "K2XX", "2026-10-19 12:00:00"},
      {"K1ABC-2", 14025, "K2XX", "2026-10-19 12:00:10"},
      {"W1AA", 14025, "K2XX", "2026-10-19 12:00:20"},
      {"W2BB", 14025.5, "K2XX", "2026-10-19 12:00:30"},
      {"X9X", 14025, "K2XX", "2026-10-19 12:00:40"},
      {"W4EE", 14025, "K2XX", "2026-10-19 12:00:50"},
      {"W5FF", 7025, "K2XX", "2026-10-19 12:00:55"},
  };
  std::vector<FileSpot> day2 = {
      {kNode, 14025, "K2XX", "2026-10-20 12:00:00"},
      {"K1ABC-2", 14025, "K2XX", "2026-10-20 12:00:10"},
      {"W1AA", 14025, "K2XX", "2026-10-20 12:00:20"},
      {"W2BB", 14025, "K2XX", "2026-10-20 12:00:30"},
      {"W2CC", 14025, "K2XX", "2026-10-20 12:00:35"},
      {"W2CC", 14040, "K7QQ", "2026-10-20 12:30:00"},
  };
  files.Archive(D, day1);
  files.Archive(D + kOneDay, day2);
  struct Case {
    std::string name;
    int peers;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ten asked, four candidates", 10, {"K1ABC-2", "W1AA", "W2BB", "W2CC"}},
      {"two asked", 2, {"K1ABC-2", "W1AA"}},
      {"none asked", 0, {}},
  };
  for (const Case& c : cases) {
    Days days = files.NewDays();
    RunArgs a;
    a.grids = peerGrids();
    a.peers = c.peers;
    Outcome o = run(days, D, D + 2 * kOneDay, a);
    EXPECT_EQ(names(o.result.Peers), c.want) << c.name;
    // The checks below index four peers, which only the first case has.
    if (c.peers < 10) continue;
    const auto& p = o.result.Peers;
    EXPECT_EQ(*p[0]->Km, 0);
    EXPECT_EQ(*p[1]->Km, pyfmt::Round(grid::DistanceKm("FN42", "FN43")));
    EXPECT_EQ(*p[2]->Km, *p[3]->Km);
    EXPECT_EQ(p[0]->Days, 2);
    EXPECT_EQ(p[2]->Days, 2);
    EXPECT_EQ(p[3]->Days, 1) << "W2CC was chosen on one day of two";
    // A nearby node is scored on every band it spotted, not only the node's.
    EXPECT_EQ(p[3]->Spots, 2);
  }
}

// The active list of the first case is deliberately not in ID order: W2CC stands before W2BB, so
// the expected order can't come from the input. A locator that is not valid gives no distances,
// hence an empty ranking and no error.
TEST(Nearest, ByDistanceThenSpotterID) {
  const Grids grids = peerGrids();
  struct Case {
    std::string name;
    std::vector<std::string> active;
    std::string grid;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ties by spotter ID", {"W2CC", "W1AA", "W2BB"}, "FN42", {"W1AA", "W2BB", "W2CC"}},
      {"the node itself is left out; its station's other node is not",
       {"K1ABC-1", "K1ABC-2"},
       "FN42",
       {"K1ABC-2"}},
      {"not in the feed, or without a locator", {"X9X", "W4EE", "W5FF"}, "FN42", {"W5FF"}},
      {"the node's locator not valid", {"W1AA"}, "FN4", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Ranked& r : nearest(c.active, c.grid, grids, kNode)) got.push_back(r.p);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A locator given for the node replaces only the node's entry and leaves the others alone. An
// empty one changes nothing, so the feed's own value stays.
TEST(GridsWith, TheNodesLocatorOverridesTheFeed) {
  const Grids feed = {{"K1ABC-1", "FN42"}, {"W1AA", "FN43"}};
  struct Case {
    std::string name;
    std::string grid;
    Grids want;
  };
  const Case cases[] = {
      {"no locator given", "", feed},
      {"the feed's own", "FN42", feed},
      {"another", "FN31", {{"K1ABC-1", "FN31"}, {"W1AA", "FN43"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(gridsWith(feed, kNode, c.grid), c.want) << c.name;
  // With no feed at all the entry is added, so the node's locator is known even when nobody else's
  // is.
  EXPECT_EQ(gridsWith({}, kNode, "FN31"), (Grids{{"K1ABC-1", "FN31"}}));
}

// The node's spots run from 14020.0 to 14025.0 kHz, so 14019.0 to 14026.0 is accepted, both ends
// included. Time is measured to single node spots, not to the span from first to last: K3GG at
// 12:15 lies between the two but 15 minutes from each, and is dropped.
TEST(Matched, WithinTheNodesRangeAndTimes) {
  testing::Day day{
      {"K1ABC-1", 14020.0, "K2XX", "12:00:00"}, {"K1ABC-1", 14025.0, "K2XX", "12:30:00"},
      {"W1AA", 14026.0, "K3AA", "12:40:00"},    {"W1AA", 14026.1, "K3BB", "12:30:00"},
      {"W1AA", 14025.0, "K3CC", "12:40:01"},    {"W1AA", 14019.0, "K3DD", "11:50:00"},
      {"W1AA", 14018.9, "K3EE", "11:50:00"},    {"W1AA", 7025.0, "K3FF", "12:30:00"},
      {"W1AA", 14022.0, "K3GG", "12:15:00"},    {"W1AA", 14022.0, "K3HH", "12:20:00"},
  };
  spots::SpotList node = day.Of("K1ABC-1");
  spots::SpotList other = day.Of("W1AA");
  std::vector<std::string> got;
  for (const Spot* s : matched(node.Spots, other.Spots)) got.push_back(s->Dx.str());
  // K3AA: 1.0 kHz above the range, 10 minutes after; K3DD: 1.0 below, 10
  // before; K3HH: 10 minutes before the second node spot. Dropped: 1.1 kHz
  // off, 10 minutes and 1 second, another band, 15 minutes from both.
  EXPECT_EQ(got, (std::vector<std::string>{"K3AA", "K3DD", "K3HH"}));
  // Without node spots there is no range to match against, so nothing passes.
  EXPECT_TRUE(matched({}, other.Spots).empty());
}

// Only the node's own spots can pair with the reference's. K2XX pairs, 0.5 kHz off and 5 minutes
// later, so it is not in the wanted list. The flag for others needs a third station: further nodes
// of the reference's or the node's own station do not set it.
TEST(Unpaired, SpotsTheOtherDidNotSend) {
  testing::Day day{
      {"W1AA-1", 14025.0, "K2XX", "12:00:00"},  {"K1ABC-1", 14025.5, "K2XX", "12:05:00"},
      {"W1AA-1", 14030.0, "K3YY", "12:00:00"},  {"K1ABC-1", 14030.0, "K3YY", "12:10:01"},
      {"W1AA-2", 14030.0, "K3YY", "12:01:00"},  {"W1AA-1", 14035.0, "K4ZZ", "12:00:00"},
      {"DL1AA", 14035.2, "K4ZZ", "12:02:00"},   {"W1AA-1", 14040.0, "K5QQ", "12:00:00"},
      {"K1ABC-2", 14040.0, "K5QQ", "12:00:30"}, {"W1AA-1", 14045.0, "DL/K6RR", "11:00:00"},
  };
  Index index = Build(day.List());
  spots::SpotList ref = day.Of("W1AA-1");
  struct Want {
    std::string t, call;
    bool others;
  };
  // Ordered by time, then by call, which puts K6RR first although its row comes last. The call is
  // given in its base form, K6RR for DL/K6RR.
  const std::vector<Want> want = {
      {"2026-10-19 11:00:00Z", "K6RR", false},  // nobody else
      {"2026-10-19 12:00:00Z", "K3YY",
       false},  // the node 601 s later; the reference's own other node
      {"2026-10-19 12:00:00Z", "K4ZZ", true},   // a third station
      {"2026-10-19 12:00:00Z", "K5QQ", false},  // the node's own other node
  };
  // The second spelling checks that the node is recognised whatever the case of its ID. A
  // comparison by case would find no pairs and list K2XX as well.
  for (std::string_view b : {"K1ABC-1", "k1abc-1"}) {
    std::vector<Unpaired> got = unpaired("W1AA-1", b, ref.Spots, index, index);
    ASSERT_EQ(got.size(), want.size()) << b;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].T, want[i].t) << i;
      EXPECT_EQ(got[i].Call, want[i].call) << i;
      EXPECT_EQ(got[i].Others, want[i].others) << want[i].call;
      EXPECT_EQ(got[i].Band, "20m");
    }
  }
}

// The node spotted 14025 and 14030 on 20m, so matching keeps the reference's spots from 14024 to
// 14031 kHz. K4ZZ at 14030.8, 5 minutes after the node's last spot, stays and K5QQ at 14060 goes.
// The two lists of unpaired spots are filled only when matching is on.
TEST(Run, TheReferenceWithAndWithoutMatching) {
  SpotFiles files;
  files.Archive(D, {
                       {kNode, 14025, "K2XX", "2026-10-19 12:00:00"},
                       {kNode, 14030, "K3YY", "2026-10-19 12:10:00"},
                       {"W1AA", 14025.2, "K2XX", "2026-10-19 12:00:30"},
                       {"W1AA", 14030.8, "K4ZZ", "2026-10-19 12:15:00"},
                       {"W1AA", 14060, "K5QQ", "2026-10-19 12:15:00"},
                       {"W1AA", 7025, "K6RR", "2026-10-19 12:15:00"},
                       {"DL1AA", 14030.1, "K3YY", "2026-10-19 12:10:30"},
                   });
  struct Case {
    std::string name;
    bool match;
    int64_t wantSpots;  // 40m is not the node's band; matching also drops 14060
    std::vector<std::string> refOnly, nodeOnly;
  };
  const Case cases[] = {
      {"without matching", false, 3, {}, {}},
      {"matched", true, 2, {"K4ZZ"}, {"K3YY"}},
  };
  for (const Case& c : cases) {
    Days days = files.NewDays();
    RunArgs a;
    a.grids = {{"W1AA", "FN43"}};
    a.reference = "W1AA";
    a.match = c.match;
    Outcome o = run(days, D, D + kOneDay, a);
    ASSERT_TRUE(o.result.Reference) << c.name;
    const Summary& ref = *o.result.Reference;
    EXPECT_EQ(ref.Spotter, "W1AA");
    EXPECT_TRUE(ref.Reference);
    EXPECT_EQ(ref.Km, pyfmt::Round(grid::DistanceKm("FN42", "FN43")));
    EXPECT_EQ(ref.Spots, c.wantSpots) << c.name;
    std::vector<std::string> refOnly, nodeOnly;
    for (const Unpaired& u : ref.RefOnly) refOnly.push_back(u.Call);
    for (const Unpaired& u : ref.NodeOnly) nodeOnly.push_back(u.Call);
    EXPECT_EQ(refOnly, c.refOnly) << c.name;
    EXPECT_EQ(nodeOnly, c.nodeOnly) << c.name;
    // The reference confirms the node's spot of K2XX.
    ASSERT_TRUE(o.result.Node);
    // W1AA confirms K2XX and DL1AA confirms K3YY. The count is the same in both cases, so matching
    // narrows the reference's own score but not the evidence for the node.
    EXPECT_EQ(o.result.Node->SpotClasses.Get("confirmed"), 2) << c.name;
  }
}

// On the first day the node has nothing but a beacon, so that day alone gives no summary. The
// beacon must be held until a later day brings a node spot, and is dropped if none does.
TEST(Run, BeaconsOfDaysWithoutNodeSpots) {
  struct Case {
    std::string name;
    bool nodeSpotsOnDay2;
    bool wantNode;
    size_t wantBeacons;
  };
  const Case cases[] = {
      {"kept with the node's summary", true, true, 2},
      {"dropped with no node spots at all", false, false, 0},
  };
  for (const Case& c : cases) {
    SpotFiles files;
    files.Archive(D, {{kNode, 14100, "4U1UN", "2026-10-19 12:00:00", "NCDXF B"},
                      {"W1AA", 14025, "K2XX", "2026-10-19 12:00:00"}});
    std::vector<FileSpot> day2 = {{"W1AA", 14025, "K2XX", "2026-10-20 12:00:00"},
                                  {"W1AA", 14030, "K3YY", "2026-10-20 12:00:00"}};
    if (c.nodeSpotsOnDay2) {
      day2.push_back({kNode, 14025, "K2XX", "2026-10-20 12:00:10"});
      day2.push_back({kNode, 14100.1, "4U1UN", "2026-10-20 12:03:00", "BEACON"});
    }
    files.Archive(D + kOneDay, day2);
    Days days = files.NewDays();
    RunArgs a;
    a.grids = {{"W1AA", "FN43"}};
    a.peers = 5;
    a.reference = "W1AA";
    Outcome o = run(days, D, D + 2 * kOneDay, a);
    ASSERT_EQ(o.result.Node.has_value(), c.wantNode) << c.name;
    if (c.wantNode) {
      EXPECT_EQ(o.result.Node->Beacons.size(), c.wantBeacons) << c.name;
      continue;
    }
    // A node with no spots at all: nobody else is scored either.
    EXPECT_TRUE(o.result.Peers.empty()) << c.name;
    // W1AA has a locator, spots on both days and is asked for as peer and as reference, so only
    // the node's silence can keep it out.
    EXPECT_FALSE(o.result.Reference) << c.name;
  }
}

// Throwing from the progress callback is how a caller cancels, so Run must let the exception
// through. The first call, with 0, returns normally. The second, with 0.5, throws, and no further
// call may follow.
TEST(Run, AnExceptionInTheProgressCallbackEndsTheRun) {
  SpotFiles files;
  files.Archive(D, {{kNode, 14025, "K2XX", "2026-10-19 12:00:00"}});
  Days days = files.NewDays();
  int calls = 0;
  auto cancel = [&](double p) {
    ++calls;
    if (p > 0) throw std::runtime_error("cancelled");
  };
  EXPECT_THROW(
      quality::Run({.Spotter = std::string(kNode), .Grid = "FN42", .From = D, .To = D + kOneDay},
                   days, {}, cancel),
      std::runtime_error);
  EXPECT_EQ(calls, 2);  // the day's start, then the node's job
}

// One generated day of the simulated network, read through the real archive
// reader from its cache folder.
TEST(Run, ASimulatedDay) {
  SpotFiles files;
  const std::filesystem::path sim = KDV_SIM;
  const std::string out = archive::Archive();
  const std::string cmd = "python3 '" + sim.string() +
                          "' generate --preset small --date 2026-10-19 --seed 3 --out '" + out +
                          "' >/dev/null";
  // Needs python3 on the path. The seed is fixed, so the same generator gives the same day each
  // time. A failure ends the test here, before the files it should have written are parsed.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  nlohmann::json truth = nlohmann::json::parse(std::ifstream(out + "/truth.json"));
  nlohmann::json nodes = nlohmann::json::parse(std::ifstream(out + "/nodes.json"));
  Grids grids;
  for (const auto& n : nodes) grids[n["call"].get<std::string>()] = n["grid"].get<std::string>();
  const std::string node = truth["busy_node"];
  const std::string reference = truth["reference"];

  Days days = files.NewDays();
  RunResult r = quality::Run({.Spotter = node,
                              .Grid = grids[node],
                              .Locators = grids,
                              .From = D,
                              .To = D + kOneDay,
                              .Peers = 10,
                              .Reference = reference,
                              .Match = true},
                             days, {}, {});
  const std::vector<Coverage>& coverage = r.Covered;

  ASSERT_EQ(coverage.size(), 1u);
  EXPECT_EQ(coverage[0].Source, "archive");
  EXPECT_TRUE(coverage[0].Gaps.empty());
  ASSERT_TRUE(r.Node);
  const Summary& summary = *r.Node;
  EXPECT_GT(summary.Spots, 100);
  // The classes add up to the spots, so no spot is left unclassed or counted twice.
  EXPECT_EQ(summary.SpotClasses.Total(), summary.Spots);
  EXPECT_GT(summary.SpotClasses.Get("confirmed"), summary.Spots / 2);
  // Every planted bust among the node's CW spots is listed; those the others'
  // reports prove are busts name the call that was sent.
  const spots::SpotList cw = archive::ReadDay(D, {"CW", {}, {}}).value();
  int listed = 0, proven = 0;
  for (const auto& b : truth["busts"]) {
    if (b[0] != node) continue;
    const Time at = T(b[1].get<std::string>());
    if (std::none_of(cw.begin(), cw.end(), [&](const Spot* s) {
          return s->Spotter == node && s->T == at && s->Dx == b[3].get<std::string>();
        })) {
      continue;
    }
    ++listed;
    // The summary's times end in Z and the generator's do not, so it is added before the two are
    // compared as text.
    const std::string t = b[1].get<std::string>() + "Z";
    const std::string call = b[3].get<std::string>();
    auto row = std::find_if(summary.Rows.begin(), summary.Rows.end(),
                            [&](const Row& x) { return x.T == t && x.Call == call; });
    ASSERT_NE(row, summary.Rows.end()) << t;
    // A bust without this gate only has to be listed. The call that was really sent is compared
    // just for rows that have it.
    if (row->Gate != Gate::kReads) continue;
    ++proven;
    EXPECT_EQ(row->Real, b[4].get<std::string>()) << t;
  }
  // Without these two checks the loop would also pass if it had skipped every bust.
  EXPECT_GT(listed, 0);
  EXPECT_GT(proven, 0);

  // The nearest: the reference, a few km away, then the planted nearby
  // nodes as far as ten places go.
  ASSERT_EQ(r.Peers.size(), 10u);
  // Checks the order by distance on its own. The names below are sorted before they are compared,
  // so they prove only that the right ten were chosen.
  for (size_t i = 1; i < r.Peers.size(); ++i) EXPECT_LE(*r.Peers[i - 1]->Km, *r.Peers[i]->Km);
  std::vector<std::string> peers = names(r.Peers);
  std::vector<std::string> want = {reference};
  for (size_t i = 0; i < 9; ++i) want.push_back(truth["nearby"][i].get<std::string>());
  std::sort(peers.begin(), peers.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(peers, want);
  // The names were sorted in a copy, so the first peer here is still the nearest. The reference
  // takes a place among the peers and has a summary of its own besides.
  EXPECT_EQ(r.Peers[0]->Spotter, reference);
  ASSERT_TRUE(r.Reference);
  EXPECT_EQ(r.Reference->Spotter, reference);
  EXPECT_GT(r.Reference->Spots, 0);
  EXPECT_TRUE(r.Reference->Reference);
}

}  // namespace
}  // namespace kdv::quality
