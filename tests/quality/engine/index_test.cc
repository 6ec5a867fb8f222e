/*
 * Checks the index of a day's spots and the questions asked of it, on small days written out by
 * hand. Each test builds a Day, turns its list into an Index with Build, and reads it back by
 * call, by band and frequency, or by beacon. Results are mostly compared as spotter names, which
 * makes both the choice of spots and their order visible. The later tests cover the helpers that
 * judge such results: who may confirm a node, which call is busiest at a frequency, and which one
 * nearby skimmers hear.
 */
#include "quality/engine/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/day_fixture.h"

namespace kdv::quality {
namespace {

using testing::At;
using testing::Day;

// Reduces spots to their spotters in the given order, so a failure prints readable names instead
// of pointers.
std::vector<std::string> spotters(const std::vector<const Spot*>& spots) {
  std::vector<std::string> out;
  for (const Spot* s : spots) out.push_back(s->Spotter.str());
  return out;
}

TEST(Build, EachKindGoesToItsTables) {
  Day day{
      {"A1A", 14025.0, "K1ABC", "12:00:00", "CQ"},
      {"B1B", 14025.2, "K1ABC", "12:00:05", "DX"},
      {"C1C", 14100.0, "4U1UN", "12:00:10", "NCDXF B"},
      {"D1D", 14100.1, "4U1UN", "12:00:20", "BEACON"},
  };
  Index ix = Build(day.List());
  // B1B is missing because its kind is DX, which enters none of the tables, though call and band
  // match.
  EXPECT_EQ(spotters({ix.ByCall("K1ABC").begin(), ix.ByCall("K1ABC").end()}),
            std::vector<std::string>{"A1A"});
  EXPECT_TRUE(ix.ByCall("4U1UN").empty());
  EXPECT_EQ(spotters(byPos(pick(ix.CallBand("K1ABC", "20m"), At("12:00:00"), 14025, 1, 600))),
            std::vector<std::string>{"A1A"});
  EXPECT_EQ(spotters(byPos(pick(ix.Bucket("20m", 14025), At("12:00:00"), 14025, 1, 600))),
            std::vector<std::string>{"A1A"});
  // Both beacon kinds land in the same group, keyed by call and band.
  EXPECT_EQ(spotters(byPos(pick(ix.BeaconGroup("4U1UN", "20m"), At("12:00:00"), 14100, 1, 600))),
            (std::vector<std::string>{"C1C", "D1D"}));
  EXPECT_TRUE(ix.BeaconGroup("K1ABC", "20m").ts.empty());
  // Beacons stay out of the band's frequency buckets as well, so a window right on 14100 finds
  // nothing.
  EXPECT_TRUE(Window(ix, "20m", At("12:00:00"), 600, 14100, 1).empty());
}

TEST(Pick, WindowEndsAreIncluded) {
  Day day;
  day.Add({"A1A", 14025.0, "K1ABC", "12:10:00"});
  Index ix = Build(day.List());
  const Timed g = ix.CallBand("K1ABC", "20m");
  struct Case {
    const char* name;
    Time t;
    double khz;
    double tol;
    size_t want;
  };
  // The one spot is at 12:10:00 on 14025.0. A centre of 12:00:00 plus 600 s ends exactly on it,
  // and 12:20:00 minus 600 s starts on it; one nanosecond further out loses it. In frequency,
  // 14024.0 is exactly 1 away and counts, while 14023.99 is 1.01 away.
  const Case cases[] = {
      {"window ends on the spot", At("12:00:00"), 14025, 1, 1},
      {"one nanosecond short", At("12:00:00") - Duration(1), 14025, 1, 0},
      {"window starts on the spot", At("12:20:00"), 14025, 1, 1},
      {"one nanosecond past", At("12:20:00") + Duration(1), 14025, 1, 0},
      {"frequency at the tolerance", At("12:10:00"), 14024.0, 1, 1},
      {"frequency beyond it", At("12:10:00"), 14023.99, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pick(g, c.t, c.khz, c.tol, 600).size(), c.want) << c.name;
  }
  // A group without spots, as a failed lookup gives, can be passed on without a check first.
  EXPECT_TRUE(pick(Timed{}, At("12:10:00"), 14025, 1, 600).empty());
}

TEST(Window, ExactFrequencyTestAcrossBuckets) {
  Day day{
      {"A1A", 14025.0, "K1ABC", "12:00:00"},
      {"B1B", 14025.6, "K2XYZ", "12:00:00"},
      {"C1C", 14023.5, "K3QQ", "12:01:00"},
      {"D1D", 7025.0, "K4RR", "12:00:00"},
  };
  Index ix = Build(day.List());
  // The range is 14023.5 to 14025.5, so buckets 14023 to 14025 are touched. B1B at 14025.6 shares
  // bucket 14025 with A1A but is 1.1 away, so bucket membership alone must not admit it. C1C sits
  // exactly on the lower edge and counts.
  EXPECT_EQ(spotters(Window(ix, "20m", At("12:00:00"), 600, 14024.5, 1)),
            (std::vector<std::string>{"A1A", "C1C"}));
  EXPECT_TRUE(Window(ix, "15m", At("12:00:00"), 600, 14024.5, 1).empty());
}

TEST(Heard, OrderAndMissingKeys) {
  // Input order A, B, C; C is earliest. Heard gives ByCall (input) order,
  // Window gives time order with equal times in input order.
  Day day{
      {"A1A", 14025.0, "K1ABC", "12:05:00"},
      {"B1B", 14025.1, "K1ABC/P", "12:05:00"},
      {"C1C", 14025.2, "K1ABC", "12:01:00"},
  };
  Index ix = Build(day.List());
  // B1B is found too, since K1ABC/P is filed under its base call K1ABC.
  EXPECT_EQ(spotters(Heard(ix, "K1ABC", "20m", At("12:00:00"), 600, 14025, 1)),
            (std::vector<std::string>{"A1A", "B1B", "C1C"}));
  EXPECT_EQ(spotters(Window(ix, "20m", At("12:00:00"), 600, 14025, 1)),
            (std::vector<std::string>{"C1C", "A1A", "B1B"}));
  EXPECT_TRUE(Heard(ix, "K9NOPE", "20m", At("12:00:00"), 600, 14025, 1).empty());
  EXPECT_TRUE(Heard(ix, "K1ABC", "40m", At("12:00:00"), 600, 14025, 1).empty());
}

TEST(Build, InputOrderOnlyBreaksTies) {
  // The same spots shuffled give the same time-ordered answers.
  Day day;
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    char clock[16];
    // Steps of 7 and 13 scatter the clock times, so even the unshuffled day is out of time order.
    // As 7 and 60 share no factor, 200 spots reach every minute of the hour and no window below is
    // empty.
    std::snprintf(clock, sizeof clock, "12:%02d:%02d", (i * 7) % 60, (i * 13) % 60);
    std::string spotter = "S" + std::to_string(i % 17) + "X";
    std::string call = "K" + std::to_string(i % 5) + "AB";
    day.Add({spotter, 14020.0 + (i % 11) * 0.5, call, clock});
  }
  // Only the pointers are shuffled; both indexes refer to the same spots, which lets the results
  // be compared by pointer.
  spots::SpotList shuffled = day.List();
  std::shuffle(shuffled.Spots.begin(), shuffled.Spots.end(), rng);
  Index a = Build(day.List()), b = Build(shuffled);
  for (int minute = 0; minute < 60; minute += 5) {
    char clock[16];
    std::snprintf(clock, sizeof clock, "12:%02d:00", minute);
    auto wa = Window(a, "20m", At(clock), 600, 14022.5, 1);
    auto wb = Window(b, "20m", At(clock), 600, 14022.5, 1);
    auto by_time = [](const Spot* x, const Spot* y) { return x->T < y->T; };
    EXPECT_TRUE(std::is_sorted(wa.begin(), wa.end(), by_time));
    // Spots with equal times may come in either order after the shuffle, so once time order is
    // checked both results are sorted by address and compared as sets.
    std::sort(wa.begin(), wa.end());
    std::sort(wb.begin(), wb.end());
    EXPECT_EQ(wa, wb) << clock;
    EXPECT_FALSE(wa.empty()) << clock;
  }
}

TEST(Build, StrayFrequenciesKeepTheirBuckets) {
  // A band whose buckets span more than a table covers: a stray frequency
  // far off and one that is not a number.
  auto store = std::make_shared<spots::SpotStore>();
  spots::Interner intern(store->Texts());
  spots::SpotList list;
  list.Keep(store);
  for (double khz : {2'000'000.5, 14025.0, std::nan(""), 14025.4}) {
    Spot s;
    s.Spotter = intern.Of("A1A");
    s.Khz = khz;
    s.Band = intern.LabelOf("20m");
    s.Dx = intern.Of("K1ABC");
    s.Kind = intern.LabelOf("CQ");
    s.T = At("12:00:00");
    list.Spots.push_back(store->Add(s));
  }
  Index ix = Build(list);
  struct Case {
    int64_t b;
    size_t want;
  };
  // 14025.0 and 14025.4 share bucket 14025, and 2'000'000.5 falls in 2'000'000. NaN has no floor
  // to use and gets the smallest int64 as its bucket. The neighbours 14024 and 2'000'001 must stay
  // empty.
  for (const Case& c :
       {Case{14025, 2}, Case{2'000'000, 1}, Case{std::numeric_limits<int64_t>::min(), 1},
        Case{14024, 0}, Case{2'000'001, 0}}) {
    EXPECT_EQ(ix.Bucket("20m", c.b).ts.size(), c.want) << c.b;
  }
  // The NaN spot has the same band, call and time, yet must not pass the frequency test; only
  // entries 1 and 3 lie within 1 of 14025.2.
  std::vector<const Spot*> near = Window(ix, "20m", At("12:00:00"), 600, 14025.2, 1);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0], list[1]);
  EXPECT_EQ(near[1], list[3]);
  EXPECT_EQ(Window(ix, "20m", At("12:00:00"), 600, 2'000'000, 1),
            std::vector<const Spot*>{list[0]});
}

TEST(Build, EqualTextsOfTwoStoresShareTheirGroups) {
  // Two reads (two stores, so two copies of each text); the later read holds
  // the earlier spot, so the input is out of time order.
  Day first{{"A1A", 14025.0, "K1ABC", "12:00:00"}};
  Day second{{"B1B", 14025.1, "K1ABC", "11:59:00"}, {"C1C", 14025.2, "K1ABC-7", "12:00:30"}};
  spots::SpotList all = first.List();
  all.Append(second.List());
  Index ix = Build(all);
  // Grouping goes by the text and not by its storage: K1ABC from either store and K1ABC-7 meet
  // under one base call, in input order.
  EXPECT_EQ(spotters({ix.ByCall("K1ABC").begin(), ix.ByCall("K1ABC").end()}),
            (std::vector<std::string>{"A1A", "B1B", "C1C"}));
  EXPECT_EQ(ix.CallBand("K1ABC", "20m").ts.size(), 3u);
  EXPECT_EQ(spotters(Heard(ix, "K1ABC", "20m", At("12:00:00"), 600, 14025, 1)),
            (std::vector<std::string>{"A1A", "B1B", "C1C"}));
  // B1B, from the later read, moves to the front because its time of 11:59:00 is the earliest.
  EXPECT_EQ(spotters(Window(ix, "20m", At("12:00:00"), 600, 14025, 1)),
            (std::vector<std::string>{"B1B", "A1A", "C1C"}));
}

TEST(ByTime, StableCopy) {
  Day day{
      {"A1A", 14025.0, "K1ABC", "12:05:00"},
      {"B1B", 14025.0, "K1ABC", "12:01:00"},
      {"C1C", 14025.0, "K1ABC", "12:05:00"},
  };
  std::vector<const Spot*> input = day.List().Spots;
  // A1A and C1C have equal times and keep their input order behind B1B; the next check shows that
  // the input itself is left as it was.
  EXPECT_EQ(spotters(byTime(input)), (std::vector<std::string>{"B1B", "A1A", "C1C"}));
  EXPECT_EQ(spotters(input), (std::vector<std::string>{"A1A", "B1B", "C1C"}));
}

TEST(Confirms, OwnStationAndReference) {
  struct Case {
    const char* spotter;
    const char* node;
    const char* ref;
    bool want;
  };
  // A spotter with the node's base call can't confirm it, whatever the suffix or letter case:
  // K1ABC-2 and k1abc/5 both fail for K1ABC-1. The exception is the named reference, so K1ABC/5
  // counts once it is the ref. That exception ends when reference and node are the same station.
  const Case cases[] = {
      {"K1ABC-2", "K1ABC-1", "", false},        {"K1ABC", "K1ABC-1", "", false},
      {"k1abc/5", "K1ABC-1", "", false},        {"K1ABD", "K1ABC-1", "", true},
      {"K1ABC/5", "K1ABC-1", "K1ABC/5", true},  {"k1abc/5", "K1ABC-1", "K1ABC/5", true},
      {"K1ABC/5", "K1ABC/5", "K1ABC/5", false}, {"K1ABC-2", "K1ABC-1", "K1ABC/5", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Confirms(c.spotter, c.node, c.ref), c.want)
        << c.spotter << " for " << c.node << " ref " << c.ref;
  }
}

TEST(Skimmers, CountAndPlural) {
  EXPECT_EQ(skimmers(1), "1 skimmer");
  EXPECT_EQ(skimmers(0), "0 skimmers");
  EXPECT_EQ(skimmers(3), "3 skimmers");
}

// Distances are compared in steps of 0.1 kHz: 0.12 and 0.14 tie, so K3CC with two skimmers beats
// K2BB with one. With equal counts the call first in text order wins. At 0.3 against 0.05 there is
// no tie, and the single skimmer's call is chosen.
TEST(Busiest, NearestCallThenSkimmersThenText) {
  struct Case {
    const char* name;
    std::vector<testing::SpotRow> rows;
    std::string want;
    int skimmers;
    bool found;
  };
  const std::vector<Case> cases = {
      {"more skimmers break a 0.1 kHz tie",
       {{"A1A", 14025.12, "K2BB", "12:00:00"},
        {"B1B", 14025.14, "K3CC", "12:00:00"},
        {"C1C", 14025.14, "K3CC", "12:00:00"}},
       "K3CC",
       2,
       true},
      {"equal counts go to text order",
       {{"A1A", 14025.14, "K3CC", "12:00:00"}, {"B1B", 14025.12, "K2BB", "12:00:00"}},
       "K2BB",
       1,
       true},
      {"nearest wins over more skimmers",
       {{"A1A", 14025.3, "K2BB", "12:00:00"},
        {"B1B", 14025.3, "K2BB", "12:00:00"},
        {"C1C", 14025.05, "K3CC", "12:00:00"}},
       "K3CC",
       1,
       true},
      {"the node's own call is skipped", {{"A1A", 14025.0, "K1ABC/P", "12:00:00"}}, "", 0, false},
  };
  for (const Case& c : cases) {
    Day day;
    for (const auto& r : c.rows) day.Add(r);
    Busiest b = busiest(day.List().Spots, "K1ABC", 14025.0);
    EXPECT_EQ(b.Call, c.want) << c.name;
    EXPECT_EQ(b.Skimmers, c.skimmers) << c.name;
    EXPECT_EQ(b.Found, c.found) << c.name;
  }
  Day day{{"A1A", 14025.14, "K3CC", "12:00:00"}};
  // The reported distance is the unrounded 0.14, although ranking treats it as 0.1. The small
  // tolerance is needed because 14025.14 has no exact binary form.
  EXPECT_NEAR(busiest(day.List().Spots, "K1ABC", 14025.0).Distance, 0.14, 1e-9);
}

TEST(ZeroBeatHeard, OnlyNearSkimmersWithKnownGridsCount) {
  Day day{
      // K2BB within 0.15 kHz, heard by two near skimmers and one far away.
      {"N1A", 14025.10, "K2BB", "12:00:00"},
      {"N2A", 14025.15, "K2BB", "12:00:00"},
      {"F1A", 14025.00, "K2BB", "12:00:00"},
      // K3CC within 0.15 kHz, only by far skimmers and one without a grid.
      {"F1A", 14025.05, "K3CC", "12:00:00"},
      {"F2A", 14025.05, "K3CC", "12:00:00"},
      {"U1A", 14025.05, "K3CC", "12:00:00"},
      // K4DD near skimmers but 0.151 kHz away.
      {"N1A", 14025.151, "K4DD", "12:00:00"},
      {"N2A", 14025.151, "K4DD", "12:00:00"},
      {"N3A", 14025.151, "K4DD", "12:00:00"},
  };
  Index ix = Build(day.List());
  // Grids are set by hand after Build. XX99 stands for an unknown place, since the first two
  // letters of a locator only go up to R.
  ix.Grids = {{"NODE", "FN42"}, {"N1A", "FN42"}, {"N2A", "FN43"}, {"N3A", "FN31"},
              {"F1A", "JO65"},  {"F2A", "JJ00"}, {"U1A", "XX99"}};
  ZeroBeat z = zeroBeatHeard(ix, day.List().Spots, "K1ABC", "NODE", 14025.0);
  // K2BB wins with N1A and N2A near and F1A counted only in All; its spot at 14025.15 shows that
  // the 0.15 limit is included. K3CC has three skimmers but none near, and K4DD has three near
  // ones but lies 0.001 kHz too far off.
  EXPECT_EQ(z.Call, "K2BB");
  EXPECT_EQ(z.Near, 2);
  EXPECT_EQ(z.All, 3);
  EXPECT_EQ(heardNear(ix, day.List().Spots, "K3CC", "NODE"), 0);
  // heardNear takes no frequency, so K4DD gets its full count of 3 here although zeroBeatHeard
  // passed it over.
  EXPECT_EQ(heardNear(ix, day.List().Spots, "K4DD", "NODE"), 3);

  Day far{{"F1A", 14025.05, "K3CC", "12:00:00"}, {"U1A", 14025.05, "K3CC", "12:00:00"}};
  // Without a near skimmer there is no answer at all: All stays 0 too, even though two skimmers
  // heard K3CC.
  ZeroBeat none = zeroBeatHeard(ix, far.List().Spots, "K1ABC", "NODE", 14025.0);
  EXPECT_EQ(none.Call, "");
  EXPECT_EQ(none.Near, 0);
  EXPECT_EQ(none.All, 0);
}

}  // namespace
}  // namespace kdv::quality
