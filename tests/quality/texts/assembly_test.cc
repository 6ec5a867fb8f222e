// The report assembly on small summaries: headline, figures, lines and their
// jumps, which sections appear and in what order, and the stored data.
#include "quality/texts/assembly.h"

#include "quality/class_names.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kdv::quality {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds one listed spot from the names of its class and gate. The call is made from the gate's
// length and the class's first letter: "bust" with "Reads" gives G4AAA5b, and "unproven" with no
// gate gives G4AAA0u. Two rows with the same class and gate therefore share a call.
Row row(std::string cls, std::string gate = "") {
  Row r;
  r.T = "2026-03-03 10:00:00Z";
  r.Band = "20m";
  r.Khz = 14025;
  r.Call = "G4AAA" + std::to_string(gate.size()) + cls.substr(0, 1);
  r.Class = ClassNamed(cls);
  r.Gate = GateNamed(gate);
  // Junk follows from the gate alone and not from the class, the same rule that the day test
  // checks on scored rows.
  r.Junk = r.Gate != Gate::kNone;
  r.Why = "why";
  return r;
}

// A node of `n` spots judged, `heard` of them confirmed, and `rows` listed.
Summary node(std::string spotter, int64_t n, int64_t heard, std::vector<Row> rows) {
  Summary s;
  s.Spotter = std::move(spotter);
  s.Spots = n;
  s.SpotN = n;
  s.SpotsHeard = heard;
  s.SpotsNotHeard = n - heard;
  // The guard avoids a division by zero: a node with no spots gets 0%. Otherwise 6 heard of 10
  // gives 60.0.
  s.SpotsHeardPct = n == 0 ? 0 : 100.0 * static_cast<double>(heard) / static_cast<double>(n);
  // Counts one call per spot, so spot and call shares are equal unless a test overwrites these
  // three, as ReducedCheck does.
  s.Calls = n;
  s.CallsConfirmed = heard;
  s.CallsUnique = n - heard;
  s.Bands = {"20m"};
  s.Rows = std::move(rows);
  // Must read s.Rows, because `rows` has been moved from. It counts by class and ignores the gate:
  // an unproven row that failed the Re-spot gate still adds to SpotUnproven.
  for (const Row& r : s.Rows) {
    if (r.Class == SpotClass::kBust) ++s.SpotJunk;
    if (r.Class == SpotClass::kUnproven) ++s.SpotUnproven;
  }
  return s;
}

// The day is derived from the start of the span, and the last member, the list of gaps, is left
// empty. A case that needs gaps writes the Coverage out in full.
Coverage day(Time from, Time to, std::string source) {
  return {DayOf(from), from, to, std::move(source), {}};
}

std::vector<std::string> titles(const report::Report& r) {
  std::vector<std::string> out;
  for (const auto& s : r.Sections) out.push_back(s.Title);
  return out;
}

// Returns the first line with this label, or null when there is none. The pointer leads into the
// report, so it holds only while the report lives and its lines are not changed.
const report::Line* line(const report::Report& r, std::string_view label) {
  for (const auto& l : r.Lines) {
    if (l.Label == label) return &l;
  }
  return nullptr;
}

// A missing section gives a text that names it, so a failed match tells which section was absent
// instead of showing an empty body.
std::string body(const report::Report& r, std::string_view title) {
  for (const auto& s : r.Sections) {
    if (s.Title == title) return s.Body;
  }
  return "(no section " + std::string(title) + ")";
}

const Time kDay = FromCivil(2026, 3, 3);

// A full check of one whole day with a grid and no peers; the tests change single members from
// there. Node keeps the address of `s`, so the summary must outlive the input and the call to
// Assemble.
ReportInput input(const Summary& s) {
  ReportInput in;
  in.Node = &s;
  in.Window = "2026-03-03";
  in.Spotter = s.Spotter;
  in.Grid = "FN42AA";
  in.Coverage = {day(kDay, kDay + std::chrono::hours(24), "archive")};
  return in;
}

// With every spot confirmed, the Potential Junk and Unique to Node sections drop out, while the
// image section stays with a count of 0.
TEST(Assembly, BareFullCheck) {
  const Summary s = node("K1ABC", 10, 10, {});
  report::Report r = report::New("Spot quality", "K1ABC", "20260304T000000Z");
  const Summary stored = Assemble(r, input(s));
  EXPECT_EQ(r.Headline, "10 spots: 100.0% confirmed, 0.0% Unique to Node, 0.0% Potential Junk");
  EXPECT_EQ(r.Verdict, r.Headline);
  EXPECT_EQ(r.Reason, "");
  EXPECT_THAT(titles(r), ElementsAre("Summary", "Node identity", "Image or spur spots (0)",
                                     "Spot fields (heard spots)", "Data used", "Limits"));
  // An ASSERT, so that a report with too few lines stops here before the lines are looked up and
  // read.
  ASSERT_EQ(r.Lines.size(), 4u);
  const report::Line* junk = line(r, "Potential Junk");
  ASSERT_NE(junk, nullptr);
  // With nothing to list, the line is neither strong nor a jump, since there is no section to lead
  // to.
  EXPECT_EQ(junk->Text, "none.");
  EXPECT_FALSE(junk->Strong);
  EXPECT_EQ(junk->Goto, "");
  // A jump names its target by the section's exact title, so renaming the section means changing
  // the jump too.
  EXPECT_EQ(line(r, "Frequency")->Goto, "Spot fields (heard spots)");
  EXPECT_EQ(line(r, "Beacons heard")->Goto, "");
  EXPECT_EQ(r.Figures[0].Label, "Total emitted");
  EXPECT_EQ(r.Figures[0].Value, "10 spots");
  EXPECT_EQ(r.Figures[0].Sub, "Confirmed: 10 (100.0%)");
  // The stored data always lists its peers, here none.
  EXPECT_THAT(r.Data, HasSubstr("\"peers\": []}"));
  EXPECT_TRUE(stored.Peers.empty());
  EXPECT_THAT(body(r, "Limits"), HasSubstr("- Spots are confirmed when another node"));
}

// Of the four unconfirmed spots, three failed a gate and are Potential Junk (3 of 10, 30.0%). The
// one with no gate is Unique to Node (10.0%). The re-spot shows that the gate decides, since its
// class is unproven like that of the unique spot.
TEST(Assembly, JunkKindsAndSections) {
  const Summary s = node(
      "K1ABC", 10, 6,
      {row("bust", "Reads"), row("bust", "Reads"), row("unproven", "Re-spot"), row("unproven")});
  report::Report r = report::New("Spot quality", "K1ABC", "20260304T000000Z");
  Assemble(r, input(s));
  EXPECT_EQ(r.Headline, "10 spots: 60.0% confirmed, 10.0% Unique to Node, 30.0% Potential Junk");
  const report::Line* junk = line(r, "Potential Junk");
  // The kinds are counted by gate: two rows with Reads become "2 busted calls", and one with
  // Re-spot becomes "1 re-spot".
  EXPECT_EQ(junk->Text, "3 (30.0%): 2 busted calls, 1 re-spot. Listed below.");
  EXPECT_TRUE(junk->Strong);
  EXPECT_EQ(junk->Goto, "Potential Junk");
  EXPECT_EQ(line(r, "Unique to Node")->Text,
            "1 (10.0%), confirmed by the node's spot rule. Listed below.");
  EXPECT_EQ(line(r, "Unique to Node")->Goto, "Unique to Node");
  EXPECT_THAT(titles(r), ElementsAre("Summary", "Node identity", "Potential Junk", "Unique to Node",
                                     "Image or spur spots (0)", "Spot fields (heard spots)",
                                     "Data used", "Limits"));
  EXPECT_THAT(
      body(r, "Summary"),
      HasSubstr(
          "| Unique to Node: confirmed by the node's spot rule | 1 |\n"
          "| Potential Junk: busted call, other skimmers spotted a similar call there | 2 |\n"));
}

// A reduced check does not divide the unconfirmed spots into junk and unique. The headline gives
// one share for them, and the sections are split by class into Busts and Unproven.
TEST(Assembly, ReducedCheck) {
  Summary s = node("K1ABC", 4, 1, {row("bust"), row("unproven"), row("unproven")});
  // Makes calls differ from spots, so that the two kinds of share can be told apart: 1 of 4 spots
  // is 25.0%, but 1 of 3 calls is 33.3%.
  s.Calls = 3;
  s.CallsConfirmed = 1;
  s.CallsUnique = 2;
  report::Report r = report::New("Spot quality", "K1ABC", "20260304T000000Z");
  ReportInput in = input(s);
  in.Reduced = true;
  in.LookupNotes = {"a note"};
  in.Coverage = {day(kDay + std::chrono::hours(10), kDay + std::chrono::hours(12), "lookup")};
  Assemble(r, in);
  EXPECT_EQ(r.Headline, "4 spots: 25.0% confirmed, 75.0% not confirmed");
  // Of the four lines of a full check, only Frequency is left here.
  ASSERT_EQ(r.Lines.size(), 1u);
  EXPECT_EQ(r.Lines[0].Label, "Frequency");
  ASSERT_EQ(r.Figures.size(), 3u);
  EXPECT_EQ(r.Figures[0].Sub, "3 calls");
  EXPECT_EQ(r.Figures[1].Label, "Confirmed");
  EXPECT_EQ(r.Figures[1].Value, "1 (25.0%)");
  EXPECT_EQ(r.Figures[1].Sub, "1 call (33.3%)");
  EXPECT_EQ(r.Figures[2].Value, "3 (75.0%)");
  EXPECT_EQ(r.Figures[2].Sub, "2 calls (66.7%)");
  EXPECT_THAT(titles(r), ElementsAre("Summary", "Node identity", "Busts (1 spot)",
                                     "Unproven (2 spots)", "Image or spur spots (0)",
                                     "Spot fields (heard spots)", "Data used", "Limits"));
  EXPECT_THAT(body(r, "Data used"), HasSubstr("| 2026-03-03 | 10:00 | 12:00 | no data | none |"));
  const std::string limits = body(r, "Limits");
  EXPECT_THAT(limits,
              HasSubstr("- **Reduced check (Kestrel spot lookup):** at most 100 spots per query"));
  EXPECT_THAT(limits, HasSubstr("\n- a note\n"));
  // The input has a grid, so the remark about a missing one must not appear.
  EXPECT_THAT(limits, Not(HasSubstr("Nearby nodes not compared")));
}

TEST(Assembly, DataUsedRows) {
  const Summary s = node("K1ABC", 1, 1, {});
  struct Case {
    Coverage coverage;
    std::string row;
  };
  // A span that ends at the next midnight is written as 24:00, not 00:00. An empty source turns
  // the whole span into a gap. In the last case the first gap ends 200 minutes into the day, which
  // is 03:20, and the two gaps are joined by a comma.
  const std::vector<Case> cases = {
      {day(kDay, kDay + std::chrono::hours(24), "archive"),
       "| 2026-03-03 | 00:00 | 24:00 | archive | none |"},
      {day(kDay, kDay + std::chrono::hours(24), ""),
       "| 2026-03-03 | 00:00 | 24:00 | no data | whole span |"},
      {{kDay,
        kDay + std::chrono::hours(3),
        kDay + std::chrono::hours(9),
        "telnet",
        {{kDay + std::chrono::hours(3), kDay + std::chrono::minutes(200)},
         {kDay + std::chrono::hours(8), kDay + std::chrono::hours(9)}}},
       "| 2026-03-03 | 03:00 | 09:00 | telnet recording | 03:00-03:20, 08:00-09:00 |"},
  };
  for (const Case& c : cases) {
    report::Report r = report::New("Spot quality", "K1ABC", "20260304T000000Z");
    ReportInput in = input(s);
    in.Coverage = {c.coverage};
    Assemble(r, in);
    // EndsWith also asks that the row is the last thing in the section, with no line break after
    // it.
    EXPECT_THAT(body(r, "Data used"), ::testing::EndsWith(c.row));
    // Comparing two truth values tests both directions: the remark is there for a telnet recording
    // and absent for the other sources.
    EXPECT_EQ(body(r, "Limits").find("A telnet recording counts") != std::string::npos,
              c.coverage.Source == "telnet");
  }
}

// The reference is also one of the peers, through the same shared pointer. It gets its own section
// at the top and is marked in the comparison table.
TEST(Assembly, NearbyNodesAndReference) {
  const Summary s = node("K1ABC", 10, 9, {row("unproven")});
  auto near = std::make_shared<Summary>(node("N2AA", 5, 4, {row("bust", "Reads")}));
  near->Km = 111;
  auto ref = std::make_shared<Summary>(node("W3BB", 4, 4, {}));
  ref->Km = 5;
  Versions versions;
  // W3BB is left out on purpose, since a node without an entry must read "not listed" in both the
  // table and the stored data.
  versions["K1ABC"] = {"1.71", "6.6.2"};
  versions["N2AA"] = {"2.1", "7.0.1"};
  report::Report r = report::New("Spot quality", "K1ABC", "20260304T000000Z");
  ReportInput in = input(s);
  in.Peers = {ref, near};
  in.Reference = ref;
  in.Ref = "W3BB";
  in.Versions = &versions;
  const Summary stored = Assemble(r, in);
  EXPECT_THAT(titles(r),
              ElementsAre("Side by side with the reference", "Summary", "Node identity",
                          "Compared with nearby nodes", "Unique to Node", "Image or spur spots (0)",
                          "Spot fields (heard spots)", "Data used", "Limits"));
  const std::string table = body(r, "Compared with nearby nodes");
  // The shares come from the rows. K1ABC has one row without a gate, so 1 of 10 is unique; N2AA
  // has one bust that failed Reads, so 1 of 5 is junk. The node itself comes first, at distance 0.
  EXPECT_THAT(
      table,
      HasSubstr("| **K1ABC** | 1.71 / 6.6.2 | 0 | 10 | 90.0% | 1 (10.0%) | 0 (0.0%) | n/a |\n"
                "| W3BB (reference) | not listed / not listed | 5 | 4 | 100.0% | 0 (0.0%) | 0 "
                "(0.0%) | n/a |\n"
                "| N2AA | 2.1 / 7.0.1 | 111 | 5 | 80.0% | 0 (0.0%) | 1 (20.0%) | n/a |\n"));
  EXPECT_THAT(table, HasSubstr("The 2 nodes nearest the station"));
  ASSERT_EQ(stored.Peers.size(), 2u);
  EXPECT_EQ(stored.Peers[1]->SkVer, "2.1");
  EXPECT_EQ(stored.Peers[0]->AgVer, "not listed");
  // The stored copy of a peer drops its rows and measured fields and keeps the figures.
  EXPECT_TRUE(stored.Peers[1]->Rows.empty());
  EXPECT_FALSE(stored.Peers[1]->Fields.has_value());
  // The versions are filled in for the peers only; the node's own stays empty here, although the
  // table prints it.
  EXPECT_EQ(stored.SkVer, "");
  EXPECT_EQ(stored.RefNode, "W3BB");
  // The peers given keep their rows: the report's table was counted from them.
  EXPECT_EQ(near->Rows.size(), 1u);
}

// The remark needs both an empty grid and a comparison that was not switched off: NoPeers silences
// it, and so does a grid.
TEST(Assembly, NoGridLimit) {
  const Summary s = node("K1ABC", 1, 1, {});
  struct Case {
    std::string grid;
    bool noPeers;
    bool said;
  };
  for (const Case& c :
       std::vector<Case>{{"", false, true}, {"", true, false}, {"FN42", false, false}}) {
    report::Report r = report::New("Spot quality", "K1ABC", "20260304T000000Z");
    ReportInput in = input(s);
    in.Grid = c.grid;
    in.NoPeers = c.noPeers;
    Assemble(r, in);
    EXPECT_EQ(
        body(r, "Limits").find("- Nearby nodes not compared: no grid set") != std::string::npos,
        c.said)
        << c.grid << " " << c.noPeers;
  }
}

}  // namespace
}  // namespace kdv::quality
