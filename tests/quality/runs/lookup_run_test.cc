// The hourly lookup run against a spot lookup site on 127.0.0.1 that answers
// from a small table of spots the way the network does: newest first, at
// most 100, by spotter or by call, after a version token exchange.
#include "quality/runs/lookup_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "calls/calls.h"
#include "support/http_server.h"

namespace kdv::quality {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using testing::QueryOf;
using testing::Reply;

constexpr char kToken[] = "tok7";
constexpr char kNode[] = "N1ODE-2";

// One spot the site knows.
struct Net {
  std::string spotter;
  double khz;
  std::string dx;
  std::string band;  // 160m, 80m, 40m or 20m
  Time t;
  int kind = 1;  // 1 CQ, 2 DX
};

const std::map<std::string, std::string> kCodes = {
    {"160m", "1"}, {"80m", "2"}, {"40m", "4"}, {"20m", "6"}};

Time fake_now;
Time fakeNow() { return fake_now; }

class LookupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_server_ = lookup::Server;
    saved_sleep_ = lookup::Sleep;
    saved_now_ = Now;
    lookup::Server = [this] { return server_.URL(); };
    // The pace is kept on a clock that only sleeping moves: no real waits.
    lookup::Sleep = [this](Duration d) {
      slept_ += d;
      fake_now += d;
    };
    fake_now = FromCivil(2026, 12, 15, 12, 0, 0);
    Now = fakeNow;
    server_.Serve("/spots.php", [this](const HttpRequest& r) { return answer(r); });
  }
  void TearDown() override {
    lookup::Server = saved_server_;
    lookup::Sleep = saved_sleep_;
    Now = saved_now_;
  }

  // The site: the band list, a token exchange, then the spots asked for.
  HttpResponse answer(const HttpRequest& r) {
    const std::map<std::string, std::string> q = QueryOf(r.Target);
    auto get = [&q](const std::string& key) { return q.contains(key) ? q.at(key) : ""; };
    std::lock_guard lock(mu_);
    if (get("meta") == "1") {
      return Reply(R"({"bands": [{"code": 1, "meters": 160}, {"code": 2, "meters": 80},)"
                   R"( {"code": 4, "meters": 40}, {"code": 6, "meters": 20}]})");
    }
    if (!fail_dx_.empty() && get("cdx") == fail_dx_) {
      return Reply("<html>busy</html>", 503);
    }
    if (refuse_ || get("h") != kToken) {
      return Reply(std::string(R"({"error": "client version outdated", "ver_h": ")") + kToken +
                   "\"}");
    }
    // Answers reach back a little further than asked, as a site whose clock
    // runs ahead of the caller's would: the run must cut at its own window.
    const Time oldest = now_ - std::chrono::seconds(std::stoll(get("ma"))) - 5min;
    std::vector<const Net*> rows;
    for (const Net& n : net_) {
      if (n.t < oldest || (q.contains("cde") && !any_spotter_ && n.spotter != get("cde")) ||
          (q.contains("cdx") && calls::Base(n.dx) != calls::Base(get("cdx"))) ||
          (q.contains("b") && kCodes.at(n.band) != get("b"))) {
        continue;
      }
      rows.push_back(&n);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Net* a, const Net* b) { return a->t > b->t; });
    if (rows.size() > 100) rows.resize(100);
    std::string body = R"({"spots": [)";
    for (const Net* n : rows) {
      char row[256];
      std::snprintf(
          row, sizeof row, R"(%s["%s", "%.1f", "%s", 12, 25, "EU", "K", %s, %d, 1, %lld])",
          n == rows.front() ? "" : ", ", n->spotter.c_str(), n->khz, n->dx.c_str(),
          kCodes.at(n->band).c_str(), n->kind,
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::seconds>(n->t.time_since_epoch()).count()));
      body += row;
    }
    return Reply(body + "]}");
  }

  // The spot queries the site saw (the band list left out), as key -> value.
  std::vector<std::map<std::string, std::string>> queries() {
    std::vector<std::map<std::string, std::string>> out;
    for (const HttpRequest& r : server_.Requests()) {
      std::map<std::string, std::string> q = QueryOf(r.Target);
      if (!q.contains("meta")) out.push_back(q);
    }
    return out;
  }

  static Time at(int h, int m, int s = 0) { return FromCivil(2026, 12, 15, h, m, s); }

  HttpServer server_;
  std::mutex mu_;
  std::vector<Net> net_;
  const Time now_ = at(12, 0);
  bool refuse_ = false;
  bool any_spotter_ = false;  // answers a spotter's query with everyone's spots
  std::string fail_dx_;
  Duration slept_{0};
  std::vector<std::string> said_;
  std::vector<double> done_;
  const Say say_ = [this](const std::string& line) { said_.push_back(line); };
  const Progress progress_ = [this](double d) { done_.push_back(d); };

 private:
  std::function<std::string()> saved_server_;
  std::function<void(Duration)> saved_sleep_;
  Time (*saved_now_)() = nullptr;
};

// Spots of the node's rows per class.
std::map<std::string, int64_t> classes(const Part& part) {
  std::map<std::string, int64_t> out;
  for (const std::string& name : part.Classes.Keys) out[name] = part.Classes.Get(name);
  return out;
}

TEST_F(LookupRunTest, OneQueryPerSpottedFormOfEachCall) {
  // 40 CQ spots of 25 calls; K1AA also as K1AA/P and DL/K1AA. Another
  // skimmer heard the calls of even number.
  auto name = [](int j) { return std::string("K1A") + static_cast<char>('A' + j); };
  for (int i = 0; i < 40; ++i) {
    int j = i < 25 ? i : i < 27 ? 0 : i - 26;
    std::string dx = i == 25 ? "K1AA/P" : i == 26 ? "DL/K1AA" : name(j);
    Time t = at(10, 5) + std::chrono::minutes(2 * i);
    net_.push_back({kNode, 7000.0 + j, dx, "40m", t});
    if (j % 2 == 0) net_.push_back({"DL1XX-2", 7000.2 + j, dx, "40m", t + 45s});
  }
  // Left out: a spot before the window and one of kind DX.
  net_.push_back({kNode, 7001.0, name(1), "40m", at(9, 58)});
  net_.push_back({kNode, 7001.0, name(1), "40m", at(10, 7), 2});

  Result<LookupResult> run = RunLookup(kNode, "", 2, now_, {}, say_, progress_);
  ASSERT_TRUE(run) << run.error().Message;
  ASSERT_EQ(run->Parts.size(), 1u);
  const Part& part = run->Parts[0];
  EXPECT_EQ(part.Spots, 40);
  EXPECT_EQ(classes(part), (std::map<std::string, int64_t>{{"confirmed", 21}, {"unproven", 19}}));
  EXPECT_TRUE(run->Notes.empty());
  ASSERT_EQ(run->Covered.size(), 1u);
  EXPECT_EQ(run->Covered[0].Day, at(0, 0));
  EXPECT_EQ(run->Covered[0].From, at(10, 0));
  EXPECT_EQ(run->Covered[0].To, now_);
  EXPECT_EQ(run->Covered[0].Source, "lookup");
  EXPECT_TRUE(run->Covered[0].Gaps.empty());

  // The node once (refused, then with the token), then each form once, in
  // the order of their base calls and forms.
  std::vector<std::map<std::string, std::string>> sent = queries();
  EXPECT_EQ(run->Queries, 29);
  ASSERT_EQ(sent.size(), 29u);
  EXPECT_FALSE(sent[0].contains("h"));
  EXPECT_EQ(sent[1]["cde"], kNode);
  EXPECT_EQ(sent[1]["ma"], "7200");
  EXPECT_FALSE(sent[1].contains("cdx"));
  EXPECT_FALSE(sent[1].contains("b"));
  std::vector<std::string> forms;
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["h"], kToken);
    EXPECT_EQ(sent[i]["m"], "1");
    if (i >= 2) {
      EXPECT_EQ(sent[i]["ma"], "7800");
      EXPECT_FALSE(sent[i].contains("cde"));
      forms.push_back(sent[i]["cdx"]);
    }
  }
  std::vector<std::string> want = {"DL/K1AA", "K1AA", "K1AA/P"};
  for (int j = 1; j < 25; ++j) want.push_back(name(j));
  EXPECT_EQ(forms, want);
  EXPECT_EQ(slept_, 28s);  // one second between the 29 queries

  // The wait is told once the forms to ask about are known: one query each.
  const std::string queries = std::to_string(want.size());
  EXPECT_EQ(said_, (std::vector<std::string>{
                       "lookup: 40 CQ spots from N1ODE-2",
                       "note: " + queries + " queries to go, one a second: about " + queries + "s",
                       // Counted in the queries the note counts, with the wait left.
                       "lookup: 20 of 25 calls (22 of 27 queries, about 5s left)"}));
  ASSERT_EQ(done_.size(), 25u);
  EXPECT_DOUBLE_EQ(done_.front(), 0.1 + 0.9 / 25);
  EXPECT_DOUBLE_EQ(done_.back(), 1.0);
}

// The node sent over 100 spots: asked again per band, 40m cut again. K2BBB's
// answer is the node's own 100 newest; K2CCC's is cut by another skimmer.
class CappedLookupTest : public LookupRunTest {
 protected:
  void SetUp() override {
    LookupRunTest::SetUp();
    for (int i = 0; i < 30; ++i) {
      Time t = at(7, 0) + std::chrono::minutes(10 * i);
      net_.push_back({kNode, 14025.0, "K2AAA", "20m", t});
      net_.push_back({"S1AA", 14025.1, "K2AAA", "20m", t + 30s});
    }
    for (int i = 0; i < 105; ++i) {
      net_.push_back({kNode, 7030.0, "K2BBB", "40m", at(6, 40) + std::chrono::minutes(3 * i)});
    }
    for (int i = 0; i < 120; ++i) {
      net_.push_back({"S3CC", 14040.0, "K2CCC", "20m", at(10, 0) + std::chrono::minutes(i)});
    }
    for (Time t : {at(9, 0, 30), at(10, 30, 30), at(11, 0, 30)}) {
      net_.push_back({kNode, 14040.1, "K2CCC", "20m", t});
    }
  }
};

TEST_F(CappedLookupTest, CappedAnswersLeaveSpotsNotChecked) {
  struct Case {
    std::string name;
    std::function<bool(std::string_view)> keep;
    std::map<std::string, int64_t> classes;
    std::vector<std::string> not_checked;  // the times of the not checked rows
  };
  const std::vector<std::string> early_b = {"2026-12-15 06:55:00Z", "2026-12-15 06:58:00Z",
                                            "2026-12-15 07:01:00Z", "2026-12-15 07:04:00Z"};
  std::vector<std::string> with_c = {"2026-12-15 09:00:30Z"};
  with_c.insert(with_c.begin(), early_b.begin(), early_b.end());
  std::vector<std::string> kept_out = with_c;
  kept_out.push_back("2026-12-15 10:30:30Z");
  const Case cases[] = {
      {"every skimmer", {}, {{"confirmed", 32}, {"not checked", 5}, {"unproven", 96}}, with_c},
      // Without S3CC, K2CCC at 10:30 is still within 10 minutes of the cut
      // its answer had; at 11:00 it is plainly unproven.
      {"S3CC left out",
       [](std::string_view s) { return s != "S3CC"; },
       {{"confirmed", 30}, {"not checked", 6}, {"unproven", 97}},
       kept_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LookupResult> run = RunLookup(kNode, "", 6, now_, c.keep, say_, progress_);
    ASSERT_TRUE(run) << run.error().Message;
    EXPECT_EQ(run->Notes, std::vector<std::string>{
                              "40m: the station's spots were capped at 100; only back to 06:55Z"});
    ASSERT_EQ(run->Parts.size(), 1u);
    EXPECT_EQ(run->Parts[0].Spots, 133);
    EXPECT_EQ(classes(run->Parts[0]), c.classes);
    std::vector<std::string> not_checked;
    for (const Row& row : run->Parts[0].Rows) {
      if (row.Class != SpotClass::kNotChecked) continue;
      not_checked.push_back(row.T);
      EXPECT_EQ(row.Why, "lookup capped at 100 spots, reached back only to " +
                             std::string(row.Call == "K2BBB" ? "06:55Z" : "10:22Z"));
    }
    EXPECT_EQ(not_checked, c.not_checked);
    // Refused once, then the node, 4 bands and 3 calls.
    EXPECT_EQ(run->Queries, 9);
  }
  std::vector<std::map<std::string, std::string>> sent = queries();
  ASSERT_EQ(sent.size(), 18u);
  std::vector<std::string> bands;
  for (size_t i = 2; i < 6; ++i) bands.push_back(sent[i]["b"]);
  EXPECT_EQ(bands, (std::vector<std::string>{"1", "2", "4", "6"}));
  EXPECT_EQ(sent[6]["cdx"], "K2AAA");
  EXPECT_EQ(sent[8]["cdx"], "K2CCC");
}

TEST_F(LookupRunTest, NoSpotsGiveNoPartButTheCoverage) {
  net_.push_back({kNode, 7001.0, "K1AA", "40m", at(9, 58)});
  net_.push_back({"DL1XX-2", 7001.0, "K1AA", "40m", at(11, 0)});
  Result<LookupResult> run = RunLookup(kNode, "", 1, now_, {}, say_, progress_);
  ASSERT_TRUE(run) << run.error().Message;
  EXPECT_TRUE(run->Parts.empty());
  EXPECT_TRUE(run->Notes.empty());
  ASSERT_EQ(run->Covered.size(), 1u);
  EXPECT_EQ(run->Covered[0].From, at(11, 0));
  EXPECT_EQ(run->Queries, 2);
  EXPECT_EQ(said_, std::vector<std::string>{"lookup: 0 CQ spots from N1ODE-2"});
  EXPECT_TRUE(done_.empty());
}

// A site that answers a spotter's query with other spotters' rows: only the
// node's own count, the others are named in a note.
TEST_F(LookupRunTest, RowsOfAnotherSpotterAreNoSpotsOfTheNode) {
  any_spotter_ = true;
  struct Case {
    std::string name;
    int own;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"only another spotter's rows",
       0,
       {"the lookup answered 5 spots of other spotters to the query for N1ODE-2; left out"}},
      {"the node's and another spotter's",
       2,
       {"the lookup answered 5 spots of other spotters to the query for N1ODE-2; left out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.clear();
    for (int k = 0; k < 5; ++k) net_.push_back({"P1AA", 7001.0, "K1AA", "40m", at(11, 10 + k)});
    for (int k = 0; k < c.own; ++k) net_.push_back({kNode, 7010.0, "K1AB", "40m", at(11, 30 + k)});
    Result<LookupResult> run = RunLookup(kNode, "", 1, now_, {}, say_, progress_);
    ASSERT_TRUE(run) << run.error().Message;
    EXPECT_EQ(run->Notes, c.notes);
    if (c.own == 0) {
      EXPECT_TRUE(run->Parts.empty());
    } else {
      ASSERT_EQ(run->Parts.size(), 1u);
      EXPECT_EQ(run->Parts[0].Spots, c.own);
    }
  }
}

TEST_F(LookupRunTest, ErrorsEndTheRunUnchanged) {
  net_.push_back({kNode, 7001.0, "K1AA", "40m", at(11, 30)});
  net_.push_back({kNode, 7002.0, "K1AB", "40m", at(11, 31)});
  struct Case {
    std::string name;
    bool refuse;
    std::string fail_dx;
    bool down;
    std::string message;
  };
  const Case cases[] = {
      {"refused twice", true, "", false,
       R"(Kestrel lookup failed: {"error": "client version outdated", "ver_h": "tok7"})"},
      {"a call's query fails", false, "K1AB", false, "HTTP Error 503"},
      {"no site", false, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refuse_ = c.refuse;
    fail_dx_ = c.fail_dx;
    if (c.down) lookup::Server = [] { return std::string("http://127.0.0.1:1"); };
    Result<LookupResult> run = RunLookup(kNode, "", 1, now_, {}, say_, progress_);
    ASSERT_FALSE(run);
    if (c.down) {
      // The connection error names the milliseconds it took, which differ from try to try.
      const auto untimed = [](const std::string& m) {
        return std::regex_replace(m, std::regex("after [0-9]+ ms"), "after N ms");
      };
      EXPECT_NE(run.error().Message, "");
      EXPECT_EQ(untimed(run.error().Message), untimed(lookup::New().error().Message));
    } else {
      EXPECT_EQ(run.error().Message, c.message);
    }
  }
}

}  // namespace
}  // namespace kdv::quality
