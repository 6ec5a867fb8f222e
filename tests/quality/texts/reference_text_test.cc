/*
 * Checks the texts that compare this run with a reference spotter, from single number cells up to
 * the whole head-to-head report. The texts nest: facts gives the cells for one side,
 * sideBySideText sets two sides next to each other, unpairedText lists the spots only one side
 * has, and h2hText puts a score table and the unpaired lists into one report. The helpers build a
 * score or an unpaired spot from a few numbers, and the expected percentages follow from those.
 * Several tests leave inputs empty to show which paragraphs then disappear.
 */
#include "quality/texts/reference_text.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.h"

namespace kdv::quality {
namespace {

// The unheard and unique counts are worked out by subtraction, so the two halves always add up to
// the totals: 10, 4, 6, 3 gives 4 spots not heard and 1 unique call. Neither part may be larger
// than its total, or the counts turn negative. Fields not set here keep their defaults.
Summary scored(std::string spotter, int64_t spot_n, int64_t calls, int64_t heard,
               int64_t calls_confirmed) {
  Summary s;
  s.Spotter = std::move(spotter);
  s.SpotN = spot_n;
  s.Calls = calls;
  s.SpotsHeard = heard;
  s.CallsConfirmed = calls_confirmed;
  s.SpotsNotHeard = spot_n - heard;
  s.CallsUnique = calls - calls_confirmed;
  return s;
}

// The struct takes the decoded text before the not-checked flag, the reverse of the parameters
// here. Band and frequency are the same for every spot, and 14025.04 prints as 14025.0.
Unpaired unpaired(std::string t, std::string call, bool others, bool not_checked = false,
                  std::string decoded = "") {
  return {std::move(t), "20m", 14025.04, std::move(call), others, std::move(decoded), not_checked};
}

TEST(FactsTest, SixNumbers) {
  using Six = std::array<std::string, 6>;
  // Spots are divided by all spots and calls by all calls: 6 of 10 is 60.0%, 3 of 4 is 75.0%.
  EXPECT_EQ(facts(scored("K1ABC", 10, 4, 6, 3)),
            (Six{"10", "4", "6 (60.0%)", "3 (75.0%)", "4 (40.0%)", "1 (25.0%)"}));
  // With zero totals each share must read 0.0% and not the result of a division by zero.
  EXPECT_EQ(facts(Summary{}), (Six{"0", "0", "0 (0.0%)", "0 (0.0%)", "0 (0.0%)", "0 (0.0%)"}));
}

TEST(SideBySideTextTest, ScopeAndEnding) {
  const std::string table =
      "| | This run spots | This run calls | K1ABC/5 spots | K1ABC/5 calls |\n"
      "| --- | --- | --- | --- | --- |\n"
      "| **Total emitted** | 10 | 4 | 20 | 5 |\n"
      "| Confirmed | 6 (60.0%) | 3 (75.0%) | 15 (75.0%) | 5 (100.0%) |\n"
      "| Not confirmed | 4 (40.0%) | 1 (25.0%) | 5 (25.0%) | 0 (0.0%) |\n"
      "| Frequency skew | +1.00 ppm | | n/a | |\n"
      "\n"
      "K1ABC/5 scored the same way, on the same ";
  struct Case {
    bool local, match, from_log;
    std::string ending;
  };
  // The match flag changes the ending only when the reference isn't local: the last two cases have
  // opposite values for it and share the same wording. A reference taken from a log adds the
  // closing clause about where its spots came from.
  const Case cases[] = {
      {false, false, false, "hours and bands as this run."},
      {false, true, false, "bands, frequency range and time on each band as this run."},
      {true, true, false, "spans and hours as this run."},
      {true, false, true,
       "spans and hours as this run, from the spots its Aggregator log shows it sent."},
  };
  Summary node = scored("K1ABC-1", 10, 4, 6, 3);
  // Only this run gets a skew, so the reference cell reads n/a. When neither side has one, as in
  // the full head-to-head below, the whole line is left out.
  node.PPMMedian = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    Summary ref = scored("K1ABC/5", 20, 5, 15, 5);
    ref.FromLog = c.from_log;
    EXPECT_EQ(sideBySideText(node, ref, c.local, c.match), table + c.ending);
  }
}

TEST(UnpairedTextTest, CountsAndLists) {
  // One spot for each value of the heard column: Yes, Not checked and No. The unchecked spot stays
  // in the divisor, so one heard of three is 33.3%. The 2 never decoded are all spots not marked
  // "yes", including the last one, whose own cell stays blank.
  const std::vector<Unpaired> ref_only = {
      unpaired("2026-10-19 10:00:00Z", "AA1A", true, false, "yes"),
      unpaired("2026-10-19 10:01:00Z", "BB2B", false, true, "no"),
      unpaired("2026-10-19 10:02:00Z", "CC3C", false, false, ""),
  };
  EXPECT_EQ(unpairedText("K1ABC/5", ref_only, {}, true, "where both were listening"),
            "| | Spots | Heard by other skimmers |\n"
            "| --- | --- | --- |\n"
            "| Only K1ABC/5 (we missed) | 3 | 1 (33.3%), 1 not checked yet |\n"
            "| Only this node (K1ABC/5 missed) | 0 | 0 (0.0%) |\n"
            "\n"
            "A spot is only on one side when the other has no spot of the same call within 1 kHz "
            "and 10 minutes, where both were listening. Heard by other skimmers: a real call the "
            "other side missed; heard by none: a lead for a bust.\n"
            "\n"
            "Of the 3 unique to K1ABC/5, this run decoded 1 without spotting them (the call in its "
            "decoder's text within 0.5 kHz and 2 minutes) and never decoded 2.\n"
            "\n"
            "**Only K1ABC/5 (we missed)**\n"
            "\n"
            "| UTC | Band | kHz | Call | Heard by others | Decoded by this run |\n"
            "| --- | --- | --- | --- | --- | --- |\n"
            "| 2026-10-19 10:00:00Z | 20m | 14025.0 | AA1A | Yes | Yes |\n"
            "| 2026-10-19 10:01:00Z | 20m | 14025.0 | BB2B | Not checked | No |\n"
            "| 2026-10-19 10:02:00Z | 20m | 14025.0 | CC3C | No |  |\n"
            "\n"
            "**Only this node (K1ABC/5 missed)**\n"
            "\n"
            "None.");
}

TEST(UnpairedTextTest, HeardCountsAndCut) {
  std::vector<Unpaired> ten;
  // Spots 0 to 3 are heard and 8 and 9 not checked, giving 4 of 10, or 40.0%, with 2 unchecked.
  // The first five hold four heard and none unchecked, so that side reads 80.0% without the extra
  // note.
  for (int i = 0; i < 10; ++i) ten.push_back(unpaired("2026-10-19 10:00:00Z", "X", i < 4, i >= 8));
  std::vector<Unpaired> none_unchecked(ten.begin(), ten.begin() + 5);
  const std::string text = unpairedText("REF", ten, none_unchecked, false, "on days both spotted");
  EXPECT_NE(text.find("| Only REF (we missed) | 10 | 4 (40.0%), 2 not checked yet |\n"
                      "| Only this node (REF missed) | 5 | 4 (80.0%) |\n"),
            std::string::npos);
  EXPECT_NE(text.find("within 1 kHz and 10 minutes, on days both spotted. Heard"),
            std::string::npos);
  // Without decoder data both the sentence about decoded spots and the extra column have to go, as
  // an empty column would look like a finding.
  EXPECT_EQ(text.find("Of the"), std::string::npos);
  EXPECT_EQ(text.find("Decoded by this run"), std::string::npos);
  EXPECT_TRUE(
      text.ends_with("**Only this node (REF missed)**\n\n"
                     "| UTC | Band | kHz | Call | Heard by others |\n"
                     "| --- | --- | --- | --- | --- |\n"
                     "| 2026-10-19 10:00:00Z | 20m | 14025.0 | X | Yes |\n"
                     "| 2026-10-19 10:00:00Z | 20m | 14025.0 | X | Yes |\n"
                     "| 2026-10-19 10:00:00Z | 20m | 14025.0 | X | Yes |\n"
                     "| 2026-10-19 10:00:00Z | 20m | 14025.0 | X | Yes |\n"
                     "| 2026-10-19 10:00:00Z | 20m | 14025.0 | X | No |"));

  std::vector<Unpaired> many;
  // C0 to C59 fill the 60 lines in the order given, and the line about the rest comes before the
  // other side's heading, so it is clear which list was cut.
  for (int i = 0; i < 61; ++i)
    many.push_back(unpaired("2026-10-19 10:00:00Z", "C" + std::to_string(i), false));
  const std::string cut = unpairedText("REF", many, {}, false, "x");
  EXPECT_NE(cut.find("| C59 | No |\n\n1 more in the JSON report.\n\n**Only this node"),
            std::string::npos);
  EXPECT_EQ(cut.find("| C60 |"), std::string::npos);
}

// It ends in a blank line, so a test can append the next paragraph directly.
constexpr std::string_view kIntro =
    "This run against the spots REF's Aggregator log shows it sent, only where both were "
    "listening: the run inside its spans and outside its outages, and REF's log not silent for "
    "over 400 s, decoding on the band within 30 minutes, and inside the range it decoded there "
    "within 30 minutes of the spot.\n\n";

TEST(H2HTextTest, NoBandDecoded) {
  HeadToHead h;
  // The report stops after one sentence when no band was compared, even though a spot count and an
  // unpaired spot are there to show. Only the left-out periods, added below, may follow.
  h.NodeSpots = 5;
  h.RefOnly = {unpaired("2026-10-19 10:00:00Z", "X", false)};
  EXPECT_EQ(
      h2hText("REF", h),
      std::string(kIntro) + "REF never decoded inside the run's spans while both were listening.");
  // The second period runs past midnight: the date is printed for its start only, so 00:05Z there
  // belongs to the next day.
  h.Left = {{"REF's log silent", FromCivil(2026, 10, 19, 10, 0), FromCivil(2026, 10, 19, 10, 29)},
            {"run outage", FromCivil(2026, 10, 19, 23, 50), FromCivil(2026, 10, 20, 0, 5)}};
  EXPECT_EQ(h2hText("REF", h),
            std::string(kIntro) +
                "REF never decoded inside the run's spans while both were listening.\n"
                "\n"
                "Left out, while the run was listening:\n"
                "\n"
                "- REF's log silent, 10-19 10:00 to 10:29Z\n"
                "- run outage, 10-19 23:50 to 00:05Z");
}

TEST(H2HTextTest, FullComparison) {
  HeadToHead h;
  // Frequencies are rounded to one decimal, so 14069.96 shows as 14070.0. The 0.25 hours lie
  // exactly between two decimals and print as 0.2, the even one. The last field is the same time
  // in minutes and isn't printed.
  h.Bands = {{"20m", 14000.04, 14069.96, 1.5, 90}, {"40m", 7001, 7039, 0.25, 15}};
  h.NodeSpots = 10;
  h.RefSpots = 20;
  h.RefOnly = {unpaired("2026-10-19 10:00:00Z", "AA1A", true, false, "no")};
  h.NodeOnly = {unpaired("2026-10-19 10:01:00Z", "BB2B", false)};
  // The three outcomes below add up to these 3 shared calls. A negative lead means the reference
  // was first, and -12.4 s is printed as -12 s.
  h.Shared = 3;
  h.NodeFirst = 1;
  h.RefFirst = 1;
  h.Tie = 1;
  h.LeadS = -12.4;
  h.Decodes = true;
  h.Lookup = true;
  h.Node = std::make_shared<Summary>(scored("K1ABC-1", 10, 4, 6, 3));
  h.Ref = std::make_shared<Summary>(scored("REF", 20, 5, 15, 5));
  h.NotJudged = 2;
  // The middle part comes from unpairedText itself, whose wording the tests above pin, so this
  // test fixes where it goes and which arguments it gets.
  EXPECT_EQ(h2hText("REF", h),
            std::string(kIntro) +
                "| Band | Range decoded | Hours compared |\n"
                "| --- | --- | --- |\n"
                "| 20m | 14000.0 to 14070.0 kHz | 1.5 |\n"
                "| 40m | 7001.0 to 7039.0 kHz | 0.2 |\n"
                "\n"
                "Compared: 10 spots from this run, 20 from REF.\n"
                "\n"
                "| | This run spots | This run calls | REF spots | REF calls |\n"
                "| --- | --- | --- | --- | --- |\n"
                "| **Total emitted** | 10 | 4 | 20 | 5 |\n"
                "| Confirmed | 6 (60.0%) | 3 (75.0%) | 15 (75.0%) | 5 (100.0%) |\n"
                "| Not confirmed | 4 (40.0%) | 1 (25.0%) | 5 (25.0%) | 0 (0.0%) |\n"
                "\n"
                "Both sides scored the same way on the compared spots, against every other "
                "station's spots. Not scored yet, as Kestrel's data doesn't cover their whole "
                "window (±10 min): 2 of the compared spots; they're still paired below.\n"
                "\n" +
                unpairedText("REF", h.RefOnly, h.NodeOnly, true, "where both were listening") +
                "\n"
                "\n"
                "Heard by others comes from the Kestrel spot lookup here (at most 100 spots per "
                "call, newest first): a No for an older spot of a busy call can be the cap.\n"
                "\n"
                "First spot on the 3 calls both spotted (per band): this run first 1, REF first 1, "
                "tie 1; median lead -12 s (+ is this run first).");
}

TEST(H2HTextTest, UnscoredSidesStillListTheSpots) {
  HeadToHead h;
  h.Bands = {{"20m", 14000, 14070, 2, 120}};
  // The score table and its note need both sides, so one missing pointer removes them. The lookup
  // flag and the shared count are left at their defaults, which removes those paragraphs too,
  // while the band table, the Compared line and the lists stay.
  h.Node = std::make_shared<Summary>(scored("K1ABC-1", 10, 4, 6, 3));  // Ref absent
  const std::string text = h2hText("REF", h);
  EXPECT_EQ(text.find("This run spots"), std::string::npos);
  EXPECT_EQ(text.find("Both sides scored"), std::string::npos);
  EXPECT_EQ(text.find("Heard by others comes from"), std::string::npos);
  EXPECT_EQ(text.find("First spot on"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\nCompared: 0 spots from this run, 0 from REF.\n\n" +
                             unpairedText("REF", {}, {}, false, "where both were listening")));
}

}  // namespace
}  // namespace kdv::quality
