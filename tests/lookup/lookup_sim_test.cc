// The lookup client against the simulated network's /spots.php.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lookup/lookup.h"
#include "paths/paths.h"
#include "pyfmt/pyfmt.h"
#include "support/replace.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kdv::lookup {
namespace {

using testing::ReadAll;
using testing::Replace;
using testing::SimProcess;
using testing::TempDir;

// The folder, the simulator and the busy spotter's call are static: made once for the suite and
// shared by its tests. server_url_ is a plain member, so every test gets a new one.
class LookupSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    SimProcess generate(KDV_SIM,
                        {"generate", "--preset", "small", "--date", "2026-12-01", "--seed", "7",
                         "--out", (*dir_ / "data").string()},
                        false);
    // Inside this static function a failed ASSERT returns at once, so truth.json is read only
    // after a generate run that went well.
    ASSERT_TRUE(generate.Ok());
    Result<pyfmt::Value> truth = pyfmt::Parse(ReadAll(*dir_ / "data" / "truth.json"));
    ASSERT_TRUE(truth);
    busy_ = new std::string(truth->Get("busy_node").Text(""));
    sim_ = new SimProcess(KDV_SIM,
                          {"serve", "--data", (*dir_ / "data").string(), "--http-port", "0",
                           "--telnet-port", "0", "--log", (*dir_ / "log.jsonl").string()},
                          true);
    // Port 0 in the arguments asks the system for a free port, so the number is known only from
    // the running process.
    ASSERT_GT(sim_->HttpPort(), 0);
  }
  static void TearDownTestSuite() {
    // The simulator goes before the folder that holds its data and its log. Deleting a null
    // pointer does nothing, so a set-up that stopped early is fine here.
    delete sim_;
    delete busy_;
    delete dir_;
  }
  Replace<std::function<std::string()>> server_url_{
      Server, [] { return "http://127.0.0.1:" + std::to_string(sim_->HttpPort()); }};

  // The spot queries the server logged (the band list left out), in order.
  static std::vector<pyfmt::Value> logged() {
    std::vector<pyfmt::Value> out;
    std::string log = ReadAll(*dir_ / "log.jsonl");
    size_t start = 0;
    // Only lines closed by a newline are parsed, so a last entry still being written is left out.
    for (size_t nl = log.find('\n'); nl != std::string::npos; nl = log.find('\n', start)) {
      Result<pyfmt::Value> entry = pyfmt::Parse(log.substr(start, nl - start));
      start = nl + 1;
      if (entry && entry->Get("path").Text("") == "/spots.php" &&
          !entry->Get("query").Get("meta").Exists()) {
        out.push_back(*entry);
      }
    }
    return out;
  }

  static TempDir* dir_;
  static SimProcess* sim_;
  static std::string* busy_;
};

TempDir* LookupSimTest::dir_ = nullptr;
SimProcess* LookupSimTest::sim_ = nullptr;
std::string* LookupSimTest::busy_ = nullptr;

TEST_F(LookupSimTest, TokenExchangeCapAndBands) {
  Result<Lookup> made = New();
  ASSERT_TRUE(made) << made.error().Message;
  Lookup& l = *made;
  EXPECT_EQ(l.BandCodes(), (std::vector<std::string>{"160m", "80m", "60m", "40m", "30m", "20m",
                                                     "17m", "15m", "12m", "10m", "6m"}));
  EXPECT_TRUE(l.HasBand("20m"));
  EXPECT_FALSE(l.HasBand("2m"));

  const Time now = Now();
  Result<Answer> day = l.Query(86400, *busy_, "", "", 1);
  ASSERT_TRUE(day) << day.error().Message;
  EXPECT_EQ(l.QueryCount(), 2);  // refused without the token, then repeated with it
  EXPECT_EQ(day->Spots.size(), kMaxSpots);
  EXPECT_FALSE(day->Complete);
  for (const spots::Spot* s : day->Spots) {
    EXPECT_EQ(s->Spotter, *busy_);
    EXPECT_EQ(s->Mode, "CW");
    EXPECT_TRUE(l.HasBand(s->Band.view())) << s->Band.view();
    // 86400 seconds is 24 hours; the bound allows one hour more.
    EXPECT_GE(s->T, now - std::chrono::hours(25));
    EXPECT_TRUE(s->DeCont.empty());
  }

  // Two minutes of the same spotter stay below the cap, so this answer counts as complete. The
  // token is known by now and the query is sent once.
  Result<Answer> recent = l.Query(120, *busy_, "", "", 1);
  ASSERT_TRUE(recent) << recent.error().Message;
  EXPECT_LT(recent->Spots.size(), kMaxSpots);
  EXPECT_TRUE(recent->Complete);

  Result<Answer> unlisted = l.Query(86400, *busy_, "", "2m", 1);
  ASSERT_TRUE(unlisted) << unlisted.error().Message;
  EXPECT_TRUE(unlisted->Spots.empty());
  EXPECT_TRUE(unlisted->Complete);
  // The band that is not listed is still asked for: 2 queries for the first call, then 1 and 1,
  // make 4.
  EXPECT_EQ(l.QueryCount(), 4);

  std::vector<pyfmt::Value> log = logged();
  // The checks below index up to log[3], so a wrong count has to end the test here.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_FALSE(log[0].Get("query").Get("h").Exists());
  for (size_t i = 1; i < log.size(); ++i) {
    EXPECT_TRUE(log[i].Get("query").Get("h").Truthy()) << "query " << i;
  }
  EXPECT_EQ(log[1].Get("query").Get("cde").Text(""), *busy_);
  // The "?" default tells a missing key from an empty one: b must be there, with nothing in it.
  EXPECT_EQ(log[3].Get("query").Get("b").Text("?"), "");
  for (const pyfmt::Value& entry : log) {
    EXPECT_EQ(entry.Get("agent").Text(""), paths::UserAgent());
  }
}

}  // namespace
}  // namespace kdv::lookup
