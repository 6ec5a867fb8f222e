/*
 * Checks how text becomes data: feed lines into rows, frequencies into band names, and typed call
 * signs into valid ones. The tests are mostly tables, with each case traced by its input so that a
 * failure names the line. ParseLine is given the time of receipt, so its results depend on nothing
 * outside the call. ConfiguredCall does read the user's configuration, so its test points HOME at
 * a temporary folder first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/env.h"
#include "support/temp_dir.h"
#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

// Differs from the times written in the lines below, which proves that the date is the time of
// receipt.
const Time kAt = FromCivil(2026, 12, 14, 10, 20, 30);

// The row ParseLine should make of a line received at kAt.
Row want(std::string spotter, std::string freq, std::string band, std::string dx, std::string kind,
         std::string db, std::string speed, std::string mode) {
  // The fields follow the column order of the day files. The spot's kind (CQ, DX, ...) sits in the
  // ninth and the transmission mode in the last; prefixes and continents stay empty after parsing.
  return Row{spotter, "", "", freq, band, dx, "", "", kind, db, "2026-12-14 10:20:30", speed, mode};
}

// The cases fix what is normalised and what is not. The spotter loses "-#" but keeps "-1", the DX
// call is put in capitals, and the frequency stays as written ("14085" gains no decimal). A kind
// may be two words, text after the time is ignored, and 14360.0 still makes a row, with an empty
// band.
TEST(ParseLineTest, SpotLines) {
  struct Case {
    std::string line;
    Row row;
  };
  const Case cases[] = {
      {"DX de K1ABC-#: 14025.0 W1AW CW 12 dB 25 WPM CQ 1234Z",
       want("K1ABC", "14025.0", "20m", "W1AW", "CQ", "12", "25", "CW")},
      {"  DX de K1ABC-1-#:   7012.5  w1aw   CW  -3 dB 18 WPM DX    0001Z \r",
       want("K1ABC-1", "7012.5", "40m", "W1AW", "DX", "-3", "18", "CW")},
      {"DX de K1ABC/5:\t14085 OH2XYZ RTTY 8 dB 45 BPS CQ 2359Z",
       want("K1ABC/5", "14085", "20m", "OH2XYZ", "CQ", "8", "45", "RTTY")},
      {"DX de K1ABC-#: 14100.0 4U1UN CW 20 dB 22 WPM NCDXF B 1200Z trailing text",
       want("K1ABC", "14100.0", "20m", "4U1UN", "NCDXF B", "20", "22", "CW")},
      {"DX de K1ABC-#: 14360.0 W1AW CW 12 dB 25 WPM BEACON 1234Z",
       want("K1ABC", "14360.0", "", "W1AW", "BEACON", "12", "25", "CW")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<Row> row = ParseLine(c.line, kAt);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, c.row);
  }
}

// Three of these are one step from a valid spot: SSB as the mode, a time of two digits, and a
// spotter in small letters, which is refused although a DX call in small letters is accepted.
TEST(ParseLineTest, OtherLinesAreNotSpots) {
  const char* lines[] = {
      "",
      "Please enter your call:",
      "To ALL de K1ABC: contest this weekend",
      "DX de K1ABC-#: 14025.0 W1AW SSB 12 dB 25 WPM CQ 1234Z",
      "DX de K1ABC-#: 14025.0 W1AW CW 12 dB 25 WPM CQ 12Z",
      "DX de k1abc-#: 14025.0 W1AW CW 12 dB 25 WPM CQ 1234Z",
      "WWV de W0MU <18>:   SFI=132, A=8, K=2",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseLine(line, kAt).has_value());
  }
}

TEST(BandOfTest, EdgesAreInclusive) {
  struct Case {
    double khz;
    std::string band;
  };
  const Case cases[] = {
      {1799.9, ""},  {1800, "160m"}, {2000, "160m"}, {3500, "80m"},  {5450, "60m"},
      {7300, "40m"}, {10100, "30m"}, {10150.1, ""},  {14000, "20m"}, {14350.0, "20m"},
      {14360, ""},   {18168, "17m"}, {21450, "15m"}, {24890, "12m"}, {29700, "10m"},
      {50000, "6m"}, {54000, "6m"},  {144000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.khz);
    EXPECT_EQ(BandOf(c.khz), c.band);
  }
}

// "K1ABC-1" is refused here although ParseLine accepts it as a spotter: the suffix belongs to feed
// lines, not to a call to log in with.
TEST(CallsignTest, FormAndConfiguration) {
  struct Case {
    std::string call;
    bool ok;
  };
  const Case cases[] = {
      {"K1ABC", true},
      {"K1ABC/P", true},
      {"W1A", true},
      {"AB", false},
      {"K1ABC-1", false},
      {"k1abc", false},
      {"K1ABCDEFGHIJK", false},
      {"K1 ABC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(IsCallsign(c.call), c.ok);
  }

  // The second call sees the file written after the first, so the answer must not be cached. The
  // value is trimmed and put in capitals, which lets a user type it loosely.
  kdv::testing::TempDir home;
  paths::ScopedEnv env;
  env.Set("HOME", home.path().string());
  EXPECT_EQ(ConfiguredCall(), "");
  home.Write(".config/kestrel-dude-vazadevori/config.json", R"({"listen_call": " k1abc/p "})");
  EXPECT_EQ(ConfiguredCall(), "K1ABC/P");
}

}  // namespace
}  // namespace kdv::telnet
