/*
 * Checks how spot rows become the report's tables: rows are grouped, the groups sorted, and at
 * most 60 of them printed, with a closing line that counts the rest. Small builders make rows and
 * beacons with only the fields a case needs, and the expected Markdown is mostly written out in
 * full, so a change of wording, rounding or column fails here. The junk tests go through
 * junkGroups first and hand its groups to junkText, whose last column comes from decoderText. That
 * in turn needs a line near in time and frequency that holds the whole call, the rule the hasWord
 * cases spell out. The class, image and beacon tables are built straight from their own lists.
 */
#include "quality/texts/junk_text.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.h"
#include "quality/class_names.h"
#include "quality/runs/log_compare.h"
#include "quality/texts/text_forms.h"

namespace kdv::quality {
namespace {

// The class follows from the gate name: Reads makes a bust, and every other name, the empty one
// included, makes an unproven row. Junk is set from the parsed gate instead of being passed in, so
// the two can't disagree in a test row.
Row junkRow(std::string t, std::string band, double khz, std::string call, std::string gate,
            std::string why, int64_t real_skimmers = 0) {
  Row row;
  row.T = std::move(t);
  row.Band = std::move(band);
  row.Khz = khz;
  row.Call = std::move(call);
  row.Class = gate == "Reads" ? SpotClass::kBust : SpotClass::kUnproven;
  row.Why = std::move(why);
  row.Gate = GateNamed(gate);
  row.Junk = row.Gate != Gate::kNone;
  row.RealSkimmers = real_skimmers;
  return row;
}

// The empty gate name leaves the row unproven and without a failed check, which is what junkGroups
// collects when its flag is false. Tests that need another class overwrite it afterwards.
Row uniqueRow(std::string t, std::string band, double khz, std::string call, std::string why) {
  return junkRow(std::move(t), std::move(band), khz, std::move(call), "", std::move(why));
}

// "Call n" of each group, in order.
std::vector<std::string> summary(const std::vector<junkGroup>& groups) {
  // The gate isn't part of this short form, so two groups of one call under different gates read
  // as two equal entries.
  std::vector<std::string> out;
  for (const junkGroup& g : groups) out.push_back(g.row->Call + " " + std::to_string(g.n));
  return out;
}

TEST(JunkGroupsTest, GroupsAndOrder) {
  struct Case {
    std::string name;
    std::vector<Row> rows;
    bool junk;
    std::vector<std::string> want;
  };
  // The cases fix the sort keys one after another: gate rank, then skimmers of the similar call
  // (more first), then group size (bigger first), then first time (earlier first). So CQ1 with
  // three spots still comes after R3 with one, because Reads ranks before CQ only, and BIG with
  // two spots comes before EARLY although it starts two hours later.
  const Case cases[] = {
      {"three rows of one call, band and gate make one group",
       {junkRow("2026-10-19 14:03:27Z", "20m", 14025, "K1ABC", "Re-spot", "a"),
        junkRow("2026-10-19 14:05:00Z", "20m", 14025.2, "K1ABC", "Re-spot", "b"),
        junkRow("2026-10-19 14:07:00Z", "20m", 14025.1, "K1ABC", "Re-spot", "c")},
       true,
       {"K1ABC 3"}},
      {"two gates of one call give two groups, by gate rank",
       {junkRow("2026-10-19 14:03:27Z", "20m", 14025, "K1ABC", "Re-spot", "a"),
        junkRow("2026-10-19 14:04:00Z", "20m", 14025, "K1ABC", "Strongest", "b")},
       true,
       {"K1ABC 1", "K1ABC 1"}},
      {"every Reads group before every CQ only group; more skimmers of the similar call first",
       {junkRow("2026-10-19 10:00:00Z", "20m", 14001, "CQ1", "CQ only", "x"),
        junkRow("2026-10-19 10:00:01Z", "20m", 14001, "CQ1", "CQ only", "x"),
        junkRow("2026-10-19 10:00:02Z", "20m", 14001, "CQ1", "CQ only", "x"),
        junkRow("2026-10-19 11:00:00Z", "20m", 14002, "R3", "Reads", "x", 3),
        junkRow("2026-10-19 12:00:00Z", "20m", 14003, "R9", "Reads", "x", 9)},
       true,
       {"R9 1", "R3 1", "CQ1 3"}},
      {"equal rank and skimmers: bigger group, then earlier first",
       {junkRow("2026-10-19 12:00:00Z", "40m", 7001, "LATE", "Re-spot", "x"),
        junkRow("2026-10-19 11:00:00Z", "40m", 7002, "EARLY", "Re-spot", "x"),
        junkRow("2026-10-19 13:00:00Z", "40m", 7003, "BIG", "Re-spot", "x"),
        junkRow("2026-10-19 13:01:00Z", "40m", 7003, "BIG", "Re-spot", "x")},
       true,
       {"BIG 2", "EARLY 1", "LATE 1"}},
      {"unique groups take only unproven rows without a gate",
       [] {
         // Having no gate isn't enough to be unique: NC has none, but its class is not checked, so
         // it is left out. J is left out for its gate, and the two U rows remain as one group of
         // 2.
         Row unchecked = uniqueRow("2026-10-19 10:00:00Z", "20m", 14001, "NC", "capped");
         unchecked.Class = SpotClass::kNotChecked;
         return std::vector<Row>{unchecked,
                                 junkRow("2026-10-19 10:01:00Z", "20m", 14001, "J", "Re-spot", "x"),
                                 uniqueRow("2026-10-19 10:02:00Z", "20m", 14001, "U", "x"),
                                 uniqueRow("2026-10-19 10:03:00Z", "20m", 14001, "U", "x")};
       }(),
       false,
       {"U 2"}},
      {"no rows, no groups", {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(junkGroups(c.rows, c.junk)), c.want);
  }
}

TEST(JunkGroupsTest, KeptRowIsTheFirst) {
  const std::vector<Row> rows = {
      junkRow("2026-10-19 14:03:27Z", "20m", 14025, "K1ABC", "Re-spot", "first"),
      junkRow("2026-10-19 14:05:00Z", "20m", 14026, "K1ABC", "Re-spot", "second")};
  const std::vector<junkGroup> groups = junkGroups(rows, true);
  ASSERT_EQ(groups.size(), 1u);
  // The addresses are compared because a group points into the caller's vector and holds no copy
  // of the row. The rows must therefore outlive the groups, and the vector must not grow or be
  // reordered while they are in use.
  EXPECT_EQ(groups[0].row, &rows[0]);
}

TEST(JunkTextTest, Bodies) {
  // The two K1VU rows differ in the first decimal once rounded, 14025.0 against 14025.1, so the
  // table shows which row the frequency comes from. Likewise 7010.96 has to round up to 7011.0.
  const std::vector<Row> rows = {
      junkRow("2026-10-19 14:03:27Z", "20m", 14025.04, "K1VU", "Reads",
              "K1VUT (5 skimmers): Truncated, final T dropped", 5),
      junkRow("2026-10-19 14:04:00Z", "20m", 14025.06, "K1VU", "Reads", "again", 5),
      junkRow("2026-10-19 15:00:00Z", "40m", 7010.96, "W1AW", "Re-spot",
              "spotted at 14:58:00Z on 7011.0 kHz"),
      uniqueRow("2026-10-19 16:00:00Z", "15m", 21030, "DL1XX",
                "not heard by any other skimmer that day"),
  };
  // The K1VU pair gives one line with a count of 2, and time, frequency and evidence all come from
  // its first row: the second row's "again" appears nowhere. DL1XX failed no check and is absent.
  EXPECT_EQ(junkText(junkGroups(rows, true), {}, true),
            "Unique spots that failed a check, with the evidence. A lead, not proof: confirm with "
            "the decoder text, a recording or a listen on the air.\n"
            "\n"
            "| First | Band | kHz | Call | Spots | Issue | Evidence |\n"
            "| --- | --- | --- | --- | --- | --- | --- |\n"
            "| 2026-10-19 14:03:27Z | 20m | 14025.0 | K1VU | 2 | busted call | K1VUT (5 skimmers): "
            "Truncated, final T dropped |\n"
            "| 2026-10-19 15:00:00Z | 40m | 7011.0 | W1AW | 1 | re-spot | spotted at 14:58:00Z on "
            "7011.0 kHz |");
  // The same rows with the flag turned round: only DL1XX is left, and the Issue and Evidence
  // columns give way to a single one for what came closest to failing. Both calls must get the
  // same flag, once for the grouping and once for the wording.
  EXPECT_EQ(junkText(junkGroups(rows, false), {}, false),
            "Unique spots that passed every check. Closest to failing: what other skimmers spotted "
            "within 1 kHz and 10 minutes.\n"
            "\n"
            "| First | Band | kHz | Call | Spots | Closest to failing |\n"
            "| --- | --- | --- | --- | --- | --- |\n"
            "| 2026-10-19 16:00:00Z | 15m | 21030.0 | DL1XX | 1 | not heard by any other skimmer "
            "that day |");
}

TEST(JunkTextTest, CutAtSixtyGroupsNotRows) {
  std::vector<Row> rows;
  for (int i = 0; i < 61; ++i) {
    // All 61 groups tie on gate, skimmers, size and first time, so the one past the cut is K60A,
    // built last and with the highest frequency.
    const std::string call = "K" + std::to_string(i) + "A";
    // Two rows per group: the cut counts groups, never the rows they hold.
    rows.push_back(junkRow("2026-10-19 10:00:00Z", "20m", 14000 + i, call, "Re-spot", "x"));
    rows.push_back(junkRow("2026-10-19 10:05:00Z", "20m", 14000 + i, call, "Re-spot", "x"));
  }
  const std::string text = junkText(junkGroups(rows, true), {}, true);
  EXPECT_NE(text.find("| K59A | 2 |"), std::string::npos);
  EXPECT_EQ(text.find("| K60A |"), std::string::npos);
  const std::string tail = "| re-spot | x |\n\n1 more in the JSON report.";
  // Comparing the end of the text, not just searching it, also proves that nothing follows the
  // line about the remainder.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // The loop made 122 rows, so this drops exactly the two of K60A and leaves the table full but
  // not cut.
  rows.resize(120);  // 60 groups: no line about more
  EXPECT_EQ(junkText(junkGroups(rows, true), {}, true).find("more in the JSON report"),
            std::string::npos);
}

TEST(JunkTextTest, DecoderColumnOnlyWithDecoderLines) {
  const std::vector<Row> rows = {
      uniqueRow("2026-10-19 16:00:00Z", "20m", 14030, "DL1XX", "nothing"),
      uniqueRow("2026-10-19 17:00:00Z", "20m", 14040, "G4ZZZ", "nothing"),
  };
  // This line is 30 s and 0.1 kHz from the DL1XX row and names its call, so it fills that cell,
  // without its outer spaces. It is about an hour and 9.9 kHz from the G4ZZZ row, whose cell stays
  // empty though the column is there.
  const std::vector<DecoderLine> lines = {
      {FromCivil(2026, 10, 19, 16, 0, 30), 14030.1, "  CQ DL1XX DL1XX TEST  "}};
  EXPECT_EQ(junkText(junkGroups(rows, false), lines, false),
            "Unique spots that passed every check. Closest to failing: what other skimmers spotted "
            "within 1 kHz and 10 minutes.\n"
            "\n"
            "| First | Band | kHz | Call | Spots | Closest to failing | Decoder text |\n"
            "| --- | --- | --- | --- | --- | --- | --- |\n"
            "| 2026-10-19 16:00:00Z | 20m | 14030.0 | DL1XX | 1 | nothing | CQ DL1XX DL1XX TEST |\n"
            "| 2026-10-19 17:00:00Z | 20m | 14040.0 | G4ZZZ | 1 | nothing |  |");
  // Even with no groups the column appears: it depends on whether decoder lines were passed, not
  // on whether one of them matched.
  const std::string junk = junkText({}, lines, true);
  EXPECT_NE(junk.find("| Issue | Evidence | Decoder text |\n| --- | --- | --- | --- | --- | --- | "
                      "--- | --- |"),
            std::string::npos);
}

TEST(DecoderTextTest, PicksTheNearestMatchingLine) {
  const Time at = FromCivil(2026, 10, 19, 16, 0, 0);
  // Each case below sets its lines against this one row, at 16:00:00 on 14030 kHz, and most change
  // a single thing: time, frequency or text.
  const Row row = uniqueRow("2026-10-19 16:00:00Z", "20m", 14030, "K1AB", "x");
  struct Case {
    std::string name;
    std::vector<DecoderLine> lines;
    std::string want;
  };
  // With "K1AB " in front this makes 80 characters. The cut keeps 70, so 65 of these remain, and
  // the three dots are added on top of the 70.
  const std::string seventy_five(75, 'x');
  // Both limits are inclusive: 120 s and 0.5 kHz still match, 121 s and 0.6 kHz don't. Of two
  // lines equally far away, 10 s before and 10 s after, the one before is taken, which is also
  // listed first. In the markup case a pipe becomes a slash, since it would otherwise end the
  // table cell, and a backtick becomes an apostrophe; the other marks are escaped and stay
  // readable.
  const Case cases[] = {
      {"120 s away counts", {{at + std::chrono::seconds(120), 14030, "K1AB"}}, "K1AB"},
      {"121 s away does not", {{at + std::chrono::seconds(121), 14030, "K1AB"}}, ""},
      {"121 s before does not", {{at - std::chrono::seconds(121), 14030, "K1AB"}}, ""},
      {"0.5 kHz off counts", {{at, 14030.5, "K1AB"}}, "K1AB"},
      {"0.6 kHz off does not", {{at, 14030.6, "K1AB"}}, ""},
      {"the call inside a longer call does not", {{at, 14030, "CQ K1ABC"}}, ""},
      {"the nearest in time wins",
       {{at + std::chrono::seconds(60), 14030, "far K1AB"},
        {at - std::chrono::seconds(10), 14030, "near K1AB"},
        {at + std::chrono::seconds(10), 14030, "equal, later K1AB"}},
       "near K1AB"},
      {"lower case reads as upper case", {{at, 14030, "cq k1ab"}}, "cq k1ab"},
      {"cut to 70 characters before trimming",
       {{at, 14030, "K1AB " + seventy_five}},
       "K1AB " + std::string(65, 'x') + "..."},
      {"markup made safe", {{at, 14030, "K1AB|a`b*c_d<e>"}}, "K1AB/a'b\\*c\\_d&lt;e&gt;"},
      {"no lines", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoderText(c.lines, row), c.want);
  }
  // Characters are counted, not bytes.
  std::string wide = "K1AB ";
  // In UTF-8 this letter takes two bytes, so the text has 75 characters but 145 bytes. A cut at 70
  // bytes would leave 65 bytes after the call and its space, and so split the 33rd letter in half.
  for (int i = 0; i < 70; ++i) wide += "é";
  std::string want = "K1AB ";
  for (int i = 0; i < 65; ++i) want += "é";
  const std::vector<DecoderLine> unicode = {{at, 14030, wide}};
  EXPECT_EQ(decoderText(unicode, row), want + "...");
}

TEST(DecoderTextTest, RowTimeThatDoesNotReadGivesNothing) {
  const std::vector<DecoderLine> lines = {{FromCivil(2026, 10, 19, 16, 0, 0), 14030, "K1AB"}};
  // The times fail in different ways: no Z, a T in place of the space, month 13, nothing at all,
  // and no seconds. A row time that can't be read must give an empty cell, not a match against
  // some default time.
  for (const std::string t : {"2026-10-19 16:00:00", "2026-10-19T16:00:00Z", "2026-13-19 16:00:00Z",
                              "", "2026-10-19 16:00Z"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(decoderText(lines, uniqueRow(t, "20m", 14030, "K1AB", "x")), "");
  }
  // The same line and call match once the time can be read, so the empty results above come from
  // the time alone.
  EXPECT_EQ(decoderText(lines, uniqueRow("2026-10-19 16:00:00Z", "20m", 14030, "K1AB", "x")),
            "K1AB");
}

TEST(HasWordTest, WholeCallsOnly) {
  struct Case {
    std::string text, word;
    bool want;
  };
  // Letters, digits and the slash all continue a call, so K1AB/P and DL/K1AB are other calls,
  // while a space, an equals sign or the end of the text closes one. A failed hit must not end the
  // search: in "K1ABC K1AB" the first hit is inside a longer call and the second one counts. Lower
  // case in the text matches too.
  const Case cases[] = {
      {"CQ K1AB TEST", "K1AB", true}, {"K1AB", "K1AB", true},   {"cq k1ab", "K1AB", true},
      {"K1ABC", "K1AB", false},       {"XK1AB", "K1AB", false}, {"K1AB/P", "K1AB", false},
      {"DL/K1AB", "K1AB", false},     {"K1AB2", "K1AB", false}, {"=K1AB=", "K1AB", true},
      {"K1ABC K1AB", "K1AB", true},   {"", "K1AB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hasWord(c.text, c.word), c.want);
  }
}

TEST(ClassListTest, SectionsOfTheReducedCheck) {
  // These rows keep an empty gate and have their class overwritten, because classList picks rows
  // by class. The likely real call is set by hand, as junkRow has no parameter for it.
  const auto bust = [](std::string t, std::string call, std::string real) {
    Row row = junkRow(std::move(t), "20m", 14020, std::move(call), "", "why");
    row.Class = SpotClass::kBust;
    row.Real = std::move(real);
    return row;
  };
  struct Case {
    std::string name;
    std::vector<Row> rows;
    std::optional<report::Section> want;
  };
  // The title counts spots, the table has a line per group: 7 spots make three lines. Size sorts
  // first, so W1X with one spot comes last although it is the earliest; K1AB and N2Y both have
  // three, and the earlier K1AB leads. For the real call, K1AB's A, B, B gives B, while N2Y's A, B
  // and empty value tie at one each and give A.
  const Case cases[] = {
      {"no row of the class, no section",
       {uniqueRow("2026-10-19 10:00:00Z", "20m", 14020, "K1AB", "why")},
       std::nullopt},
      {"one spot: singular title",
       {bust("2026-10-19 10:00:00Z", "K1AB", "K1ABC")},
       report::Section{"Busts (1 spot)",
                       "| First | Band | kHz | Call | Spots | Likely real call | Why |\n"
                       "| --- | --- | --- | --- | --- | --- | --- |\n"
                       "| 2026-10-19 10:00:00Z | 20m | 14020.0 | K1AB | 1 | K1ABC | why |"}},
      {"the most common real call; bigger groups first",
       {bust("2026-10-19 09:00:00Z", "W1X", "A"), bust("2026-10-19 10:00:00Z", "K1AB", "A"),
        bust("2026-10-19 10:01:00Z", "K1AB", "B"), bust("2026-10-19 10:02:00Z", "K1AB", "B"),
        bust("2026-10-19 11:00:00Z", "N2Y", "A"), bust("2026-10-19 11:01:00Z", "N2Y", "B"),
        bust("2026-10-19 11:02:00Z", "N2Y", "")},
       report::Section{"Busts (7 spots)",
                       "| First | Band | kHz | Call | Spots | Likely real call | Why |\n"
                       "| --- | --- | --- | --- | --- | --- | --- |\n"
                       "| 2026-10-19 10:00:00Z | 20m | 14020.0 | K1AB | 3 | B | why |\n"
                       "| 2026-10-19 11:00:00Z | 20m | 14020.0 | N2Y | 3 | A | why |\n"
                       "| 2026-10-19 09:00:00Z | 20m | 14020.0 | W1X | 1 | A | why |"}},
      {"no real call: empty cell",
       {bust("2026-10-19 10:00:00Z", "K1AB", ""), bust("2026-10-19 10:00:00Z", "K1AB", "")},
       report::Section{"Busts (2 spots)",
                       "| First | Band | kHz | Call | Spots | Likely real call | Why |\n"
                       "| --- | --- | --- | --- | --- | --- | --- |\n"
                       "| 2026-10-19 10:00:00Z | 20m | 14020.0 | K1AB | 2 |  | why |"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<report::Section> got = classList(c.rows, SpotClass::kBust, "Busts");
    // A mismatch ends the test here, so inside the if both optionals are known to hold a section.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->Title, c.want->Title);
      EXPECT_EQ(got->Body, c.want->Body);
    }
  }
}

TEST(ClassListTest, TitleCountsEveryGroupTableShowsSixty) {
  std::vector<Row> rows;
  for (int i = 0; i < 61; ++i) {
    Row row = uniqueRow("2026-10-19 10:00:00Z", "20m", 14000 + i, "C" + std::to_string(i), "w");
    row.Class = SpotClass::kNotChecked;
    rows.push_back(row);
    if (i == 60) rows.push_back(row);  // the last group holds two spots and sorts first
  }
  const std::optional<report::Section> got = classList(rows, SpotClass::kNotChecked, "Not checked");
  ASSERT_TRUE(got);
  // 60 groups of one spot and one of two make 62 spots in 61 groups. The table takes C60 first,
  // then C0 to C58, so C59 is the group left for the line about the rest.
  EXPECT_EQ(got->Title, "Not checked (62 spots)");
  EXPECT_NE(got->Body.find("| C60 | 2 |"), std::string::npos);
  EXPECT_EQ(got->Body.find("| C59 |"), std::string::npos);
  EXPECT_TRUE(got->Body.ends_with("| w |\n\n1 more in the JSON report."));
}

TEST(ImageSectionTest, WithAndWithoutImages) {
  // Both endings share this list and differ only in their last sentence: with the flag false each
  // image counts as Potential Junk, with it true the images are reported but not judged.
  const std::string offsets = "48 kHz (±1.5), 96 kHz (±1.5), 192 kHz (±1.5), 20 kHz (±2)";
  const std::string closing_full =
      "Two spots of the same call on a band within 60 s, one heard by other skimmers and one not, "
      "offset by " +
      offsets +
      ": the unheard one is likely an image or spur. Each counts as "
      "Potential Junk (image or spur).";
  const std::string closing_reduced =
      "Two spots of the same call on a band within 60 s, one heard by other skimmers and one not, "
      "offset by " +
      offsets + ": the unheard one is likely an image or spur. Reported, not judged.";

  report::Section none = imageSection({}, false);
  EXPECT_EQ(none.Title, "Image or spur spots (0)");
  EXPECT_EQ(none.Body, "None found.\n\n" + closing_full);
  EXPECT_EQ(imageSection({}, true).Body, "None found.\n\n" + closing_reduced);

  // The offset is the unheard frequency minus the heard one, 14073.5 - 14025.0 = +48.5 and 7000.0
  // - 7020.3 = -20.3, and it is printed with its sign either way. Both sizes fit the list above:
  // 48.5 is within 1.5 of 48, and 20.3 within 2 of 20.
  std::vector<Image> images(2);
  images[0] = {"2026-10-19 10:00:30Z", "20m", "K1AB", 14073.5, 14025.0, 48.5, nullptr};
  images[1] = {"2026-10-19 10:01:00Z", "40m", "W1AW", 7000.0, 7020.3, -20.3, nullptr};
  report::Section two = imageSection(images, false);
  EXPECT_EQ(two.Title, "Image or spur spots (2)");
  EXPECT_EQ(two.Body,
            "| Time | Band | Call | kHz | Heard at | Offset |\n"
            "| --- | --- | --- | --- | --- | --- |\n"
            "| 2026-10-19 10:00:30Z | 20m | K1AB | 14073.5 | 14025.0 | +48.5 kHz |\n"
            "| 2026-10-19 10:01:00Z | 40m | W1AW | 7000.0 | 7020.3 | -20.3 kHz |\n\n" +
                closing_full);

  // The 59 added entries are copies of the first image, so the 60th line, the last one shown, ends
  // in +48.5 kHz. The title still counts all 61.
  images.resize(61, images[0]);
  report::Section many = imageSection(images, true);
  EXPECT_EQ(many.Title, "Image or spur spots (61)");
  EXPECT_TRUE(
      many.Body.ends_with("+48.5 kHz |\n\n1 more in the JSON report.\n\n" + closing_reduced));
}

Beacon beacon(std::string t, std::string band, double khz, std::string call, bool confirmed) {
  return {std::move(t), std::move(band), khz, std::move(call), "NCDXF B", confirmed};
}

TEST(BeaconTextTest, Line) {
  struct Case {
    std::vector<Beacon> beacons;
    std::string want;
  };
  // Beacons are told apart by call alone: 4U1UN on 20m and on 15m is one beacon, so the last case
  // has 3 spots of 2 beacons. The share is confirmed spots over all spots, 1 of 2 being 50.0%, and
  // each noun follows its own count.
  const Case cases[] = {
      {{}, "none."},
      {{beacon("2026-10-19 10:00:00Z", "20m", 14100, "4U1UN", true),
        beacon("2026-10-19 10:03:00Z", "20m", 14100, "4U1UN", false)},
       "2 beacon spots of 1 beacon, 1 (50.0%) confirmed by other skimmers. Not counted in the "
       "score above. Listed below."},
      {{beacon("2026-10-19 10:00:00Z", "20m", 14100, "4U1UN", false)},
       "1 beacon spot of 1 beacon, 0 (0.0%) confirmed by other skimmers. Not counted in the score "
       "above. Listed below."},
      {{beacon("2026-10-19 10:00:00Z", "20m", 14100, "4U1UN", true),
        beacon("2026-10-19 10:00:10Z", "15m", 21150, "4U1UN", true),
        beacon("2026-10-19 10:00:20Z", "20m", 14100, "VE8AT", true)},
       "3 beacon spots of 2 beacons, 3 (100.0%) confirmed by other skimmers. Not counted in the "
       "score above. Listed below."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(beaconLine(c.beacons), c.want);
  }
}

TEST(BeaconTextTest, Body) {
  const std::string closing =
      "\n\nSpots Kestrel types as beacons (NCDXF B, BEACON) are not counted in the score above. A "
      "beacon spot is confirmed when another skimmer spotted the same call as a beacon on the same "
      "band within 1 kHz and 10 minutes.";
  // In the table a line stands for one call on one band, so 4U1UN gets two lines here where
  // beaconLine would count one beacon. Calls go in alphabetical order, not by first spot: VE8AT is
  // heard first but listed last. Within 4U1UN, 20m with two spots comes before 15m with one,
  // though 15m was heard earlier.
  const std::vector<Beacon> beacons = {
      beacon("2026-10-19 10:00:00Z", "20m", 14100, "VE8AT", true),
      beacon("2026-10-19 10:01:00Z", "15m", 21150, "4U1UN", false),
      beacon("2026-10-19 10:02:00Z", "20m", 14100, "4U1UN", true),
      beacon("2026-10-19 10:03:00Z", "20m", 14100, "4U1UN", false),
      beacon("2026-10-19 10:04:00Z", "20m", 14100, "VE8AT", true),
  };
  EXPECT_EQ(beaconText(beacons),
            "| Beacon | Band | Spots | Confirmed | Not confirmed |\n"
            "| --- | --- | --- | --- | --- |\n"
            "| 4U1UN | 20m | 2 | 1 | 1 |\n"
            "| 4U1UN | 15m | 1 | 0 | 1 |\n"
            "| VE8AT | 20m | 2 | 2 | 0 |" +
                closing);
  // With no beacons the header and the closing text remain, unlike imageSection, which writes
  // "None found." in place of its table.
  EXPECT_EQ(
      beaconText({}),
      "| Beacon | Band | Spots | Confirmed | Not confirmed |\n| --- | --- | --- | --- | --- |" +
          closing);
  std::vector<Beacon> many;
  for (int i = 0; i < 61; ++i) {
    // Adding 100 gives every name three digits, so alphabetical and numeric order agree and B160
    // is the one cut.
    many.push_back(
        beacon("2026-10-19 10:00:00Z", "20m", 14000 + i, "B" + std::to_string(100 + i), true));
  }
  const std::string text = beaconText(many);
  EXPECT_NE(text.find("| B159 |"), std::string::npos);
  EXPECT_EQ(text.find("| B160 |"), std::string::npos);
  EXPECT_NE(text.find("| B159 | 20m | 1 | 1 | 0 |\n\n1 more in the JSON report.\n\nSpots"),
            std::string::npos);
}

TEST(GateWordsTest, KindsByGate) {
  struct Case {
    std::string gate;
    size_t rank;
    std::string kind, kinds;
  };
  // The rank is the first sort key of the junk groups, so changing a number here reorders the
  // report. An empty name gives the same rank and words as Reads, so neither can tell a row
  // without a gate from a busted call; that has to be settled before they are used.
  const Case cases[] = {
      {"Reads", 0, "busted call", "busted calls"},
      {"CQ only", 1, "caller spotted as CQ", "callers spotted as CQ"},
      {"Strongest", 2, "image or spur", "images or spurs"},
      {"Re-spot", 3, "re-spot", "re-spots"},
      {"", 0, "busted call", "busted calls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gate);
    EXPECT_EQ(Rank(GateNamed(c.gate)), c.rank);
    EXPECT_EQ(junkKind(GateNamed(c.gate)), c.kind);
    EXPECT_EQ(junkKinds(GateNamed(c.gate)), c.kinds);
  }
}

}  // namespace
}  // namespace kdv::quality
