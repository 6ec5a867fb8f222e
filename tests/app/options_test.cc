/*
 * Checks how readQuality turns command-line words into an Options record and a separate no_pager
 * flag, with std::nullopt as the sign of success. The main test builds each expected record from a
 * default one with the spotter set, changes the fields the arguments should touch, and compares
 * the records with ==. The other tests check that the parser sets its defaults itself and that the
 * pager flag stays out of the record.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "common/time.h"
#include "quality/quality.h"

namespace kdv::app {
namespace {

using quality::Options;

// The other fields keep the values of a fresh Options, so those have to agree with the defaults
// the parser sets for the comparisons to hold.
Options withSpotter(const std::string& spotter) {
  Options o;
  o.Spotter = spotter;
  return o;
}

TEST(ReadQualityTest, FillsTheOptionRecord) {
  struct Case {
    std::vector<std::string> args;
    Options want;
  };
  std::vector<Case> cases;
  cases.push_back({{"K1ABC/5"}, withSpotter("K1ABC/5")});
  {
    // A repeated option that holds one value keeps the last one given: 1d replaces 6h.
    Options o = withSpotter("K1ABC");
    o.Last = "1d";
    cases.push_back({{"K1ABC", "--last", "6h", "--last", "1d"}, o});
  }
  {
    // A text option takes the next argument whatever it looks like.
    Options o = withSpotter("K1ABC");
    o.Last = "--date";
    cases.push_back({{"--last", "--date", "K1ABC"}, o});
  }
  {
    Options o = withSpotter("K1ABC");
    // Without run logs, --to is a day and goes to DateTo, not to To. The value may follow as the
    // next word or after an equals sign.
    o.Date = FromCivil(2024, 3, 1);
    o.DateTo = FromCivil(2024, 3, 3);
    o.From = "11:00";
    cases.push_back({{"K1ABC", "--date", "2024-03-01", "--to=2024-03-03", "--from", "11:00"}, o});
  }
  {
    // With run logs, --to is the end of the run's part, kept as written.
    Options o = withSpotter("K1ABC");
    // Repeating --log adds to the list, unlike --last, and the order given is kept: b.log stays
    // ahead of a.log.
    o.Logs = {"b.log", "a.log"};
    o.From = "2024-03-01 11:00";
    o.To = "12:30";
    cases.push_back(
        {{"K1ABC", "--log", "b.log", "--to", "12:30", "--log=a.log", "--from", "2024-03-01 11:00"},
         o});
  }
  {
    Options o = withSpotter("K1ABC");
    o.Grid = "FN42";
    o.Feed = "feed.json";
    // --peers and --no-peers do not cancel each other; both end up in the record.
    o.Peers = 3;
    o.NoPeers = true;
    o.Reference = "W1AW/5";
    o.ReferenceLog = "AggregatorLog.txt";
    o.Match = true;
    o.ExcludeExperimental = true;
    cases.push_back({{"--grid", "FN42", "--feed=feed.json", "--peers", "3", "--no-peers",
                      "--reference", "W1AW/5", "--reference-log", "AggregatorLog.txt", "--match",
                      "--exclude-experimental", "K1ABC"},
                     o});
  }
  {
    Options o = withSpotter("K1ABC");
    // A plus sign before the number is accepted: "+7" is read as 7.
    o.Peers = 7;
    cases.push_back({{"K1ABC", "--peers=+7"}, o});
  }
  // After "--" a word is the spotter even if it starts with two dashes. A lone "-" and the
  // single-dash "-x" are taken as spotters without that marker.
  cases.push_back({{"--", "--K1ABC"}, withSpotter("--K1ABC")});
  cases.push_back({{"-"}, withSpotter("-")});
  cases.push_back({{"-x"}, withSpotter("-x")});

  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) {
      joined += a + " ";
    }
    SCOPED_TRACE(joined);
    Options got;
    bool no_pager = false;
    EXPECT_EQ(readQuality(c.args, got, no_pager), std::nullopt);
    EXPECT_FALSE(no_pager);
    EXPECT_TRUE(got == c.want) << "spotter " << got.Spotter << ", last " << got.Last << ", to "
                               << got.To << ", peers " << got.Peers;
  }
}

TEST(ReadQualityTest, DefaultsWhenNothingIsGiven) {
  Options got;
  got.Peers = 99;  // the parser sets the default itself
  // Starts true for the same reason: the call has to clear it, not just leave it alone.
  bool no_pager = true;
  ASSERT_EQ(readQuality(std::vector<std::string>{"K1ABC"}, got, no_pager), std::nullopt);
  EXPECT_FALSE(no_pager);
  EXPECT_EQ(got.Peers, 10);
  EXPECT_TRUE(IsZero(got.Date));
  EXPECT_TRUE(IsZero(got.DateTo));
  EXPECT_TRUE(got.Logs.empty());
  EXPECT_FALSE(got.NoPeers || got.Match || got.ExcludeExperimental);
}

// --no-pager says how the report is shown; the test's options do not change.
TEST(ReadQualityTest, NoPagerIsNoOptionOfTheTest) {
  Options got;
  bool no_pager = false;
  ASSERT_EQ(
      readQuality(std::vector<std::string>{"K1ABC", "--no-pager", "--last", "1d"}, got, no_pager),
      std::nullopt);
  EXPECT_TRUE(no_pager);
  Options want = withSpotter("K1ABC");
  want.Last = "1d";
  // --no-pager takes no value: had it swallowed the next word, Last would not be 1d here.
  EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace kdv::app
