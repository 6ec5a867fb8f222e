/*
 * Pins the JSON text of the comparison results as exact strings, so key order, spacing and number
 * form all count. Rows for unpaired spots and left-out spans are built by hand and checked alone.
 * A whole HeadToHead is then written twice, first with its lead unset and then with values filled
 * in.
 */
#include "quality/engine/compare.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quality/engine/summary.h"

namespace kdv::quality {
namespace {

TEST(UnpairedJSON, OptionalKeys) {
  struct Case {
    Unpaired u;
    const char* want;
  };
  // An empty text and a false last flag drop their keys, while heard_by_others is written even
  // when false.
  const Case cases[] = {
      {{"2026-10-19 12:00:00Z", "20m", 14025.1, "K9XX", false, "", false},
       R"({"t": "2026-10-19 12:00:00Z", "band": "20m", "khz": 14025.1, "call": "K9XX", "heard_by_others": false})"},
      {{"2026-10-19 12:00:00Z", "20m", 14025, "K9XX", true, "yes", true},
       R"({"t": "2026-10-19 12:00:00Z", "band": "20m", "khz": 14025, "call": "K9XX", "heard_by_others": true, )"
       R"("decoded": "yes", "not_checked": true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.u.JSON(), c.want);
}

TEST(LeftOutJSON, RFC3339Times) {
  LeftOut l{"Aggregator log silent", FromCivil(2026, 10, 19, 10, 0, 0),
            FromCivil(2026, 10, 19, 10, 29, 0)};
  EXPECT_EQ(
      l.JSON(),
      R"({"what": "Aggregator log silent", "from": "2026-10-19T10:00:00Z", "to": "2026-10-19T10:29:00Z"})");
  // Trailing zeros of the fraction go: 250'000'000 ns prints as .25, and whole seconds print
  // without a point.
  EXPECT_EQ(RFC3339(FromCivil(2026, 1, 2, 3, 4, 5, 250'000'000)), "2026-01-02T03:04:05.25Z");
}

TEST(HeadToHeadJSON, KeysNullLeadAndHiddenLists) {
  HeadToHead h;
  h.Bands = {{"20m", 14000.5, 14070, 1.5, 90}};
  h.NodeSpots = 10;
  h.RefSpots = 12;
  h.RefOnly = {{"2026-10-19 12:00:00Z", "20m", 14025, "K9XX", true, "", false}};
  // Both lists need a row here; with empty ones the search for heard_by_others below would pass
  // without proving that they stay out of the JSON.
  h.NodeOnly = h.RefOnly;
  h.Node = std::make_shared<Summary>(Summarize("K1ABC-1", {}));
  h.Ref = std::make_shared<Summary>(Summarize("K1ABC/5", {}));
  h.NotJudged = 2;
  std::string json = h.JSON();
  EXPECT_EQ(
      json.substr(0, json.find(R"("node_scored")")),
      R"({"bands": [{"band": "20m", "lo_khz": 14000.5, "hi_khz": 14070, "hours": 1.5}], "left_out": [], )"
      R"("node_spots": 10, "reference_spots": 12, "shared_calls": 0, "node_first": 0, "reference_first": 0, )"
      R"("tie": 0, "median_lead_s": null, "decodes": false, "lookup": false, )");
  EXPECT_NE(json.find(R"("reference_scored": {"spotter": "K1ABC/5", )"), std::string::npos);
  EXPECT_TRUE(json.ends_with(R"(, "not_judged": 2})"));
  EXPECT_EQ(json.find("heard_by_others"), std::string::npos);

  // A set lead replaces the null and keeps its sign.
  h.LeadS = -2.5;
  h.Shared = 3;
  EXPECT_NE(h.JSON().find(R"("shared_calls": 3, )"), std::string::npos);
  EXPECT_NE(h.JSON().find(R"("median_lead_s": -2.5, )"), std::string::npos);
}

}  // namespace
}  // namespace kdv::quality
