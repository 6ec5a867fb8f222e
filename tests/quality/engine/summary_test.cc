/*
 * Adds hand-made Parts into a Summary and checks the totals, percentages, medians, orders and
 * JSON. A Part stands for one scored stretch of a node's spots; Summarize takes them all at once,
 * while Summing takes them one by one through Add and is used up by Done. Summing can also run
 * without lists, which drops Fields and Hours but must leave the other figures as they were. Calls
 * are merged over the Parts before they are counted, so a call confirmed in one Part can clear the
 * same call in another.
 */
#include "quality/engine/summary.h"

#include "quality/class_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kdv::quality {
namespace {

// Makes a row that differs only in time and class. The class is given by its written name, as in
// the class counts of part().
Row row(std::string t, std::string cls) {
  Row r;
  r.T = std::move(t);
  r.Band = "20m";
  r.Khz = 14025;
  r.Call = "K9XX";
  r.Class = ClassNamed(cls);
  r.Why = "not heard by any other skimmer that day";
  return r;
}

// Keeps Spots equal to the sum of the class counts, the rule Score's own Parts follow. The call
// sets, rows and fields stay empty for the test to fill.
Part part(std::vector<std::pair<std::string, int>> classes) {
  Part p;
  for (const auto& [key, n] : classes) {
    p.Classes.Add(key, n);
    p.Spots += n;
  }
  return p;
}

// With nothing to divide by, percentages are 0, while medians and intervals have no value and are
// written as null. "fields" appears as an empty object because the full summary has its lists,
// even though they hold nothing.
TEST(Summarize, NoParts) {
  Summary s = Summarize("K1ABC-1", {});
  EXPECT_EQ(s.SpotN, 0);
  EXPECT_EQ(s.SpotsHeardPct, 0);
  EXPECT_FALSE(s.PPMMedian);
  EXPECT_FALSE(s.LagMedian);
  EXPECT_EQ(
      s.JSON(),
      R"({"spotter": "K1ABC-1", "spots": 0, "spot_n": 0, "calls": 0, "bands": [], "spot_classes": {}, )"
      R"("spots_heard": 0, "spots_heard_pct": 0, "spots_not_heard": 0, "spots_unchecked": 0, )"
      R"("calls_confirmed": 0, "calls_unique": 0, "spot_junk": 0, "junk_calls": 0, "spot_junk_pct": 0, )"
      R"("spot_unproven": 0, "unproven_calls": 0, "spot_unproven_pct": 0, "ppm_median": null, )"
      R"("ppm_ci": null, "ppm_n": 0, "lag_median": null, "lag_n": 0, "lag_late_pct": 0, "images": [], )"
      R"("dup_n": 0, "snr_n": 0, "snr_zero": 0, "snr_high": 0, "own_call": 0, "fields": {}})");
}

// Counts of calls and of spots follow different rules, and this data separates them. Spots are
// summed by class; calls come from the merged sets, so K8YY, met in both Parts and on two bands,
// is one call.
TEST(Summarize, CallsAcrossPartsAndBands) {
  Part a = part({{"confirmed", 1}, {"unproven", 1}});
  a.CallSet = {{"20m", "K9XX"}, {"20m", "K8YY"}};
  a.HeardCalls = {{"40m", "K8YY"}};
  a.UnprovenCalls = {{"20m", "K8YY"}};
  a.Rows = {row("2026-10-19 12:00:00Z", "unproven")};
  Part b = part({{"bust", 1}, {"confirmed", 2}, {"not checked", 1}});
  b.CallSet = {{"20m", "K1ABD"}, {"40m", "K8YY"}, {"15m", "K7ZZ"}};
  b.BustCalls = {{"20m", "K1ABD"}};
  b.HeardCalls = {{"20m", "K1ABD"}, {"15m", "K7ZZ"}};
  b.Rows = {row("2026-10-19 13:00:00Z", "bust"), row("2026-10-19 13:05:00Z", "not checked")};
  Summary s = Summarize("K1ABC-1", std::vector<Part>{a, b});
  EXPECT_EQ(s.SpotClasses.Keys,
            (std::vector<std::string>{"confirmed", "unproven", "bust", "not checked"}));
  EXPECT_EQ(s.Spots, 6);
  // The unchecked spot is taken out before dividing: 6 - 1 = 5, which makes 3 heard 60 % and the
  // one bust and the one unproven 20 % each.
  EXPECT_EQ(s.SpotN, 5);
  EXPECT_EQ(s.SpotsHeard, 3);
  EXPECT_EQ(s.SpotsNotHeard, 2);
  EXPECT_EQ(s.SpotsUnchecked, 1);
  EXPECT_DOUBLE_EQ(s.SpotsHeardPct, 60);
  EXPECT_DOUBLE_EQ(s.SpotJunkPct, 20);
  EXPECT_DOUBLE_EQ(s.SpotUnprovenPct, 20);
  // Heard: 40m K8YY, 20m K1ABD, 15m K7ZZ; unproven 20m K8YY; the bust K1ABD was
  // confirmed later, so it is no junk call.
  EXPECT_EQ(s.Calls, 4);
  EXPECT_EQ(s.CallsConfirmed, 3);
  EXPECT_EQ(s.CallsUnique, 1);
  EXPECT_EQ(s.JunkCalls, 0);
  // Junk is counted per spot as well as per call: the bust spot remains in SpotJunk although its
  // call was cleared.
  EXPECT_EQ(s.SpotJunk, 1);
  // K8YY was heard on 40m but stays unproven on 20m, so a confirmation clears a call only on its
  // own band.
  EXPECT_EQ(s.UnprovenCalls, 1);
  EXPECT_EQ(s.Bands, (std::vector<std::string>{"15m", "20m", "40m"}));
  ASSERT_EQ(s.Rows.size(), 3u);
  EXPECT_EQ(s.Rows[1].Class, SpotClass::kBust);
}

// Spots exist, but none of them was checked, so the divisor SpotN is 0. The percentages must come
// out as 0 and not as NaN.
TEST(Summarize, AllNotChecked) {
  Summary s = Summarize("K1ABC-1", std::vector<Part>{part({{"not checked", 4}})});
  EXPECT_EQ(s.SpotN, 0);
  EXPECT_EQ(s.SpotsUnchecked, 4);
  EXPECT_EQ(s.SpotsHeardPct, 0);
  EXPECT_EQ(s.SpotJunkPct, 0);
  EXPECT_EQ(s.SpotUnprovenPct, 0);
}

// The interval is 1.96 times the standard deviation over the root of the count. For 1, 2, 3 the
// deviation is 1, giving 1.96 / sqrt(3), about 1.13; a single value has no spread, so no interval.
// Of the delays 10, 61 and 75 two are over 60 s, hence 200 / 3 percent late.
TEST(Summarize, SkewAndTiming) {
  struct Case {
    const char* name;
    std::vector<double> ppm;
    std::vector<double> lag;
    std::optional<double> mean, ci;
    std::optional<double> lag_median;
    double late;
  };
  const std::vector<Case> cases = {
      {"one value each", {1.5}, {10}, 1.5, std::nullopt, 10, 0},
      {"several", {1, 2, 3}, {10, 61, 75}, 2, 1.96 / std::sqrt(3.0), 61, 200.0 / 3},
      {"none", {}, {}, std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    Part p;
    for (double v : c.ppm) p.Fields.PPMBand.push_back({"20m", v});
    p.Fields.PPM = {99};  // only the per-band values count for the skew
    p.Fields.Lag = c.lag;
    Summary s = Summarize("K1ABC-1", std::vector<Part>{p});
    EXPECT_EQ(s.PPMN, static_cast<int64_t>(c.ppm.size())) << c.name;
    EXPECT_EQ(s.PPMMedian, c.mean) << c.name;
    // Whether a value exists is compared first, because value_or(0) on the next line would make a
    // missing interval look the same as one of 0.
    EXPECT_EQ(s.PPMCI.has_value(), c.ci.has_value()) << c.name;
    EXPECT_NEAR(s.PPMCI.value_or(0), c.ci.value_or(0), 1e-12) << c.name;
    EXPECT_EQ(s.LagN, static_cast<int64_t>(c.lag.size())) << c.name;
    EXPECT_EQ(s.LagMedian, c.lag_median) << c.name;
    EXPECT_NEAR(s.LagLatePct, c.late, 1e-9) << c.name;
  }
}

// A nearby node is summed without its measurement lists: every figure, row
// and count is the same as the full summary's, only Fields is absent. The
// delays are kept as counts of each value, so their median is checked with
// odd and even counts, repeated values and values either side of 60 s.
// Parts that share an hour (a day's edge) add up in it; without lists (a
// nearby node) no hours are kept; the JSON lists them after "fields".
TEST(Summarize, HoursAcrossParts) {
  const auto at = [](int day, int hour) { return FromCivil(2026, 10, day, hour); };
  Part a = part({{"confirmed", 4}, {"unproven", 1}});
  a.Hours = {{at(19, 22), 2, 2}, {at(19, 23), 3, 2}};
  Part b = part({{"confirmed", 2}});
  b.Hours = {{at(19, 23), 1, 1}, {at(20, 1), 1, 1}};
  const Summary s = Summarize("K1ABC-1", std::vector<Part>{a, b});
  std::string hours;
  for (const HourSpots& h : s.Hours) hours += h.JSON() + " ";
  // The shared 23:00 hour appears once, with 3 + 1 spots and 2 + 1 confirmed.
  EXPECT_EQ(hours, R"({"t": "2026-10-19 22:00Z", "spots": 2, "confirmed": 2} )"
                   R"({"t": "2026-10-19 23:00Z", "spots": 4, "confirmed": 3} )"
                   R"({"t": "2026-10-20 01:00Z", "spots": 1, "confirmed": 1} )");
  EXPECT_NE(s.JSON().find(R"(, "hours": [{"t": "2026-10-19 22:00Z", )"), std::string::npos);

  Summing peer("W1AA", false);
  peer.Add(a);
  // Done is called on an rvalue, so `peer` must not be used after this line.
  const Summary p = std::move(peer).Done();
  EXPECT_TRUE(p.Hours.empty());
  EXPECT_EQ(p.JSON().find("\"hours\""), std::string::npos);
  // An empty list of hours leaves the key out even in a full summary.
  EXPECT_EQ(Summarize("W1AA", {}).JSON().find("\"hours\""), std::string::npos);
}

TEST(Summing, WithoutListsKeepsEveryFigure) {
  struct Case {
    std::string name;
    std::vector<double> lagA, lagB;
  };
  // The medians, worked out over both Parts: 3 from -4, 3, 70; 32 from -4, 3, 61, 70; 5 as the
  // fourth of seven values; 63.5 from 7 and 120. In the last case there is none.
  const Case cases[] = {
      {"odd count", {3, 70}, {-4}},
      {"even count", {3, 70}, {-4, 61}},
      {"repeated middle values", {5, 5, 60, 60.5}, {5, -2.5, 60}},
      {"one part without delays", {}, {120, 7}},
      {"no delays", {}, {}},
  };
  for (const Case& c : cases) {
    Part a = part({{"confirmed", 3}, {"unproven", 1}});
    a.Rows = {row("2026-10-19 12:00:00Z", "unproven")};
    a.Fields.PPMBand = {{"20m", 0.5}, {"40m", -1.25}};
    a.Fields.PPM = {0.5, -1.25};
    a.Fields.Lag = c.lagA;
    a.Fields.DT = {1};
    a.CallSet = {{"20m", "K9XX"}, {"40m", "K8YY"}};
    a.HeardCalls = {{"40m", "K8YY"}};
    a.UnprovenCalls = {{"20m", "K9XX"}};
    Part b = part({{"confirmed", 2}, {"bust", 1}});
    b.Rows = {row("2026-10-20 01:00:00Z", "bust")};
    b.Fields.PPMBand = {{"20m", 2}};
    b.Fields.Lag = c.lagB;
    b.CallSet = {{"20m", "K9XX"}, {"20m", "K7ZZ"}};
    b.HeardCalls = {{"20m", "K9XX"}};
    b.BustCalls = {{"20m", "K7ZZ"}};

    Summary full = Summarize("K1ABC-1", std::vector<Part>{a, b});
    Summing lean("K1ABC-1", false);
    lean.Add(a);
    lean.Add(b);
    Summary figures = std::move(lean).Done();
    EXPECT_FALSE(figures.Fields.has_value()) << c.name;
    EXPECT_EQ(figures.PPMN, 3) << c.name;
    EXPECT_EQ(figures.LagN, static_cast<int64_t>(c.lagA.size() + c.lagB.size())) << c.name;
    // Fields is the one intended difference here, so once it is removed from the full summary the
    // two JSON texts must be identical. That covers whatever the JSON writes, with the rows and
    // their order.
    full.Fields.reset();
    EXPECT_EQ(figures.JSON(), full.JSON()) << c.name;
  }
}

// Rows are kept packed between parts: every field comes back as it was, in
// the order the parts gave them.
TEST(Summing, RowsComeBackWhole) {
  // The values are chosen to be easy to lose in packing: a text longer than one byte can count, a
  // negative number and a frequency that needs most of a double's digits. The empty row between
  // the two others shows that empty fields don't shift what follows.
  Row full = row("2026-10-19 12:00:00Z", "bust");
  full.Real = "K9XXX";
  full.Why = std::string(300, 'w');
  full.Gate = Gate::kReads;
  full.Junk = true;
  full.Busy = "W1AW";
  full.Skimmers = 7;
  full.RealSkimmers = -3;
  full.Khz = 14025.123456789;
  Row bare;
  Part a, b;
  a.Rows = {full, bare};
  b.Rows = {row("2026-10-20 01:00:00Z", "unproven")};
  Summary s = Summarize("K1ABC-1", std::vector<Part>{a, b});
  ASSERT_EQ(s.Rows.size(), 3u);
  EXPECT_EQ(s.Rows[0].JSON(), full.JSON());
  EXPECT_EQ(s.Rows[0].Why, full.Why);
  EXPECT_EQ(s.Rows[1].JSON(), bare.JSON());
  EXPECT_EQ(s.Rows[2].JSON(), b.Rows[0].JSON());
}

// After the images, the numbers in Own are repeats, signal count, zero, high and own call, and
// they add up field by field: 1 + 2 repeats, 2 + 3 signals. Images keep the order of the Parts,
// but beacons are sorted by time over all Parts, so b's 10:00 lands between a's two.
TEST(Summarize, OwnCountsImagesAndBeacons) {
  Part a, b;
  a.Own = {
      {Image{"2026-10-19 12:00:30Z", "20m", "K9XX", 14073, 14025, 48, nullptr}}, 1, 2, 1, 0, 1};
  b.Own = {{Image{"2026-10-19 09:00:30Z", "40m", "K8YY", 7073, 7025, 48, nullptr}}, 2, 3, 0, 1, 0};
  a.Beacons = {{"2026-10-19 12:00:00Z", "20m", 14100, "4U1UN", "NCDXF B", true},
               {"2026-10-19 08:00:00Z", "20m", 14100, "4U1UN", "NCDXF B", false}};
  b.Beacons = {{"2026-10-19 10:00:00Z", "20m", 14100, "4U1UN", "BEACON", true}};
  Summary s = Summarize("K1ABC-1", std::vector<Part>{a, b});
  EXPECT_EQ(s.DupN, 3);
  EXPECT_EQ(s.SNRN, 5);
  EXPECT_EQ(s.SNRZero, 1);
  EXPECT_EQ(s.SNRHigh, 1);
  EXPECT_EQ(s.OwnCall, 1);
  ASSERT_EQ(s.Images.size(), 2u);
  EXPECT_EQ(s.Images[0].Call, "K9XX");  // part order, not time order
  ASSERT_EQ(s.Beacons.size(), 3u);
  EXPECT_EQ(s.Beacons[0].T, "2026-10-19 08:00:00Z");
  EXPECT_EQ(s.Beacons[1].T, "2026-10-19 10:00:00Z");
  EXPECT_EQ(s.Beacons[2].T, "2026-10-19 12:00:00Z");
}

// Fills in the optional parts of a summary so that their keys are written, and checks their order
// as well as their presence.
TEST(SummaryJSON, OptionalKeysInOrder) {
  Part p = part({{"unproven", 1}});
  p.CallSet = p.UnprovenCalls = {{"20m", "K9XX"}};
  p.Rows = {row("2026-10-19 12:00:00Z", "unproven")};
  p.Fields.DT = {1.5};
  p.Beacons = {{"2026-10-19 12:00:00Z", "20m", 14100, "4U1UN", "BEACON", false}};
  Summary s = Summarize("K1ABC-1", std::vector<Part>{p});
  s.Km = 12;
  s.Days = 3;
  s.Reference = true;
  s.FromLog = true;
  s.RefOnly = {{"2026-10-19 12:00:00Z", "20m", 14025, "K9XX", true, "", false}};
  s.RefNode = "K1ABC/5";
  s.Matched = true;
  s.ExcludedExperimental = true;
  s.HeadToHead = std::make_shared<HeadToHead>();
  s.NodeOnly = {{"2026-10-19 12:00:00Z", "20m", 14025, "K9XX", false, "no", true}};
  s.SkVer = "1.0";
  s.AgVer = "2.0";
  s.Peers = {std::make_shared<Summary>(Summarize("W1AA", {}))};
  std::string json = s.JSON();
  const char* keys[] = {"\"own_call\"",       "\"beacons\"",   "\"rows\"",
                        "\"fields\"",         "\"km\"",        "\"days\"",
                        "\"reference\"",      "\"from_log\"",  "\"ref_only\"",
                        "\"reference_node\"", "\"matched\"",   "\"exclude_experimental\"",
                        "\"head_to_head\"",   "\"node_only\"", "\"sk_ver\"",
                        "\"ag_ver\"",         "\"peers\""};
  size_t at = 0;
  for (const char* key : keys) {
    // The search starts at the previous key's position, so a key that is present but written too
    // early is not found and fails here.
    size_t found = json.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // Only DT was filled, so the other measurement lists leave no key at all.
  EXPECT_NE(json.find(R"("fields": {"dt": [1.5]})"), std::string::npos);
  EXPECT_NE(json.find(R"("km": 12, "days": 3, "reference": true, "from_log": true)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("peers": [{"spotter": "W1AA", )"), std::string::npos);
  EXPECT_EQ(json.back(), '}');

  // A summary of nearby node 0 km away still writes its distance; a zero
  // summary leaves every optional key out.
  Summary zero = Summarize("W1AA", {});
  zero.Km = 0;
  EXPECT_NE(zero.JSON().find(R"("km": 0)"), std::string::npos);
  zero.Km.reset();
  // A Fields that is there but empty is written as {}; only a reset one drops the key.
  zero.Fields.reset();
  EXPECT_EQ(zero.JSON().find("\"fields\""), std::string::npos);
  EXPECT_EQ(zero.JSON().find("\"km\""), std::string::npos);
}

}  // namespace
}  // namespace kdv::quality
