// The spot rule on a whole generated day of the simulated network: the day
// file is read by the real archive reader, the grids come from the generated
// node feed, and the busy node and its nearby nodes are scored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "pyfmt/pyfmt.h"
#include "quality/engine/score.h"
#include "quality/engine/summary.h"
#include "spots/csv.h"
#include "support/temp_dir.h"

namespace kdv::quality {
namespace {

namespace fs = std::filesystem;

// KDV_SIM has to be defined by the build as a string; it is the path of the script that python3
// runs in SetUpTestSuite.
const fs::path kSim = KDV_SIM;

// One generated small day, read once for all tests of this file.
class SimDay : public ::testing::Test {
 protected:
  // googletest calls this once before the first test of the suite. A failed ASSERT returns from
  // here at once, so the members assigned further down stay null, and delete on a null pointer
  // does nothing.
  static void SetUpTestSuite() {
    dir_ = new kdv::testing::TempDir();
    std::string cmd = "python3 '" + kSim.string() +
                      "' generate --preset small --date 2026-10-19 --out '" +
                      dir_->path().string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Points the archive reader at the generated directory, so it must be set before ReadDay. The
    // lambda needs no capture because dir_ is static.
    archive::Archive = [] { return dir_->path().string(); };
    // The date must be the one given to the generator above, or the reader looks for a day that
    // was not written.
    auto day = archive::ReadDay(FromCivil(2026, 10, 19), spots::Filter{});
    ASSERT_TRUE(day.has_value()) << day.error().Message;
    spots_ = new spots::SpotList(std::move(*day));

    auto truth = pyfmt::Parse(kdv::testing::ReadAll(dir_->path() / "truth.json"));
    ASSERT_TRUE(truth.has_value());
    // The busy node goes in first and the nearby ones after it; SummaryOfTheBusyNode takes front()
    // and relies on this order.
    nodes_ = new std::vector<std::string>{truth->Get("busy_node").Str};
    for (const pyfmt::Value& n : truth->Get("nearby").Vals) nodes_->push_back(n.Str);
    reference_ = new std::string(truth->Get("reference").Str);

    auto feed = pyfmt::Parse(kdv::testing::ReadAll(dir_->path() / "nodes.json"));
    ASSERT_TRUE(feed.has_value());
    grids_ = new StringMap<std::string>();
    // Keyed by call sign; if a call came twice in the feed, its last grid would stay.
    for (const pyfmt::Value& n : feed->Vals) (*grids_)[n.Get("call").Str] = n.Get("grid").Str;
  }
  static void TearDownTestSuite() {
    delete grids_;
    delete reference_;
    delete nodes_;
    delete spots_;
    delete dir_;
  }

  // Keeps the order of the day's list and takes only spots of kind "CQ". The pointers come from
  // spots_, which therefore has to live as long as the tests.
  static std::vector<const Spot*> spotsOf(std::string_view node) {
    std::vector<const Spot*> out;
    for (const Spot* s : *spots_) {
      if (s->Spotter == node && s->Kind == "CQ") out.push_back(s);
    }
    return out;
  }

  static kdv::testing::TempDir* dir_;
  static spots::SpotList* spots_;
  static std::vector<std::string>* nodes_;
  static std::string* reference_;
  static StringMap<std::string>* grids_;
};

kdv::testing::TempDir* SimDay::dir_ = nullptr;
spots::SpotList* SimDay::spots_ = nullptr;
std::vector<std::string>* SimDay::nodes_ = nullptr;
std::string* SimDay::reference_ = nullptr;
StringMap<std::string>* SimDay::grids_ = nullptr;

// A part in a form that does not depend on the order of spots with equal times.
struct Canonical {
  std::vector<std::string> rows;
  Counter::Table classes;
  std::vector<std::vector<double>> fields;
  BandCalls calls, bust, heard, unproven;
  std::vector<std::string> images;
  std::vector<int64_t> counts;
  // Compares member by member, the doubles exactly, so a measured value that shifts with the order
  // of the input is seen as a difference.
  bool operator==(const Canonical&) const = default;
};

// Sorts the rows, the measured values and the images, whose order may follow the input order. The
// class table, the call sets and the counts are taken as they are.
Canonical canonical(const Part& p) {
  Canonical c;
  for (const Row& r : p.Rows) c.rows.push_back(r.JSON());
  std::sort(c.rows.begin(), c.rows.end());
  c.classes = p.Classes.Map();
  // Each list is a copy, so sorting leaves the part itself unchanged.
  for (auto list :
       {p.Fields.DKhz, p.Fields.PPM, p.Fields.DWPM, p.Fields.DT, p.Fields.Lag, p.Fields.DDB}) {
    std::sort(list.begin(), list.end());
    c.fields.push_back(list);
  }
  c.calls = p.CallSet;
  c.bust = p.BustCalls;
  c.heard = p.HeardCalls;
  c.unproven = p.UnprovenCalls;
  for (const Image& im : p.Own.Images) c.images.push_back(im.JSON());
  std::sort(c.images.begin(), c.images.end());
  // Compared by position; a new counter belongs in this list or the order checks will not see it.
  c.counts = {p.Spots, p.Own.DupN, p.Own.SNRN, p.Own.SNRZero, p.Own.SNRHigh, p.Own.OwnCall};
  return c;
}

// Scores each node once, checks that the part's totals agree with its rows, then scores the same
// spots in two other orders and expects an equal canonical form.
TEST_F(SimDay, EveryNodeScoresConsistently) {
  Index index = Build(*spots_);
  index.Grids = *grids_;
  // The fixed seed repeats the same shuffles on each run, so a failure can be reproduced.
  std::mt19937 rng(5);
  int64_t rows = 0, junk = 0;
  for (const std::string& node : *nodes_) {
    SCOPED_TRACE(node);
    std::vector<const Spot*> mine = spotsOf(node);
    ASSERT_FALSE(mine.empty());
    Part part = Score(node, *reference_, mine, index, true, {});
    EXPECT_EQ(part.Spots, static_cast<int64_t>(mine.size()));
    EXPECT_EQ(part.Classes.Total(), part.Spots);
    EXPECT_EQ(part.Classes.Get("not checked"), 0);
    // A confirmed spot gets no row, and each other spot gets exactly one. A confirmed spot gives
    // one frequency offset instead, as the next check asks.
    EXPECT_EQ(static_cast<int64_t>(part.Rows.size()), part.Spots - part.Classes.Get("confirmed"));
    EXPECT_EQ(static_cast<int64_t>(part.Fields.DKhz.size()), part.Classes.Get("confirmed"));
    std::map<std::string, int64_t> row_classes;
    for (const Row& r : part.Rows) {
      ++row_classes[std::string(Name(r.Class))];
      EXPECT_EQ(r.Junk, r.Gate != Gate::kNone) << r.JSON();
      EXPECT_NE(r.Class, SpotClass::kConfirmed) << r.JSON();
      // Reads as an implication: a bust must have failed the Reads gate, while rows of other
      // classes may have any gate or none.
      EXPECT_TRUE(r.Class != SpotClass::kBust || r.Gate == Gate::kReads) << r.JSON();
      EXPECT_FALSE(r.Why.empty()) << r.JSON();
      junk += r.Junk;
    }
    rows += static_cast<int64_t>(part.Rows.size());
    // Looks only at classes that have rows. A class counted without rows would still show, because
    // the totals above already tie the number of rows to the spots not confirmed.
    for (const auto& [cls, n] : row_classes) EXPECT_EQ(part.Classes.Get(cls), n) << cls;

    // Reorders the node's own spots only; the index stays as built. The reversal works on the
    // shuffled list, which gives a third order.
    std::shuffle(mine.begin(), mine.end(), rng);
    EXPECT_TRUE(canonical(Score(node, *reference_, mine, index, true, {})) == canonical(part));
    std::reverse(mine.begin(), mine.end());
    EXPECT_TRUE(canonical(Score(node, *reference_, mine, index, true, {})) == canonical(part));
  }
  // The generated day plants busts, images, re-spots and callers: some rows
  // must fail a gate.
  EXPECT_GT(rows, 0);
  EXPECT_GT(junk, 0);
}

TEST_F(SimDay, SummaryOfTheBusyNode) {
  Index index = Build(*spots_);
  index.Grids = *grids_;
  const std::string& node = nodes_->front();
  std::vector<const Spot*> mine = spotsOf(node);
  Part part = Score(node, *reference_, mine, index, true, {});
  // A summary is made from a list of parts; with a single part its totals must equal that part's.
  Summary s = Summarize(node, std::vector<Part>{part});
  EXPECT_EQ(s.Spots, static_cast<int64_t>(mine.size()));
  EXPECT_EQ(s.SpotN, s.Spots);
  // Heard, junk and unproven split the judged spots with none left over and none counted twice.
  EXPECT_EQ(s.SpotsHeard + s.SpotJunk + s.SpotUnproven, s.SpotN);
  EXPECT_GT(s.SpotsHeardPct, 50);
  EXPECT_EQ(s.Calls, s.CallsConfirmed + s.CallsUnique);
  // An upper bound, not an equality: the two counts need not cover the unique calls completely.
  EXPECT_LE(s.JunkCalls + s.UnprovenCalls, s.CallsUnique);
  EXPECT_GT(s.PPMN, 0);
  EXPECT_TRUE(s.PPMMedian.has_value());
  std::string json = s.JSON();
  EXPECT_TRUE(json.starts_with("{\"spotter\": \"" + node + "\", "));
  // The "[{" shows that the list holds at least one row, since an empty list would be written
  // "[]".
  EXPECT_NE(json.find("\"rows\": [{"), std::string::npos);
}

}  // namespace
}  // namespace kdv::quality
