// The index of generated days against a plain scan of the same spots: every
// group of every lookup, whatever the input order, across the halves the
// builder splits a day into and the stores a day is read into.
#include "quality/engine/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "quality/engine/own.h"

namespace kdv::quality {
namespace {

struct DayCase {
  const char* name;
  int spots;
  uint32_t seed;
  int stores;     // texts of different stores never share their storage
  bool shuffled;  // else in time order
};

// A day of spots: calls on a few bands (some change bands, some carry
// suffixes of one base call), a band first met late in the day, the empty
// band, other kinds among them, beacons, and strays far off, below zero and
// not a number.
spots::SpotList makeDay(const DayCase& c) {
  std::mt19937 rng(c.seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::vector<std::shared_ptr<spots::SpotStore>> stores;
  std::vector<std::unique_ptr<spots::Interner>> interners;
  spots::SpotList list;
  for (int k = 0; k < c.stores; ++k) {
    stores.push_back(std::make_shared<spots::SpotStore>());
    interners.push_back(std::make_unique<spots::Interner>(stores.back()->Texts()));
    list.Keep(stores.back());
  }
  const std::vector<std::string> bands = {"20m", "40m", "15m", "", "80m"};
  const std::vector<std::string> suffixes = {"", "", "", "/P", "-7", "/QRP"};
  const std::vector<std::string> kinds = {"CQ", "CQ", "CQ",     "CQ",      "CQ",
                                          "CQ", "DX", "BEACON", "NCDXF B", ""};
  const std::vector<double> strays = {-0.5, -3.0,  0.0,          7.999999,
                                      1e16, -1e16, std::nan(""), 2'000'000.5};
  const Time start = FromCivil(2026, 10, 19, 12);
  for (int i = 0; i < c.spots; ++i) {
    const int store = pick(c.stores);
    spots::Interner& intern = *interners[static_cast<size_t>(store)];
    // Late in the day a band nobody used before, and calls nobody spotted.
    const bool late = i > c.spots * 3 / 4;
    const int call = pick(late ? 60 : 40);
    std::string band =
        late && pick(4) == 0 ? "6m" : bands[static_cast<size_t>((call + pick(8) / 7) % 5)];
    spots::Spot s;
    s.Spotter = intern.Of("S" + std::to_string(pick(25)) + "KM");
    s.Dx = intern.Of("K" + std::to_string(call) + "AB" + suffixes[static_cast<size_t>(pick(6))]);
    s.Band = intern.LabelOf(band);
    s.Kind = intern.LabelOf(kinds[static_cast<size_t>(pick(10))]);
    // Strays on two bands only: the others' buckets stay within one table.
    const bool stray = (band == "20m" || band.empty()) && pick(25) == 0;
    s.Khz = stray ? strays[static_cast<size_t>(pick(8))] : 14000 + pick(30000) * 0.01;
    s.T = start + std::chrono::seconds(c.shuffled ? pick(7200) : i * 7200 / std::max(c.spots, 1));
    list.Spots.push_back(stores[static_cast<size_t>(store)]->Add(s));
  }
  return list;
}

int64_t bucketRef(double khz) {
  if (std::isnan(khz)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::floor(std::clamp(khz, -1e15, 1e15)));
}

std::vector<const Spot*> stableByTime(std::vector<const Spot*> v) {
  std::stable_sort(v.begin(), v.end(), [](const Spot* a, const Spot* b) { return a->T < b->T; });
  return v;
}

// The group's spots in its order, each checked against its time.
std::vector<const Spot*> listed(const Timed& g) {
  std::vector<const Spot*> out;
  for (size_t i = 0; i < g.ts.size(); ++i) {
    const Spot* s = g.list[g.pos[i]];
    EXPECT_EQ(g.ts[i], Nanos(s->T));
    out.push_back(s);
  }
  return out;
}

class BuildMatchesScan : public ::testing::TestWithParam<DayCase> {};

TEST_P(BuildMatchesScan, EveryGroup) {
  const spots::SpotList day = makeDay(GetParam());
  const Index ix = Build(day);

  // The plain scan: groups in input order, names in the order first met.
  std::vector<std::string> call_order, band_order;
  std::map<std::string, std::vector<const Spot*>> by_call, by_band_all;
  std::map<std::pair<std::string, std::string>, std::vector<const Spot*>> by_call_band, beacons;
  std::map<std::pair<std::string, int64_t>, std::vector<const Spot*>> buckets;
  for (const Spot* s : day) {
    const bool cq = s->Kind == "CQ", beacon = IsBeacon(*s);
    if (!cq && !beacon) continue;
    const std::string base(calls::Base(s->Dx)), band = s->Band.str();
    if (std::find(band_order.begin(), band_order.end(), band) == band_order.end())
      band_order.push_back(band);
    if (beacon) {
      beacons[{base, band}].push_back(s);
      continue;
    }
    if (!by_call.contains(base)) call_order.push_back(base);
    by_call[base].push_back(s);
    by_call_band[{base, band}].push_back(s);
    by_band_all[band].push_back(s);
    buckets[{band, bucketRef(s->Khz)}].push_back(s);
  }

  for (size_t c = 0; c < call_order.size(); ++c) {
    const std::string& base = call_order[c];
    EXPECT_EQ(ix.CallId(base), static_cast<int>(c)) << base;
    std::span<const Spot* const> got = ix.ByCall(base);
    EXPECT_EQ(std::vector<const Spot*>(got.begin(), got.end()), by_call[base]) << base;
    for (const std::string& band : band_order) {
      const Timed g = ix.CallBand(base, band);
      EXPECT_EQ(listed(g), stableByTime(by_call_band[{base, band}])) << base << " " << band;
    }
  }
  for (size_t k = 0; k < band_order.size(); ++k) {
    EXPECT_EQ(ix.BandId(band_order[k]), static_cast<int>(k)) << band_order[k];
  }
  for (const auto& [key, spots] : buckets) {
    const Timed g = ix.Bucket(key.first, key.second);
    EXPECT_EQ(listed(g), stableByTime(spots)) << key.first << " " << key.second;
    EXPECT_EQ(std::vector<const Spot*>(g.list.begin(), g.list.end()),
              stableByTime(by_band_all[key.first]));
    if (!buckets.contains({key.first, key.second + 1})) {
      EXPECT_TRUE(ix.Bucket(key.first, key.second + 1).ts.empty())
          << key.first << " " << key.second + 1;
    }
  }
  for (const auto& [key, spots] : beacons) {
    const Timed g = ix.BeaconGroup(key.first, key.second);
    EXPECT_EQ(std::vector<const Spot*>(g.list.begin(), g.list.end()), spots)
        << key.first << " " << key.second;
    EXPECT_EQ(listed(g), stableByTime(spots)) << key.first << " " << key.second;
  }
  // Names the day never had.
  EXPECT_EQ(ix.CallId("K99ZZ"), -1);
  EXPECT_EQ(ix.BandId("2m"), -1);
  EXPECT_TRUE(ix.ByCall("K99ZZ").empty());
  EXPECT_TRUE(ix.CallBand("K1AB", "2m").ts.empty());
  EXPECT_TRUE(ix.BeaconGroup("K99ZZ", "20m").ts.empty());
}

INSTANTIATE_TEST_SUITE_P(Days, BuildMatchesScan,
                         ::testing::Values(DayCase{"empty", 0, 1, 1, false},
                                           DayCase{"one_spot", 1, 2, 1, false},
                                           DayCase{"time_order", 3000, 3, 1, false},
                                           DayCase{"time_order_three_stores", 3001, 4, 3, false},
                                           DayCase{"shuffled", 3000, 5, 1, true},
                                           DayCase{"shuffled_two_stores", 2999, 6, 2, true}),
                         [](const ::testing::TestParamInfo<DayCase>& day) {
                           return std::string(day.param.name);
                         });

}  // namespace
}  // namespace kdv::quality
