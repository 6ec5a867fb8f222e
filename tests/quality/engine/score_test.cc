/*
 * Builds a day of spots, scores one node against the other skimmers in it and checks the class,
 * gate and reason given to its spots. A confirmed spot leaves no row, so the tests read a missing
 * row as confirmation. Most rules are tables of cases that check() runs through score() and
 * rowAt(); the later tests look at the counts, call sets, hours and measurement lists of the whole
 * Part. Several cases meet two rules at once and so fix which one wins: a bust stands before a
 * re-spot or a copy, and a re-spot gives way to a copy.
 */
#include "quality/engine/score.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quality/class_names.h"
#include "support/day_fixture.h"

namespace kdv::quality {
namespace {

using testing::At;
using testing::Day;
using testing::SpotRow;

constexpr std::string_view kNode = "K1ABC-1";

// Near skimmers sit in FN42/FN43/FN31 (the node is in FN42), far ones in Europe.
const StringMap<std::string> kGrids = {
    {"K1ABC-1", "FN42"}, {"N1AA", "FN42"}, {"N2BB", "FN43"}, {"N3CC", "FN31"}, {"N4DD", "FN41"},
    {"F1AA", "JO65"},    {"F2BB", "JO62"}, {"F3CC", "JN58"}, {"F4DD", "IO91"}, {"F5EE", "JO31"},
};

// Scores the node's spots of the day against an index of the whole day, in which the node's own
// spots also stand. `full` false asks for the reduced check, and `capped` gives for a call the
// time its lookup reached back to. With `grids` false the index keeps the grids Build gave it,
// which is how a node of unknown position is tested.
Part score(const Day& day, std::string_view ref = "", bool full = true, const Capped& capped = {},
           bool grids = true) {
  Index ix = Build(day.List());
  if (grids) ix.Grids = kGrids;
  spots::SpotList mine = day.Of(kNode);
  return Score(kNode, ref, mine.Spots, ix, full, capped);
}

// The row of the node's spot at `clock`; an empty row when that spot made none.
Row rowAt(const Part& part, std::string_view clock) {
  // Rows are matched on the full time text with the fixture's fixed date. Two spots at the same
  // second could not be told apart: the first row wins.
  for (const Row& r : part.Rows) {
    if (r.T == "2026-10-19 " + std::string(clock) + "Z") return r;
  }
  return {};
}

// The fields with defaults come last, so a case names them only when it tests another time, a
// reference node or missing grids. To reach a later one, those before it must be written out too,
// as the cases giving "12:00:00" and "" do.
struct RuleCase {
  const char* name;
  std::vector<SpotRow> rows;  // the node's spot under test is at 12:00:00 unless `at` says
  const char* cls;            // "none" when confirmed
  const char* gate;
  const char* why;
  const char* at = "12:00:00";
  const char* ref = "";
  bool grids = true;
};

// Gives each case a Day of its own, so no spot of one case can confirm or explain a spot of
// another.
void check(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    Day day;
    for (const SpotRow& r : c.rows) day.Add(r);
    Part part = score(day, c.ref, true, {}, c.grids);
    Row row = rowAt(part, c.at);
    // An empty T means rowAt found nothing, which counts as confirmed. `at` must therefore be
    // exactly the clock of the node's spot, or the case would look confirmed for the wrong reason.
    EXPECT_EQ(row.T.empty() ? "none" : Name(row.Class), c.cls) << c.name;
    EXPECT_EQ(Name(row.Gate), c.gate) << c.name;
    EXPECT_EQ(row.Why, c.why) << c.name;
    // The junk flag goes with the gate and not with the class: an unproven spot without a gate is
    // no junk, an unproven re-spot is.
    EXPECT_EQ(row.Junk, row.Gate != Gate::kNone) << c.name;
  }
}

// Both limits are inclusive: 600 s and 1.0 kHz confirm, 601 s or 1.01 kHz do not. The reason given
// to an unconfirmed spot still looks at the whole day and all bands, so K9XX on 40m gives "heard
// elsewhere that day, not here". The station's other skimmer counts neither as confirmation nor as
// having heard the call, unless it is named as the reference.
TEST(Score, ConfirmationWindow) {
  check({
      {"600 s and 1.0 kHz away confirms",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {"W1AA", 14026.0, "K9XX", "12:10:00"}},
       "none",
       "",
       ""},
      {"601 s does not",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {"W1AA", 14025.0, "K9XX", "12:10:01"}},
       "unproven",
       "",
       "heard elsewhere that day, not here"},
      {"1.01 kHz does not",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {"W1AA", 14026.01, "K9XX", "12:00:00"}},
       "unproven",
       "",
       "heard elsewhere that day, not here"},
      {"another band does not",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {"W1AA", 7025.0, "K9XX", "12:00:00"}},
       "unproven",
       "",
       "heard elsewhere that day, not here"},
      {"a base call match confirms",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {"W1AA", 14025.0, "K9XX/P", "12:00:00"}},
       "none",
       "",
       ""},
      {"the station's own other skimmer does not",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {"K1ABC-2", 14025.0, "K9XX", "12:00:00"}},
       "unproven",
       "",
       "not heard by any other skimmer that day"},
      {"unless it is the named reference",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {"K1ABC-2", 14025.0, "K9XX", "12:00:00"}},
       "none",
       "",
       "",
       "12:00:00",
       "K1ABC-2"},
  });
}

// A re-spot repeats the node's own earlier spot of the call less than 9 minutes before and within
// 1 kHz. It stays unproven and only gains a gate. In the third case both earlier spots qualify and
// the later one is named, with 14025.16 rounded to 14025.2 in the text.
TEST(Score, Respot) {
  check({
      {"8:59 after an earlier spot within 1 kHz",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {kNode, 14025.8, "K9XX", "12:08:59"}},
       "unproven",
       "Re-spot",
       "spotted at 12:00:00Z on 14025.0 kHz",
       "12:08:59"},
      {"9:00 after is no re-spot",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {kNode, 14025.0, "K9XX", "12:09:00"}},
       "unproven",
       "",
       "not heard by any other skimmer that day",
       "12:09:00"},
      {"the last earlier spot is named",
       {{kNode, 14025.04, "K9XX", "12:00:00"},
        {kNode, 14025.16, "K9XX", "12:04:00"},
        {kNode, 14025.0, "K9XX", "12:08:00"}},
       "unproven",
       "Re-spot",
       "spotted at 12:04:00Z on 14025.2 kHz",
       "12:08:00"},
      {"more than 1 kHz apart is no re-spot",
       {{kNode, 14025.0, "K9XX", "12:00:00"}, {kNode, 14026.5, "K9XX", "12:05:00"}},
       "unproven",
       "",
       "not heard by any other skimmer that day",
       "12:05:00"},
  });
}

// A similar call spotted at the same place makes the node's call a bust when 3 different skimmers
// have it there, or 2 there and 3 over the day. In the first case W1AA's 7025 kHz spot adds nobody
// new, so the day's count stays at 2; W3CC in the second case makes it 3. The day's count appears
// in the text only when it was needed. Clipped calls work both ways, whether the node or the
// others have the shorter form, but not when 3 others spotted the node's long call on that band.
// That case falls back to the evidence of a station nearby.
TEST(Score, BustedCalls) {
  check({
      {"2 there and 2 that day is inconclusive",
       {{kNode, 14025.0, "K1ABD", "12:00:00"},
        {"W1AA", 14025.3, "K1ABC", "12:01:00"},
        {"W2BB", 14025.4, "K1ABC", "12:02:00"},
        {"W1AA", 7025.0, "K1ABC", "15:00:00"}},
       "unproven",
       "",
       "K1ABC spotted there (2 skimmers)"},
      {"2 there and 3 that day is a bust",
       {{kNode, 14025.0, "K1ABD", "12:00:00"},
        {"W1AA", 14025.0, "K1ABC", "12:01:00"},
        {"W2BB", 14025.1, "K1ABC", "12:02:00"},
        {"W3CC", 7025.0, "K1ABC", "15:00:00"}},
       "bust",
       "Reads",
       "K1ABC (2 skimmers there, 3 that day): Last letter, C read as D"},
      {"3 there is a bust",
       {{kNode, 14025.0, "K1V", "12:00:00"},
        {"W1AA", 14025.0, "K1VUT", "12:01:00"},
        {"W2BB", 14025.1, "K1VUT", "12:02:00"},
        {"W3CC", 14025.1, "K1VUT", "12:03:00"},
        {"W4DD", 14025.1, "K1VUT", "12:04:00"},
        {"W5EE", 14025.1, "K1VUT", "12:05:00"}},
       "bust",
       "Reads",
       "K1VUT (5 skimmers): Truncated, final UT dropped"},
      {"the node's long call clipped by others",
       {{kNode, 14025.0, "KA3LOC", "12:00:00"},
        {"W1AA", 14025.0, "KA3L", "12:01:00"},
        {"W2BB", 14025.0, "KA3L", "12:02:00"},
        {"W3CC", 14025.0, "KA3L", "12:03:00"}},
       "bust",
       "Reads",
       "KA3L (3 skimmers): Extra final OC"},
      {"a clip when others spotted the long call on the band",
       {{kNode, 14025.0, "KA3LOC", "12:00:00"},
        {"W1AA", 14025.0, "KA3L", "12:01:00"},
        {"W2BB", 14025.0, "KA3L", "12:02:00"},
        {"W3CC", 14025.0, "KA3L", "12:03:00"},
        {"W4DD", 14030.0, "KA3LOC", "15:00:00"},
        {"W5EE", 14030.0, "KA3LOC", "15:00:00"},
        {"W6FF", 14030.0, "KA3LOC", "15:00:00"}},
       "unproven",
       "",
       "KA3L spotted within 0.15 kHz, heard only over 1000 km away, by 3 skimmers"},
      {"ties go to the similar call met first",
       {{kNode, 14025.0, "K1ABD", "12:00:00"},
        {"W1AA", 14025.0, "K1ABE", "12:00:30"},
        {"W2BB", 14025.0, "K1ABC", "12:01:00"},
        {"W3CC", 14025.0, "K1ABC", "12:01:00"},
        {"W4DD", 14025.0, "K1ABC", "12:01:00"},
        {"W5EE", 14025.0, "K1ABC", "12:01:00"},
        {"W2BB", 14025.0, "K1ABE", "12:01:30"},
        {"W3CC", 14025.0, "K1ABE", "12:01:30"},
        {"W4DD", 14025.0, "K1ABE", "12:01:30"}},
       "bust",
       "Reads",
       "K1ABE (4 skimmers): Last letter, E read as D"},
      {"a bust beats a re-spot",
       {{kNode, 14025.0, "K1ABD", "11:58:00"},
        {kNode, 14025.0, "K1ABD", "12:00:00"},
        {"W1AA", 14025.0, "K1ABC", "12:01:00"},
        {"W2BB", 14025.0, "K1ABC", "12:01:00"},
        {"W3CC", 14025.0, "K1ABC", "12:01:00"}},
       "bust",
       "Reads",
       "K1ABC (3 skimmers): Last letter, C read as D"},
  });
}

// A different call within 0.15 kHz gets the "CQ only" gate when 3 skimmers within 1000 km of the
// node heard it. Far skimmers are only reported: 1 near and 2 far make 3 in all but set no gate.
// At 0.151 kHz the reason drops to the weaker "spotted there". Without grids nothing can be called
// near, so the same 3 skimmers that set the gate in the first case no longer do.
TEST(Score, AnotherStationNearTheFrequency) {
  check({
      {"0.15 kHz off, 3 near skimmers",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"N1AA", 14025.15, "W9CQ", "12:01:00"},
        {"N2BB", 14025.15, "W9CQ", "12:01:00"},
        {"N3CC", 14025.15, "W9CQ", "12:01:00"}},
       "unproven",
       "CQ only",
       "W9CQ spotted within 0.15 kHz, heard by 3 skimmers within 1000 km"},
      {"0.151 kHz off",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"N1AA", 14025.151, "W9CQ", "12:01:00"},
        {"N2BB", 14025.151, "W9CQ", "12:01:00"},
        {"N3CC", 14025.151, "W9CQ", "12:01:00"}},
       "unproven",
       "",
       "W9CQ spotted there (3 skimmers)"},
      {"near and far",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"N1AA", 14025.1, "K3ZZ", "12:01:00"},
        {"F1AA", 14025.1, "K3ZZ", "12:01:00"},
        {"F2BB", 14025.1, "K3ZZ", "12:01:00"}},
       "unproven",
       "",
       "K3ZZ spotted within 0.15 kHz, heard by only 1 skimmer within 1000 km and 2 farther away"},
      {"only far",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"F1AA", 14025.1, "K3ZZ", "12:01:00"},
        {"F2BB", 14025.1, "K3ZZ", "12:01:00"}},
       "unproven",
       "",
       "K3ZZ spotted within 0.15 kHz, heard only over 1000 km away, by 2 skimmers"},
      {"the node's grid not known",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"N1AA", 14025.15, "W9CQ", "12:01:00"},
        {"N2BB", 14025.15, "W9CQ", "12:01:00"},
        {"N3CC", 14025.15, "W9CQ", "12:01:00"}},
       "unproven",
       "",
       "W9CQ spotted within 0.15 kHz, the spotter's grid not known (3 skimmers)",
       "12:00:00",
       "",
       false},
      {"switch to the zero-beat call the near skimmers heard",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"F1AA", 14025.02, "K2NEAR", "12:01:00"},
        {"N1AA", 14025.1, "W9CQ", "12:01:00"},
        {"N2BB", 14025.1, "W9CQ", "12:01:00"},
        {"N3CC", 14025.1, "W9CQ", "12:01:00"},
        {"F2BB", 14025.1, "W9CQ", "12:01:00"}},
       "unproven",
       "CQ only",
       "W9CQ spotted within 0.15 kHz, heard by 3 skimmers within 1000 km and 1 farther away"},
      {"CQ only beats a re-spot",
       {{kNode, 14025.0, "K9XX", "11:58:00"},
        {kNode, 14025.0, "K9XX", "12:00:00"},
        {"N1AA", 14025.1, "W9CQ", "12:01:00"},
        {"N2BB", 14025.1, "W9CQ", "12:01:00"},
        {"N3CC", 14025.1, "W9CQ", "12:01:00"}},
       "unproven",
       "CQ only",
       "W9CQ spotted within 0.15 kHz, heard by 3 skimmers within 1000 km"},
      {"a re-spot replaces the evidence of a near station without a gate",
       {{kNode, 14025.0, "K9XX", "11:58:00"},
        {kNode, 14025.0, "K9XX", "12:00:00"},
        {"F1AA", 14025.1, "K3ZZ", "12:01:00"}},
       "unproven",
       "Re-spot",
       "spotted at 11:58:00Z on 14025.0 kHz"},
  });
}

// K2NEAR is closer in frequency, 0.02 kHz against 0.1, but only one far skimmer heard it, so W9CQ
// is the one named. Skimmers counts near and far together, 3 + 1 = 4. Real and RealSkimmers stay
// empty because W9CQ is another station and not a correction of the node's call.
TEST(Score, BusyFieldsNameTheStation) {
  Day day{{kNode, 14025.0, "K9XX", "12:00:00"},  {"F1AA", 14025.02, "K2NEAR", "12:01:00"},
          {"N1AA", 14025.1, "W9CQ", "12:01:00"}, {"N2BB", 14025.1, "W9CQ", "12:01:00"},
          {"N3CC", 14025.1, "W9CQ", "12:01:00"}, {"F2BB", 14025.1, "W9CQ", "12:01:00"}};
  Row row = rowAt(score(day), "12:00:00");
  EXPECT_EQ(row.Busy, "W9CQ");
  EXPECT_EQ(row.Skimmers, 4);
  EXPECT_EQ(row.Real, "");
  EXPECT_EQ(row.RealSkimmers, 0);
}

// A copy can only be told once its source is confirmed, which is why W1AA hears K9XX on 14025 in
// all these cases. "Strongest" replaces the re-spot gate in the second case, where the 11:55 spot
// is 5:30 earlier and 0.3 kHz away. It does not replace a bust, as 3 skimmers reading K9XY on the
// copy's frequency show. At 61 s the pair is no longer a copy and the ordinary reason returns.
TEST(Score, ImagesOfAHeardSpot) {
  check({
      {"48 kHz copy within a minute",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"W1AA", 14025.0, "K9XX", "12:00:00"},
        {kNode, 14073.0, "K9XX", "12:00:30"}},
       "unproven",
       "Strongest",
       "copy of 14025.0 kHz, 48 kHz away",
       "12:00:30"},
      {"a copy that was also a re-spot",
       {{kNode, 14073.2, "K9XX", "11:55:00"},
        {kNode, 14025.0, "K9XX", "12:00:00"},
        {"W1AA", 14025.0, "K9XX", "12:00:00"},
        {kNode, 14073.5, "K9XX", "12:00:30"}},
       "unproven",
       "Strongest",
       "copy of 14025.0 kHz, 48.5 kHz away",
       "12:00:30"},
      {"a busted copy keeps its gate",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"W1AA", 14025.0, "K9XX", "12:00:00"},
        {kNode, 14073.0, "K9XX", "12:00:30"},
        {"W2BB", 14073.0, "K9XY", "12:00:30"},
        {"W3CC", 14073.0, "K9XY", "12:00:30"},
        {"W4DD", 14073.0, "K9XY", "12:00:30"}},
       "bust",
       "Reads",
       "K9XY (3 skimmers): Last letter, Y read as X",
       "12:00:30"},
      {"61 s apart is no copy",
       {{kNode, 14025.0, "K9XX", "12:00:00"},
        {"W1AA", 14025.0, "K9XX", "12:00:00"},
        {kNode, 14073.0, "K9XX", "12:01:01"}},
       "unproven",
       "",
       "heard elsewhere that day, not here",
       "12:01:01"},
  });
}

// The reduced check can confirm a spot but not look for similar calls or give gates. K1ABD at
// 12:30 would be a bust in the full check, with 3 skimmers on K1ABC, and the one at 12:31 lies
// within the re-spot window; here both are plain unproven.
TEST(Score, ReducedCheck) {
  Day day{{kNode, 14025.0, "K9XX", "12:00:00"},   {kNode, 14030.0, "K9XX", "12:00:00"},
          {"W1AA", 14025.0, "K9XX", "12:00:00"},  {kNode, 14025.0, "K8YY", "12:15:00"},
          {kNode, 14025.0, "K1ABD", "12:30:00"},  {"W1AA", 14025.0, "K1ABC", "12:30:00"},
          {"W2BB", 14025.0, "K1ABC", "12:30:00"}, {"W3CC", 14025.0, "K1ABC", "12:30:00"},
          {kNode, 14025.0, "K1ABD", "12:31:00"}};
  // A capped lookup matters when it does not reach back to the start of the spot's 600 s window.
  // For K8YY at 12:15:00 that start is 12:05:00, 10 s before the lookup's 12:05:10, so the spot is
  // "not checked". For K1ABD at 12:30:00 it is exactly 12:20:00, which is covered.
  Capped capped{{"K8YY", At("12:05:10")}, {"K1ABD", At("12:20:00")}};
  Part part = score(day, "", false, capped);
  // Five spots give four rows, as K9XX on 14025 is confirmed by W1AA. The count is asserted
  // because the loop below indexes `want` by row.
  ASSERT_EQ(part.Rows.size(), 4u);
  const char* want[][2] = {
      {"unproven", "not confirmed; the lookup can't search for similar calls"},
      {"not checked", "lookup capped at 100 spots, reached back only to 12:05Z"},
      {"unproven", "not confirmed; the lookup can't search for similar calls"},
      {"unproven", "not confirmed; the lookup can't search for similar calls"},
  };
  for (size_t i = 0; i < part.Rows.size(); ++i) {
    EXPECT_EQ(Name(part.Rows[i].Class), want[i][0]) << i;
    EXPECT_EQ(part.Rows[i].Why, want[i][1]) << i;
    EXPECT_EQ(part.Rows[i].Gate, Gate::kNone) << i;
    EXPECT_FALSE(part.Rows[i].Junk) << i;
  }
  // The classes stand in the order they were first met, and their total must equal the number of
  // spots, with the unchecked ones included.
  EXPECT_EQ(part.Classes.Keys, (std::vector<std::string>{"confirmed", "unproven", "not checked"}));
  EXPECT_EQ(part.Classes.Total(), part.Spots);
  EXPECT_TRUE(part.BustCalls.empty());
}

// One spot of each outcome, and a last one of the node's own base call. That K1ABC spot at 13:30
// is also unproven, since the others had the call an hour earlier, so it counts both in
// UnprovenCalls and in OwnCall.
TEST(Score, PartCountsAndSets) {
  Day day{{kNode, 14025.0, "K9XX", "12:00:00"},   {"W1AA", 14025.0, "K9XX", "12:00:00"},
          {kNode, 14025.0, "K1ABD", "12:30:00"},  {"W1AA", 14025.0, "K1ABC", "12:30:00"},
          {"W2BB", 14025.0, "K1ABC", "12:30:00"}, {"W3CC", 14025.0, "K1ABC", "12:30:00"},
          {kNode, 7025.0, "K8YY", "13:00:00"},    {kNode, 14025.0, "K1ABC", "13:30:00"}};
  Part part = score(day);
  EXPECT_EQ(part.Spots, 4);
  EXPECT_EQ(part.Classes.Keys, (std::vector<std::string>{"confirmed", "bust", "unproven"}));
  EXPECT_EQ(part.Classes.Get("confirmed"), 1);
  EXPECT_EQ(part.Classes.Get("bust"), 1);
  EXPECT_EQ(part.Classes.Get("unproven"), 2);
  EXPECT_EQ(part.Rows.size(), 3u);
  // The sets hold pairs of band and call, so a call is judged separately on each band it was
  // spotted on.
  EXPECT_EQ(part.CallSet,
            (BandCalls{{"20m", "K9XX"}, {"20m", "K1ABD"}, {"40m", "K8YY"}, {"20m", "K1ABC"}}));
  EXPECT_EQ(part.HeardCalls, (BandCalls{{"20m", "K9XX"}}));
  EXPECT_EQ(part.BustCalls, (BandCalls{{"20m", "K1ABD"}}));
  EXPECT_EQ(part.UnprovenCalls, (BandCalls{{"40m", "K8YY"}, {"20m", "K1ABC"}}));
  EXPECT_EQ(part.Own.OwnCall, 1);
  // Per UTC hour: the spots and the confirmed ones.
  ASSERT_EQ(part.Hours.size(), 2u);
  EXPECT_EQ(part.Hours[0].JSON(), R"({"t": "2026-10-19 12:00Z", "spots": 2, "confirmed": 1})");
  EXPECT_EQ(part.Hours[1].JSON(), R"({"t": "2026-10-19 13:00Z", "spots": 2, "confirmed": 0})");
  const Row& bust = part.Rows[0];
  EXPECT_EQ(bust.Real, "K1ABC");
  EXPECT_EQ(bust.RealSkimmers, 3);
  EXPECT_EQ(bust.Call, "K1ABD");
  EXPECT_EQ(
      bust.JSON(),
      R"({"t": "2026-10-19 12:30:00Z", "band": "20m", "khz": 14025, "call": "K1ABD", "class": "bust", )"
      R"("real": "K1ABC", "why": "K1ABC (3 skimmers): Last letter, C read as D", "gate": "Reads", )"
      R"("potential_junk": true, "real_skimmers": 3})");
  // Gate, junk flag and skimmer count are left out of the JSON when there is nothing to tell, but
  // "real" is written even when empty.
  EXPECT_EQ(
      part.Rows[1].JSON(),
      R"({"t": "2026-10-19 13:00:00Z", "band": "40m", "khz": 7025, "call": "K8YY", "class": "unproven", )"
      R"("real": "", "why": "not heard by any other skimmer that day"})");
}

// Two confirmed spots, the first with three reports to take medians over and the second with one.
// The values left out on purpose, a missing signal, a speed of 0 and a report 5 minutes later,
// must not enter the lists they don't fit.
TEST(Score, MeasurementsOfConfirmedSpots) {
  Day day{{kNode, 14025.000, "K9XX", "12:00:00", "CQ", 20, 25},
          {"W1AA", 14024.986, "K9XX", "11:59:50", "CQ", 14, 24},
          {"W2BB", 14024.980, "K9XX", "12:00:30", "CQ", std::nullopt, 0},
          {"W3CC", 14024.990, "K9XX", "12:05:00", "CQ", 10, 28},
          {kNode, 7025.35, "K8YY", "13:00:00", "CQ", std::nullopt, 30},
          {"W1AA", 7025.0, "K8YY", "13:00:04"}};
  Part part = score(day);
  const Fields& f = part.Fields;
  ASSERT_EQ(f.DKhz.size(), 2u);
  // The differences to the three reports are 0.014, 0.020 and 0.010 kHz, and the median is 0.014.
  // The comparison allows a small error because these decimals have no exact double.
  EXPECT_NEAR(f.DKhz[0], 0.014, 1e-9);
  EXPECT_NEAR(f.PPM[0], 0.014 / 14025.0 * 1e6, 1e-6);
  EXPECT_NEAR(f.PPM[1], 0.35 / 7025.35 * 1e6, 1e-6);
  // The 40m spot, 0.35 kHz off or about 50 ppm, has an entry in PPM but none in PPMBand.
  ASSERT_EQ(f.PPMBand.size(), 1u);
  EXPECT_EQ(f.PPMBand[0].Band, "20m");
  ASSERT_EQ(f.DWPM.size(), 1u);
  EXPECT_DOUBLE_EQ(f.DWPM[0], -1);  // 25 - median(24, 28); the 0 speed is left out
  // Node time less report time, so positive means the node was later: 12:00:00 against W1AA's
  // 11:59:50 gives 10, and 13:00:00 against 13:00:04 gives -4.
  ASSERT_EQ(f.DT.size(), 2u);
  EXPECT_DOUBLE_EQ(f.DT[0], 10);
  EXPECT_DOUBLE_EQ(f.DT[1], -4);
  // W3CC's report is 300 s away and so outside the 120 s that count for the lag, though it is
  // inside the 600 s that confirm.
  ASSERT_EQ(f.Lag.size(), 1u);  // the second spot has one report within 120 s
  EXPECT_DOUBLE_EQ(f.Lag[0], -10);  // median of +10 and -30
  ASSERT_EQ(f.DDB.size(), 1u);
  EXPECT_DOUBLE_EQ(f.DDB[0], 8);  // 20 - median(14, 10)
  EXPECT_TRUE(part.Rows.empty());
}

TEST(Score, SpotsOfCallsAndBandsInTurn) {
  // The node's spots change call and band from spot to spot, and the others'
  // spots come from a second read (their texts are other copies). Each spot
  // is measured against its own call and band only, and the lists keep the
  // spots' time order.
  Day mine{{kNode, 14025.00, "K9XX", "12:00:00", "CQ", std::nullopt, 25},
           {kNode, 7025.00, "K8YY", "12:01:00"},
           {kNode, 7030.00, "K9XX", "12:02:00"},
           {kNode, 14025.00, "K9XX", "12:03:00", "CQ", std::nullopt, 20}};
  Day others{{"W1AA", 14024.90, "K9XX", "12:00:10", "CQ", std::nullopt, 24},
             {"W2BB", 7025.20, "K8YY", "12:01:05", "CQ", std::nullopt, 30},
             {"W3CC", 7030.30, "K9XX", "12:02:20"}};
  // The index covers both reads while Score gets only the node's own list. Calls and bands
  // therefore have to be matched by their text, as equal texts from the two reads are separate
  // copies.
  spots::SpotList all = mine.List();
  all.Append(others.List());
  Index ix = Build(all);
  ix.Grids = kGrids;
  Part part = Score(kNode, "", mine.List().Spots, ix, true, {});
  EXPECT_EQ(part.Classes.Get("confirmed"), 4);
  const Fields& f = part.Fields;
  ASSERT_EQ(f.DKhz.size(), 4u);
  // Traced by spot: 14025 - 14024.9, 7025 - 7025.2, 7030 - 7030.3, and again 14025 - 14024.9.
  // W1AA's one report serves both 20m spots, being 10 s after the first and 170 s before the last,
  // which is also where the 170 in DT comes from.
  const double dkhz[] = {0.1, -0.2, -0.3, 0.1};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(f.DKhz[i], dkhz[i], 1e-9) << i;
  EXPECT_EQ(f.DT, (std::vector<double>{-10, -5, -20, 170}));
  // The 40m spots carry no speed: nothing of W2BB's 30 WPM may stay behind.
  EXPECT_EQ(f.DWPM, (std::vector<double>{1, -4}));
  // A lag needs more than one report near the spot, and here no spot has two.
  EXPECT_TRUE(f.Lag.empty());
  EXPECT_EQ(part.CallSet, (BandCalls{{"20m", "K9XX"}, {"40m", "K8YY"}, {"40m", "K9XX"}}));
  EXPECT_EQ(part.HeardCalls, part.CallSet);
}

// Only that the work ends and loses no spot is checked; there is no time limit here. Up to about
// 6000 of the 18000 other spots fall within 600 s of one node spot, and all of them lie within 1
// kHz of it, so work that grows with the square of that number would show as a very slow test.
TEST(Score, PileUpCompletes) {
  // Hundreds of calls within 1 kHz for an hour, the node's spots all unheard.
  Day day;
  for (int minute = 0; minute < 60; ++minute) {
    for (int c = 0; c < 300; ++c) {
      char clock[16];
      std::snprintf(clock, sizeof clock, "12:%02d:%02d", minute, c % 60);
      // Both the skimmer and the frequency follow from c, so a given call comes from the same
      // skimmer on the same frequency in all 60 minutes. Repeats thus never add a second skimmer
      // to a call.
      day.Add({"S" + std::to_string(c % 25) + "X", 14025.0 + (c % 100) * 0.01,
               "K" + std::to_string(c) + "PU", clock});
    }
    char clock[16];
    std::snprintf(clock, sizeof clock, "12:%02d:30", minute);
    // The minute is part of the call, so the node's 60 calls all differ and none can be a re-spot.
    day.Add({kNode, 14025.5, "N" + std::to_string(minute) + "ODE", clock});
  }
  Part part = score(day);
  EXPECT_EQ(part.Spots, 60);
  EXPECT_EQ(part.Rows.size(), 60u);
  EXPECT_EQ(part.Classes.Total(), 60);
}

}  // namespace
}  // namespace kdv::quality
