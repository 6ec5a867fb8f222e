// The spot rule: each of a node's spots is confirmed when another skimmer, not
// one of the station's own, spotted the same base call on the same band within
// 1 kHz and 10 minutes; otherwise it is held against the gates "Reads",
// "CQ only", "Strongest" and "Re-spot" and listed as a Row.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "quality/engine/classes.h"
#include "quality/engine/counter.h"
#include "quality/engine/index.h"
#include "quality/engine/own.h"

namespace kdv::quality {

struct HeadToHead;

// A (band, base call) pair.
struct BandCall {
  std::string Band;
  std::string Call;
  friend auto operator<=>(const BandCall&, const BandCall&) = default;
};
using BandCalls = std::set<BandCall>;

// One listed spot that was not confirmed.
struct Row {
  std::string T;      // "t": YYYY-MM-DD HH:MM:SSZ
  std::string Band;   // "band"
  double Khz = 0;     // "khz"
  std::string Call;   // "call": the base call of the spotted call
  SpotClass Class = SpotClass::kNotChecked;  // "class": bust, unproven or not checked
  std::string Real;   // "real": for a bust, the similar call others spotted
  std::string Why;    // "why": the evidence in words
  quality::Gate Gate = Gate::kNone;  // "gate", left out when none
  bool Junk = false;  // "potential_junk": exactly when there is a Gate
  std::string Busy;   // "busy_call": the other call nearest in frequency
  int64_t Skimmers = 0;      // "busy_skimmers": skimmers that spotted Busy
  int64_t RealSkimmers = 0;  // "real_skimmers": skimmers that spotted Real there

  // No Gate, an empty Busy, false Junk and zero counts are left out.
  std::string JSON() const;
};

// The result of scoring one set of a node's spots.
// The node's spots of one UTC hour, and how many of them were confirmed.
struct HourSpots {
  Time Hour;  // its start
  int64_t Spots = 0;
  int64_t Confirmed = 0;

  // {"t": "YYYY-MM-DD HH:00Z", "spots": n, "confirmed": n}
  std::string JSON() const;
};

struct Part {
  std::vector<Row> Rows;  // one per spot not confirmed, in time order
  Counter Classes;        // spots per class, in the order first met
  quality::Fields Fields;  // measurements of confirmed spots
  int64_t Spots = 0;      // spots given
  BandCalls CallSet;       // every (band, base call) the node spotted
  BandCalls BustCalls;
  BandCalls HeardCalls;
  BandCalls UnprovenCalls;  // rows of class "unproven", with or without a gate
  quality::Own Own;
  std::vector<HourSpots> Hours;  // the hours with spots, in time order
  std::shared_ptr<HeadToHead> H2H;  // set by the runner comparing with a reference
  int64_t NotJudged = 0;            // set by the runner
  std::vector<Beacon> Beacons;      // set by the runner
};

// Base call -> the oldest spot time a capped lookup answer reached back to.
using Capped = StringMap<Time>;

// Scores `spots` (the node's "CQ" spots, any order) of spotter `node` against
// `index`, which holds every spot of the hours with Grids filled. `ref` is the
// reference node or empty. `full` selects the full check; the reduced check
// (lookup answers) only confirms, and uses `capped` to tell spots it cannot
// judge. Changes nothing it is given; safe to run for several nodes at once.
Part Score(std::string_view node, std::string_view ref, std::span<const Spot* const> spots,
           const Index& index, bool full, const Capped& capped);

}  // namespace kdv::quality
