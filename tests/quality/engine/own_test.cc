/*
 * Feeds small hand-made days of spots to OwnSpots, Beacons and IsBeacon and checks what they say
 * about one node. OwnSpots works on the node's spots plus the list of those already confirmed, and
 * gives image pairs, repeats and signal counts. Beacons also needs an Index built from the whole
 * day, because confirmation comes from other stations' spots. The tests hold Spot pointers into a
 * Day and compare them by address, so the Day has to outlive the results.
 */
#include "quality/engine/own.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/day_fixture.h"

namespace kdv::quality {
namespace {

using testing::Day;
using testing::SpotRow;

// The suffix matters: K1ABC-2 in the tests below counts as the same station's other node, and a
// spot of K1ABC as the node's own call.
constexpr std::string_view kNode = "K1ABC-1";

// An image needs two spots of one base call at most 60 s apart, exactly one of them confirmed,
// whose distance is close to a known offset. The cases sit on the edges: 14122.5 - 14025 = 97.5 is
// 96 + 1.5 and still matches, while 14218.51 - 14025 = 193.51 is just over 192 + 1.5. Around 20
// kHz the room is wider, as 21.9 matches and 22.1 does not.
TEST(OwnSpots, ImagesAtEachOffset) {
  struct Case {
    const char* name;
    double heard_khz;
    double other_khz;
    const char* other_clock;
    bool heard_first_confirmed;
    bool other_confirmed;
    size_t images;
    double offset;  // of the image found
  };
  const Case cases[] = {
      {"48.5 kHz above, 30 s later", 14025.0, 14073.5, "12:00:30", true, false, 1, 48.5},
      {"48 kHz below the heard spot", 14073.0, 14025.0, "12:00:30", true, false, 1, -48},
      {"the unheard spot comes first", 14073.0, 14025.0, "12:00:30", false, true, 1, 48},
      {"96 kHz at the 1.5 tolerance", 14025.0, 14122.5, "12:00:10", true, false, 1, 97.5},
      {"192 kHz just past the tolerance", 14025.0, 14218.51, "12:00:10", true, false, 0, 0},
      {"20 kHz, 21.9 apart", 14025.0, 14046.9, "12:00:10", true, false, 1, 21.9},
      {"22.1 apart matches nothing", 14025.0, 14047.1, "12:00:10", true, false, 0, 0},
      {"60 s apart", 14025.0, 14073.0, "12:01:00", true, false, 1, 48},
      {"61 s apart", 14025.0, 14073.0, "12:01:01", true, false, 0, 0},
      {"both heard", 14025.0, 14073.0, "12:00:30", true, true, 0, 0},
      {"neither heard", 14025.0, 14073.0, "12:00:30", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    Day day;
    const Spot* first = day.Add({kNode, c.heard_khz, "K9XX", "12:00:00"});
    // The second spot carries /P while the expected Call is plain K9XX, so pairing and reporting
    // both go by the base call.
    const Spot* second = day.Add({kNode, c.other_khz, "K9XX/P", c.other_clock});
    std::vector<const Spot*> confirmed;
    if (c.heard_first_confirmed) confirmed.push_back(first);
    if (c.other_confirmed) confirmed.push_back(second);
    // The confirmed list is handed over in address order. std::less gives a total order even for
    // pointers to unrelated objects, which a bare < does not promise.
    std::sort(confirmed.begin(), confirmed.end(), std::less<>());
    Own own = OwnSpots(kNode, day.List().Spots, confirmed);
    ASSERT_EQ(own.Images.size(), c.images) << c.name;
    if (c.images == 0) continue;
    const Image& im = own.Images[0];
    // Past the continue exactly one of the two is confirmed, so the other one must be the image,
    // whichever came first in time.
    const Spot* bad = c.other_confirmed ? first : second;
    const Spot* right = c.other_confirmed ? second : first;
    EXPECT_EQ(im.bad, bad) << c.name;
    EXPECT_EQ(im.Khz, bad->Khz) << c.name;
    EXPECT_EQ(im.RightKhz, right->Khz) << c.name;
    // The offset is the image's frequency less the real one, so an image below its source is
    // negative: 14025 - 14073 = -48. Plain double subtraction of 14046.9 and 14025 is off by more
    // than the four units in the last place allowed here, so the 21.9 case needs a rounded offset.
    EXPECT_DOUBLE_EQ(im.Offset, c.offset) << c.name;
    EXPECT_EQ(im.Call, "K9XX") << c.name;
    EXPECT_EQ(im.Band, "20m") << c.name;
  }
}

// The time and khz written are the image's, and right_khz is the confirmed spot's. Whole
// frequencies are written without a decimal part, 14025 and not 14025.0.
TEST(OwnSpots, ImageJSON) {
  Day day{{kNode, 14025.0, "K9XX", "12:00:00"}, {kNode, 14073.5, "K9XX", "12:00:30"}};
  const std::vector<const Spot*> confirmed{day.List()[0]};
  Own own = OwnSpots(kNode, day.List().Spots, confirmed);
  ASSERT_EQ(own.Images.size(), 1u);
  EXPECT_EQ(own.Images[0].JSON(),
            R"({"t": "2026-10-19 12:00:30Z", "band": "20m", "call": "K9XX", "khz": 14073.5, )"
            R"("right_khz": 14025, "offset": 48.5})");
}

// The 12:04 and 12:08 spots are the 2 repeats. Five rows carry a signal value (0, 60, 59, 12, -3);
// a missing one is not counted as zero. Of these, 60 counts as high and 59 does not.
TEST(OwnSpots, RepeatsAndCounts) {
  Day day{
      {kNode, 14025.0, "K9XX", "12:00:00", "CQ", 0},
      {kNode, 14025.5, "K9XX", "12:04:00", "CQ", 60},
      {kNode, 14025.9, "K9XX", "12:08:00", "CQ", 59},   // 8 min after the first: still a repeat
      {kNode, 14025.0, "K9XX", "12:30:00", "CQ"},       // far from every earlier spot
      {kNode, 7025.0, "K9XX", "12:30:30", "CQ", 12},    // another band
      {kNode, 14025.0, "K1ABC", "12:31:00", "CQ", -3},  // the node's own call
      {kNode, 14027.0, "K9XX", "12:31:00"},             // 2 kHz from the 12:30 spot
  };
  Own own = OwnSpots(kNode, day.List().Spots, {});
  EXPECT_EQ(own.DupN, 2);
  EXPECT_EQ(own.SNRN, 5);
  EXPECT_EQ(own.SNRZero, 1);
  EXPECT_EQ(own.SNRHigh, 1);
  EXPECT_EQ(own.OwnCall, 1);
  EXPECT_TRUE(own.Images.empty());
}

// The limit is exclusive: 12:00:00 to 12:09:00 is exactly 540 s and no repeat, one second less is.
TEST(OwnSpots, RepeatNeedsLessThan540Seconds) {
  Day at_540{{kNode, 14025.0, "K9XX", "12:00:00"}, {kNode, 14025.0, "K9XX", "12:09:00"}};
  Day at_539{{kNode, 14025.0, "K9XX", "12:00:00"}, {kNode, 14025.0, "K9XX", "12:08:59"}};
  EXPECT_EQ(OwnSpots(kNode, at_540.List().Spots, {}).DupN, 0);
  EXPECT_EQ(OwnSpots(kNode, at_539.List().Spots, {}).DupN, 1);
}

// Confirmation takes a beacon spot of the same call and band from another station, near in time
// and frequency. The kinds may differ, since BEACON confirms NCDXF B, but a CQ spot does not
// count.
TEST(Beacons, ConfirmedByAnotherStation) {
  struct Case {
    const char* name;
    std::vector<SpotRow> others;
    bool want;
  };
  const std::vector<Case> cases = {
      {"only the station's own other node",
       {{"K1ABC-2", 14100.0, "4U1UN", "12:00:00", "NCDXF B"}},
       false},
      {"another station 9 minutes later, 0.8 kHz away",
       {{"W1AA", 14100.8, "4U1UN", "12:09:00", "BEACON"}},
       true},
      {"another station 10:01 later", {{"W1AA", 14100.0, "4U1UN", "12:10:01", "NCDXF B"}}, false},
      {"heard as CQ only", {{"W1AA", 14100.0, "4U1UN", "12:00:00", "CQ"}}, false},
      {"another band", {{"W1AA", 18110.0, "4U1UN", "12:00:00", "NCDXF B"}}, false},
  };
  for (const Case& c : cases) {
    Day day;
    const Spot* mine = day.Add({kNode, 14100.0, "4U1UN", "12:00:00", "NCDXF B"});
    for (const SpotRow& r : c.others) day.Add(r);
    // The index is built only after the last Add, so that the other stations' spots are in it.
    Index ix = Build(day.List());
    std::vector<const Spot*> spots{mine};
    std::vector<Beacon> got = Beacons(kNode, "", spots, ix);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].Confirmed, c.want) << c.name;
  }
}

// The node's spots go in with 12:03 before 12:00 and must come out by time. Naming K1ABC-2 as the
// reference lets the station's own other node confirm both, the later one from 3 minutes away. The
// call is written as its base, 4U1UN for 4U1UN/B.
TEST(Beacons, TimeOrderAndJSON) {
  Day day{{kNode, 14100.0, "4U1UN", "12:03:00", "BEACON"},
          {kNode, 14100.0, "4U1UN/B", "12:00:00", "NCDXF B"},
          {"K1ABC-2", 14100.0, "4U1UN", "12:00:00", "NCDXF B"}};
  Index ix = Build(day.List());
  std::vector<const Spot*> mine{day.List()[0], day.List()[1]};
  std::vector<Beacon> got = Beacons(kNode, "K1ABC-2", mine, ix);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(
      got[0].JSON(),
      R"({"t": "2026-10-19 12:00:00Z", "band": "20m", "khz": 14100, "call": "4U1UN", "kind": "NCDXF B", )"
      R"("confirmed": true})");
  EXPECT_EQ(got[1].Kind, "BEACON");
  EXPECT_TRUE(got[1].Confirmed);
}

// The whole text must match, including case, so "beacon" is not a beacon.
TEST(IsBeacon, ExactKinds) {
  Day day{{kNode, 14100.0, "4U1UN", "12:00:00", "NCDXF B"},
          {kNode, 14100.0, "4U1UN", "12:00:00", "BEACON"},
          {kNode, 14100.0, "4U1UN", "12:00:00", "beacon"},
          {kNode, 14100.0, "4U1UN", "12:00:00", "CQ"}};
  const bool want[] = {true, true, false, false};
  for (size_t i = 0; i < day.List().size(); ++i) EXPECT_EQ(IsBeacon(*day.List()[i]), want[i]) << i;
}

}  // namespace
}  // namespace kdv::quality
