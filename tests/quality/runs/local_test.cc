/*
 * Tests the comparison of one node's runs with a reference log: which minutes and bands count, how
 * spots are paired and timed, and how decoder text and the reference's decodes explain what is
 * left over. The helpers build both sides in memory. Log text is parsed into runs, a spotBook
 * makes spots, and decoding gives a reference that hears something at a steady pace; compare then
 * passes these to CompareWithLog with every moment judgeable. Spot lists hold plain pointers, so
 * the store behind them has to outlive their use.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quality/runs/local.h"
#include "quality/runs/log_compare.h"

namespace kdv::quality {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The run texts carry this same date, so times built here can be compared with parsed ones.
Time at(int h, int m, int s = 0) { return FromCivil(2025, 3, 1, h, m, s); }

// A posting-form run from 10:00 to `end` on the given ranges, with decoder text.
runlog::Run run(const std::string& ranges, const std::string& end = "11:00:00",
                const std::string& extra = "") {
  // The extra text goes in just before the closing line, so it must end with a newline or it would
  // run into the stop time.
  const std::string text =
      "10:00:00 KESTREL span: 2025-03-01 10:00:00 " + ranges + "\n" + extra + end + " stopped\n";
  Result<runlog::Run> r = runlog::ReadBytes("n_20250301_1000Z.log", text, "K1ABC-1");
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // After a failed parse the test goes on with an empty run and is still marked as failed.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message);
  return r ? std::move(*r) : runlog::Run{};
}

// Spots kept alive by one store.
class spotBook {
 public:
  // Returns the same pointer that List will carry, so a test can hand spots over directly as long
  // as the book is alive. The band is worked out from the frequency, so the two can't disagree.
  const Spot* Add(std::string_view spotter, std::string_view dx, double khz, Time t,
                  std::string_view kind = "CQ") {
    spots::Interner intern(store_->Texts());
    Spot s;
    s.Spotter = intern.Of(spotter);
    s.Dx = intern.Of(dx);
    s.Khz = khz;
    s.T = t;
    s.Band = intern.LabelOf(runlog::BandOf(khz));
    s.Kind = intern.LabelOf(kind);
    s.Mode = intern.LabelOf("CW");
    const Spot* p = store_->Add(s);
    list_.Spots.push_back(p);
    return p;
  }
  // The returned list shares ownership of the store through Keep, so it can sit in a RefLog
  // without depending on the book's lifetime.
  spots::SpotList List() const {
    spots::SpotList out = list_;
    out.Keep(store_);
    return out;
  }

 private:
  std::shared_ptr<spots::SpotStore> store_ = std::make_shared<spots::SpotStore>();
  spots::SpotList list_;
};

// A reference log decoding on `khz` every five minutes from 09:30 to 11:30.
RefLog decoding(spotBook& s, std::initializer_list<double> khz) {
  RefLog log;
  for (double f : khz) {
    // The decodes reach half an hour past a 10:00 to 11:00 run on both sides, so its first and
    // last minutes don't look undecoded. That makes 25 decodes per frequency.
    for (Time t = at(9, 30); t <= at(11, 30); t += minutes(5)) s.Add("K1ABC-2", "W1AW", f, t);
  }
  log.Decoded = s.List();
  return log;
}

HeadToHead compare(std::span<const runlog::Run> runs, const RefLog& log,
                   std::span<const Spot* const> runSpots = {}) {
  // One empty index serves all calls. Being static, it can be used in the scoring lambda without a
  // capture, and it outlives the returned result.
  static const Index none = Build({});
  return CompareWithLog(
      "K1ABC-1", "K1ABC-2", runs, log, none, runSpots, [](Time) { return true; },
      [](std::string_view who, std::string_view ref, std::span<const Spot* const> sp) {
        return Score(who, ref, sp, none, true, {});
      });
}

TEST(CompareWithLog, OneSilenceForEveryBand) {
  spotBook s;
  RefLog log = decoding(s, {14010, 7010});
  log.Silent = {{at(10, 0), at(10, 30)}};
  const std::vector<runlog::Run> runs = {run("14000-14070 7000-7040")};
  const HeadToHead h = compare(runs, log);
  // The silence touches both bands but is listed once, not once per band.
  ASSERT_EQ(h.Left.size(), 1u);
  EXPECT_EQ(h.Left[0].What, "Aggregator log silent");
  EXPECT_EQ(h.Left[0].A, at(10, 0));
  // The stretch is told in minutes: a silence set to end at 10:30 is listed as ending at 10:29.
  EXPECT_EQ(h.Left[0].B, at(10, 29));
  ASSERT_EQ(h.Bands.size(), 2u);
  EXPECT_EQ(h.Bands[0].Band, "20m");
  EXPECT_EQ(h.Bands[1].Band, "40m");
  // 60 minutes less the 29 silent ones.
  EXPECT_DOUBLE_EQ(h.Bands[0].Hours, 31.0 / 60);
}

TEST(CompareWithLog, ABandTheReferenceNeverDecoded) {
  spotBook s;
  const RefLog log = decoding(s, {14010});
  const std::vector<runlog::Run> runs = {run("14000-14070 7000-7040")};
  const HeadToHead h = compare(runs, log);
  // With no decode on 40m the whole hour is left out for that band, and the band then has no entry
  // in Bands. 20m is compared as usual.
  ASSERT_EQ(h.Left.size(), 1u);
  EXPECT_EQ(h.Left[0].What, "K1ABC-2 not decoding on 40m");
  EXPECT_EQ(h.Left[0].A, at(10, 0));
  EXPECT_EQ(h.Left[0].B, at(11, 0));
  ASSERT_EQ(h.Bands.size(), 1u);
  EXPECT_EQ(h.Bands[0].Band, "20m");
}

TEST(CompareWithLog, ComparedSpotsAndWhoSpottedFirst) {
  spotBook s;
  // The lowest and highest decodes limit the frequencies compared. The run covers 14000-14070, but
  // only 14010 to 14030 counts.
  RefLog log = decoding(s, {14010, 14030});
  spotBook sent;
  sent.Add("K1ABC-2", "DL1XYZ", 14020.0, at(10, 0, 2));
  sent.Add("K1ABC-2", "G4AAA", 14025.0, at(10, 20, 0));
  log.Sent = sent.List();
  spotBook mine;
  const std::vector<const Spot*> node = {
      mine.Add("K1ABC-1", "DL1XYZ", 14020.1, at(10, 0, 5)),  // 3 s after the reference
      mine.Add("K1ABC-1", "G4AAA", 14024.9, at(10, 19, 50)),  // 10 s before it
      mine.Add("K1ABC-1", "F5ZZZ", 14030.2, at(10, 30)),  // 0.2 kHz above the range decoded
      mine.Add("K1ABC-1", "EA1BB", 14015.0, at(10, 40)),  // compared, the reference missed it
  };
  const std::vector<runlog::Run> runs = {run("14000-14070")};
  const HeadToHead h = compare(runs, log, node);
  // F5ZZZ falls outside the decoded range, which leaves three spots: two shared with the reference
  // and EA1BB, which only the node has.
  EXPECT_EQ(h.NodeSpots, 3);
  EXPECT_EQ(h.RefSpots, 2);
  EXPECT_EQ(h.Shared, 2);
  EXPECT_EQ(h.NodeFirst, 1);
  EXPECT_EQ(h.RefFirst, 1);
  EXPECT_EQ(h.Tie, 0);
  ASSERT_TRUE(h.LeadS.has_value());
  // The lead is the mean over the shared spots, positive when the node was first: 3 seconds behind
  // and 10 ahead give 3.5.
  EXPECT_DOUBLE_EQ(*h.LeadS, (-3.0 + 10.0) / 2);
  ASSERT_EQ(h.NodeOnly.size(), 1u);
  EXPECT_EQ(h.NodeOnly[0].Call, "EA1BB");
  EXPECT_TRUE(h.RefOnly.empty());
  EXPECT_FALSE(h.Decodes);
  ASSERT_TRUE(h.Node && h.Ref);
  EXPECT_EQ(h.Node->Spots, 3);
}

TEST(CompareWithLog, UnjudgeableSpotsArePairedButNotScored) {
  spotBook s;
  RefLog log = decoding(s, {14010, 14030});
  spotBook sent;
  sent.Add("K1ABC-2", "G4AAA", 14025.0, at(10, 55));
  log.Sent = sent.List();
  const std::vector<runlog::Run> runs = {run("14000-14070")};
  static const Index none = Build({});
  // Called directly because compare treats every moment as judgeable. Here that ends at 10:50,
  // five minutes before the only spot sent.
  const HeadToHead h = CompareWithLog(
      "K1ABC-1", "K1ABC-2", runs, log, none, {}, [](Time t) { return t < at(10, 50); },
      [](std::string_view who, std::string_view ref, std::span<const Spot* const> sp) {
        return Score(who, ref, sp, none, true, {});
      });
  // The spot still counts for the reference and is listed as missed by the node. It is only marked
  // as not checked, and nothing is said about other spotters.
  EXPECT_EQ(h.RefSpots, 1);
  EXPECT_EQ(h.NotJudged, 1);
  ASSERT_EQ(h.RefOnly.size(), 1u);
  EXPECT_TRUE(h.RefOnly[0].NotChecked);
  EXPECT_FALSE(h.RefOnly[0].Others);
}

TEST(Decoded, TheCallInTheRunsDecoderText) {
  struct Case {
    std::string raw;  // a decoder line of the run
    bool yes;
  } cases[] = {
      {"10:08:30 KOLMA raw 14025.30 kHz cost=1: 'CQ K1XYZ FN42'", true},   // 1.5 min, 0.3 kHz
      {"10:08:30 KOLMA raw 14025.30 kHz cost=1: 'K1XYZ, 5NN'", true},      // followed by a comma
      {"10:08:30 KOLMA raw 14025.30 kHz cost=1: 'CQ K1XYZ/P'", false},  // a slash and a suffix
      {"10:08:30 KOLMA raw 14025.30 kHz cost=1: 'CQ K1XYZA'", false},  // a letter appended
      {"10:08:30 KOLMA raw 14025.30 kHz cost=1: 'CQ K1XYZ1'", false},  // a digit appended
      {"10:07:59 KOLMA raw 14025.00 kHz cost=1: 'CQ K1XYZ'", false},  // over 2 minutes
      {"10:10:00 KOLMA raw 14025.60 kHz cost=1: 'CQ K1XYZ'", false},  // 0.6 kHz away
      {"10:12:00 KOLMA raw 14025.50 kHz cost=1: 'cq k1xyz'",
       true},  // 2 minutes, 0.5 kHz, lower case
  };
  for (const Case& c : cases) {
    const std::vector<runlog::Run> runs = {run("14000-14070", "11:00:00", c.raw + "\n")};
    // The decoder line may be up to 2 minutes and 0.5 kHz away, limits included. From 10:10:00 on
    // 14025.0, the last case lies exactly on both limits and counts, while 10:07:59 is one second
    // too far.
    const Unpaired entry{"2025-03-01 10:10:00Z", "20m", 14025.0, "K1XYZ"};
    EXPECT_EQ(decoded(runs, entry), c.yes) << c.raw;
  }
  // This decoder text matched in the first case, so the refusal below can come only from the
  // unreadable time.
  const std::vector<runlog::Run> runs = {
      run("14000-14070", "11:00:00", std::string(cases[0].raw) + "\n")};
  EXPECT_FALSE(decoded(runs, Unpaired{"not a time", "20m", 14025.0, "K1XYZ"}));
}

TEST(Down, OutageEndsIncluded) {
  const runlog::Run r =
      run("14000-14070", "11:00:00",
          "10:10:00 KESTREL down: 2025-03-01 10:10:00\n10:20:00 KESTREL up: 2025-03-01 10:20:00\n");
  EXPECT_FALSE(down(r, at(10, 9, 59)));
  // The moments of the down line and the up line both count as down, so the run is up again only
  // from 10:20:01.
  EXPECT_TRUE(down(r, at(10, 10)));
  EXPECT_TRUE(down(r, at(10, 20)));
  EXPECT_FALSE(down(r, at(10, 20, 1)));
}

// Trace looks for decodes by the reference close to an unproven row in time and frequency. It puts
// the most decoded near call into Real and adds its evidence to the end of Why.
TEST(Trace, TheNearCallTheReferenceDecodedMost) {
  struct Case {
    std::string call;  // the unproven row's call
    std::vector<std::string> near;  // the reference's decodes, in time order
    std::vector<std::string> sent;  // which of them it sent
    std::string real;  // the row's Real afterwards
    std::string why;
  } cases[] = {
      // Two near calls three times each: the first met wins.
      {"K1ABC",
       {"K1ABD", "K1ABE", "K1ABD", "K1ABE", "K1ABD", "K1ABE"},
       {},
       "K1ABD",
       "; K1ABC-2's log has K1ABD there (3 decodes)"},
      {"K1ABC",
       {"K1ABE", "K1ABD", "K1ABD"},
       {},
       "K1ABD",
       "; K1ABC-2's log has K1ABD there (2 decodes)"},
      {"K1ABC", {"K1ABD"}, {}, "K1ABD", "; K1ABC-2's log has K1ABD there (1 decode)"},
      // A leading part of the row's call counts only when the reference sent it.
      {"K1AB", {"K1A"}, {}, "", ""},
      {"K1AB", {"K1A"}, {"K1A"}, "K1A", "; K1ABC-2's log has K1A there (1 decode)"},
      // The same call, or a call not near it, is no evidence.
      {"K1ABC", {"K1ABC", "W9XYZ"}, {}, "", ""},
  };
  for (const Case& c : cases) {
    spotBook s, sent;
    Time t = at(10, 0);
    for (const std::string& call : c.near) {
      // Six calls end at 10:03:00, two minutes after the row's time, and sit 0.5 kHz from it, so
      // the listed decodes are all within reach.
      t += seconds(30);
      s.Add("K1ABC-2", call, 14025.5, t);
      for (const std::string& was : c.sent) {
        if (was == call) sent.Add("K1ABC-2", call, 14025.5, t);
      }
    }
    // Out of reach: 11 minutes later, or 1.1 kHz away.
    s.Add("K1ABC-2", "K1ABE", 14025.0, at(10, 11, 1) + minutes(10));
    // If this decode counted, K1ABE would have four against three for K1ABD in the first case and
    // win.
    s.Add("K1ABC-2", "K1ABE", 14026.1, at(10, 2));
    RefLog log;
    log.Decoded = s.List();
    log.Sent = sent.List();
    Part part;
    // The two rows differ only in class and starting reason, so a change to the second could come
    // only from ignoring the class.
    part.Rows.push_back(Row{"2025-03-01 10:01:00Z", "20m", 14025.0, c.call, SpotClass::kUnproven,
                            "", "nothing near"});
    part.Rows.push_back(
        Row{"2025-03-01 10:01:00Z", "20m", 14025.0, c.call, SpotClass::kBust, "", "a bust"});
    Trace(part, log, "K1ABC-2");
    EXPECT_EQ(part.Rows[0].Real, c.real) << c.call;
    EXPECT_EQ(part.Rows[0].Why, "nothing near" + c.why) << c.call;
    EXPECT_EQ(part.Rows[1].Why, "a bust") << "only unproven rows are traced";
  }
}

TEST(LocalSpots, CoveredCqSpotsInTimeOrder) {
  // The first two spots are logged in reverse, so the result must be sorted by time. DL5E's line
  // is stamped 10:05, but the spot itself says 11:05, after the run stopped, and that time
  // decides.
  const std::string text =
      "10:00:00 KESTREL span: 2025-03-01 10:00:00 14000-14070\n"
      "10:02:00 KESTREL: K1ABC-1,K,NA,14030.0,20m,DL2B,DL,EU,CQ,12,2025-03-01 10:02:00,25,CW\n"
      "10:01:00 KESTREL: K1ABC-1,K,NA,14030.0,20m,DL1A,DL,EU,CQ,12,2025-03-01 10:01:00,25,CW\n"
      "10:03:00 KESTREL: K1ABC-1,K,NA,14080.0,20m,DL3C,DL,EU,CQ,12,2025-03-01 10:03:00,25,CW\n"
      "10:04:00 KESTREL: K1ABC-1,K,NA,14030.0,20m,DL4D,DL,EU,DX,12,2025-03-01 10:04:00,25,CW\n"
      "10:05:00 KESTREL: K1ABC-1,K,NA,14030.0,20m,DL5E,DL,EU,CQ,12,2025-03-01 11:05:00,25,CW\n"
      "10:30:00 stopped\n";
  Result<runlog::Run> r = runlog::ReadBytes("n_20250301_1000Z.log", text, "K1ABC-1");
  ASSERT_TRUE(r.has_value());
  std::vector<runlog::Run> runs;
  runs.push_back(std::move(*r));
  // A second run without spots that ends later. It makes runSpan take its end from a different run
  // than the one holding the spots.
  runs.push_back(run("7000-7040", "10:45:00"));
  std::vector<std::string> calls;
  for (const Spot* s : LocalSpots(runs)) calls.push_back(s->Dx.str());
  EXPECT_EQ(calls, (std::vector<std::string>{"DL1A",
                                             "DL2B"}));  // out of range, not CQ, after the end: out
  // The earliest start and the latest end over the runs: 10:00, and 10:45 rather than the first
  // run's 10:30.
  const auto [start, end] = runSpan(runs);
  EXPECT_EQ(start, at(10, 0));
  EXPECT_EQ(end, at(10, 45));
}

}  // namespace
}  // namespace kdv::quality
