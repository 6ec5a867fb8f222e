// A node's scored result: the parts Score produced for it added up into counts,
// shares, distinct calls, skew, timing, own-spot counts, rows and beacons. The
// Summary is the node's record in the JSON report.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quality/engine/compare.h"
#include "quality/engine/counter.h"
#include "quality/engine/name_ids.h"
#include "quality/engine/own.h"
#include "quality/engine/score.h"

namespace kdv::quality {

struct Summary {
  std::string Spotter;            // "spotter"
  int64_t Spots = 0;              // "spots"
  int64_t SpotN = 0;              // "spot_n": judged, all classes less "not checked"
  int64_t Calls = 0;              // "calls"
  std::vector<std::string> Bands;  // "bands"
  Counter SpotClasses;            // "spot_classes"
  int64_t SpotsHeard = 0;         // "spots_heard"
  double SpotsHeardPct = 0;       // "spots_heard_pct"
  int64_t SpotsNotHeard = 0;      // "spots_not_heard"
  int64_t SpotsUnchecked = 0;     // "spots_unchecked"
  int64_t CallsConfirmed = 0;     // "calls_confirmed"
  int64_t CallsUnique = 0;        // "calls_unique"
  int64_t SpotJunk = 0;           // "spot_junk"
  int64_t JunkCalls = 0;          // "junk_calls"
  double SpotJunkPct = 0;         // "spot_junk_pct"
  int64_t SpotUnproven = 0;       // "spot_unproven"
  int64_t UnprovenCalls = 0;      // "unproven_calls"
  double SpotUnprovenPct = 0;     // "spot_unproven_pct"
  std::optional<double> PPMMedian;  // "ppm_median", null when absent
  std::optional<double> PPMCI;      // "ppm_ci", null when absent
  int64_t PPMN = 0;                 // "ppm_n"
  std::optional<double> LagMedian;  // "lag_median", null when absent
  int64_t LagN = 0;                 // "lag_n"
  double LagLatePct = 0;            // "lag_late_pct"
  std::vector<Image> Images;        // "images", [] when empty
  int64_t DupN = 0;                 // "dup_n"
  int64_t SNRN = 0;                 // "snr_n"
  int64_t SNRZero = 0;              // "snr_zero"
  int64_t SNRHigh = 0;              // "snr_high"
  int64_t OwnCall = 0;              // "own_call"
  std::vector<Beacon> Beacons;      // "beacons"; left out when empty, as are the rest when empty
  std::vector<Row> Rows;            // "rows"
  std::optional<quality::Fields> Fields;  // "fields"; {} when every list is empty
  std::vector<HourSpots>
      Hours;     // "hours": spots per UTC hour, with lists only; left out when empty
  std::optional<int64_t> Km;        // "km": distance from the node under test
  int64_t Days = 0;                 // "days": days or runs scored for a nearby node
  bool Reference = false;           // "reference"
  bool FromLog = false;             // "from_log"
  std::vector<Unpaired> RefOnly;    // "ref_only"
  std::string RefNode;              // "reference_node"
  bool Matched = false;             // "matched"
  bool ExcludedExperimental = false;  // "exclude_experimental"
  std::shared_ptr<quality::HeadToHead> HeadToHead;  // "head_to_head"
  std::vector<Unpaired> NodeOnly;   // "node_only"
  std::string SkVer;                // "sk_ver"
  std::string AgVer;                // "ag_ver"
  std::vector<std::shared_ptr<Summary>> Peers;  // "peers"

  // The JSON object, keys in the order above, on one line.
  std::string JSON() const;
};

// The mean of `values` (present when there is one) and the half-width of its
// 95 % confidence interval (present from two values on), with the count.
struct Skew {
  std::optional<double> Mean;
  std::optional<double> CI;
  int64_t N = 0;
};
Skew skew(std::span<const double> values);

// Adds up the parts of one node, in the order its rows are to be listed.
Summary Summarize(std::string_view spotter, std::span<const Part> parts);

// Summarize one part at a time: a long run keeps the running sums of each
// node (distinct calls, rows, measurements) rather than every day's part, in
// a compact form that Done expands.
class Summing {
 public:
  // Without `lists`, only the figures are kept and the summary has no Fields:
  // a nearby node's measurement lists never reach the report, and over a
  // long window they would be most of what a run holds.
  explicit Summing(std::string_view spotter, bool lists = true) : lists_(lists) {
    s_.Spotter = spotter;
  }
  void Add(const Part& p);
  // The summary of the parts added, as Summarize gives it (less Fields
  // without lists).
  Summary Done() &&;

 private:
  Summary s_;
  bool lists_;
  std::deque<char> rows_;  // the rows, packed
  size_t rowCount_ = 0;
  // The measurement lists, list by list in the order added. Deques grow
  // without a vector's spare half; Done copies them into Fields.
  std::deque<double> dkhz_, ppm_, dwpm_, dt_, lag_, ddb_;
  std::deque<double> bandPPM_;        // the PPMBand values, kept also without lists
  std::deque<uint32_t> bandPPMBand_;  // their bands (with lists only)
  NameIds bands_;
  std::map<Time, HourSpots> hours_;  // parts may share an hour at a day's edge
  // Without lists the median and the late share of the delays need only how
  // often each value came.
  std::map<double, int64_t> lagCounts_;
  int64_t lagN_ = 0;
  // Each "band\0call" and which of the parts' call sets held it (kAll,
  // kBust, kHeard, kUnproven): one entry per distinct call rather than one
  // per set, in a flat table (a run's sums hold them for every day).
  NameIds calls_;
  std::vector<uint8_t> callFlags_;  // by id in calls_
  std::string key_;  // reused to build the keys of calls_
};
}  // namespace kdv::quality
