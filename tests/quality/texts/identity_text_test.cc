/*
 * Pins the exact Markdown that identityText writes about one spotter: its ID, software, location,
 * settings and band limits. Each test with an entry parses a small JSON object into a pyfmt value
 * and passes it by pointer, with the spotter ID and a node count. A null pointer stands for a
 * spotter the feed doesn't list, and gives one sentence in place of the list. One full entry is
 * compared whole, while the table of pieces compares a single line per case and the fixed ending.
 */
#include "quality/texts/identity_text.h"

#include <string>

#include <gtest/gtest.h>

#include "pyfmt/pyfmt.h"

namespace kdv::quality {
namespace {

constexpr std::string_view kLast =
    "Only Kestrel sees the rest of the ID message: the sign-in, operator name and QTH, clock "
    "fields, fingerprint, the version on each spot post, and whether it accepts the node.";

// A parse error is recorded with the JSON text but doesn't stop the test: the caller goes on with
// a default value, so an empty result is never dereferenced.
pyfmt::Value entry(std::string_view json) {
  Result<pyfmt::Value> v = pyfmt::Parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : pyfmt::Value{};
}

TEST(IdentityTextTest, NotInTheFeed) {
  // The node count reaches the text only when the entry is null; FullEntry passes the same 812 and
  // its body doesn't show it.
  EXPECT_EQ(identityText("K1ABC", nullptr, 812),
            "Not in Kestrel's node feed now (812 nodes listed): offline for over an hour, not yet "
            "posting, or posting under another spotter ID.");
}

TEST(IdentityTextTest, FullEntry) {
  const pyfmt::Value e = entry(
      R"({"call": "K1ABC-1", "grid": "FN42", "cont": "NA", "sk_ver": "CW Skimmer 2.1",
          "ag_ver": "Aggregator v6.4", "sk_opt": "Valid<br>Spot all", "agg_f": "t",
          "lst_age": "online", "fst_age": "2 years",
          "band": [["CW", "20m", "14000~14070"], ["CW", "40m", "7000~7040.5"]]})");
  // The option string is split at its <br> into the validation word and the spot option, and the
  // flag "t" reads as on. Both limits are CW, so the mode is named once, at the end of the line.
  EXPECT_EQ(identityText("K1ABC-1", &e, 812),
            "- **Spotter ID:** K1ABC-1 (node 1), online; first seen 2 years\n"
            "- **Software:** `CW Skimmer 2.1` / `Aggregator v6.4` (the skimmer and Aggregator "
            "version fields)\n"
            "- **Location:** FN42, NA\n"
            "- **Settings:** validation Valid; Spot all; SCP filter on\n"
            "- **Bands:** 20m 14000~14070, 40m 7000~7040.5 (CW)\n"
            "\n" +
                std::string(kLast));
}

// The line of the body that starts with `prefix`.
std::string lineOf(const std::string& body, std::string_view prefix) {
  size_t at = body.find(prefix);
  // Passing npos on to substr would throw; this text matches no case, so the comparison fails and
  // shows what happened.
  if (at == std::string::npos) return "(missing)";
  // On a last line without a newline, find gives npos, and npos - at is still more than what is
  // left, so substr runs to the end of the body.
  return body.substr(at, body.find('\n', at) - at);
}

TEST(IdentityTextTest, Pieces) {
  struct Case {
    std::string name, spotter, json, prefix, want;
  };
  // Absent fields have their own fallbacks: a version reads (empty), the SCP flag reads ?, and
  // without a last-seen age the node is just "listed". The mode goes in front of each limit as
  // soon as two modes occur. A repeated limit is printed once, with both counts: 2 entries for 1
  // limits.
  const Case cases[] = {
      {"area form", "K1ABC/5", "{}", "- **Spotter ID:**",
       "- **Spotter ID:** K1ABC/5 (call area 5), listed"},
      {"bare form", "K1ABC", "{}", "- **Spotter ID:**",
       "- **Spotter ID:** K1ABC (one node), listed"},
      {"an ID that does not parse", "K1-ABC-X", "{}", "- **Spotter ID:**",
       "- **Spotter ID:** K1-ABC-X (one node), listed"},
      {"last seen", "K1ABC", R"({"lst_age": "3 hours"})", "- **Spotter ID:**",
       "- **Spotter ID:** K1ABC (one node), last seen 3 hours"},
      {"online only", "K1ABC", R"({"lst_age": "online", "fst_age": ""})", "- **Spotter ID:**",
       "- **Spotter ID:** K1ABC (one node), online"},
      {"missing versions", "K1ABC", R"({"ag_ver": "6.4"})", "- **Software:**",
       "- **Software:** `(empty)` / `6.4` (the skimmer and Aggregator version fields)"},
      {"missing location", "K1ABC", R"({"grid": ""})", "- **Location:**",
       "- **Location:** (no grid), (no continent)"},
      {"one setting piece", "K1ABC", R"({"sk_opt": "Valid", "agg_f": "f"})", "- **Settings:**",
       "- **Settings:** validation Valid; (no spot option); SCP filter off"},
      {"no settings", "K1ABC", "{}", "- **Settings:**",
       "- **Settings:** validation (empty); (no spot option); SCP filter ?"},
      {"an odd SCP flag shown as it reads", "K1ABC", R"({"agg_f": "maybe"})", "- **Settings:**",
       "- **Settings:** validation (empty); (no spot option); SCP filter maybe"},
      {"no band limits", "K1ABC", R"({"band": []})", "- **Bands:**", "- **Bands:** none published"},
      {"two modes", "K1ABC",
       R"({"band": [["CW", "20m", "14000~14070"], ["RTTY", "20m", "14080~14100"]]})",
       "- **Bands:**", "- **Bands:** CW 20m 14000~14070, RTTY 20m 14080~14100"},
      {"a limit listed twice", "K1ABC",
       R"({"band": [["CW", "20m", "14000~14070"], ["CW", "20m", "14000~14070"]]})", "- **Bands:**",
       "- **Bands:** 20m 14000~14070 (CW); 2 entries for 1 limits, so some are listed more than "
       "once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pyfmt::Value e = entry(c.json);
    const std::string body = identityText(c.spotter, &e, 3);
    EXPECT_EQ(lineOf(body, c.prefix), c.want);
    // Whichever fields are missing, the ending must still come last, after a blank line.
    EXPECT_TRUE(body.ends_with("\n\n" + std::string(kLast)));
  }
}

}  // namespace
}  // namespace kdv::quality
