// The full check of a node over a window of UTC days: each day's spots are
// indexed once, and the node, its reference and the nodes nearest the station
// are scored on it at once; with matching, the others only where the node
// was spotting.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/time.h"
#include "quality/engine/compare.h"
#include "quality/engine/index.h"
#include "quality/engine/score.h"
#include "quality/engine/summary.h"
#include "quality/quality.h"
#include "quality/runs/days.h"

namespace kdv::quality {

// Spotter ID -> locator, as the node feed gives them.
using Grids = StringMap<std::string>;

// What Run scores: the node over [From, To) (never empty), with its Peers
// nearest nodes and its reference.
struct RunRequest {
  std::string Spotter;
  std::string Grid;      // the station's locator; may be empty
  Grids Locators;        // the node feed's locators, for choosing the nearest nodes
  Time From = kZeroTime;
  Time To = kZeroTime;
  int Peers = 0;          // none when 0 or less
  std::string Reference;  // empty: none
  bool Match = false;     // score the others only where the node was spotting
};

// What Run found: the node's summary over the days it had spots to judge
// (none when it had none), the nearby nodes' summaries (nearest first), the
// reference's summary (null when the reference had nothing to score), and one
// coverage record per day piece. The nearby nodes and the reference have no
// measurement lists.
struct RunResult {
  std::optional<Summary> Node;
  std::vector<std::shared_ptr<Summary>> Peers;
  std::shared_ptr<Summary> Reference;
  std::vector<Coverage> Covered;
};

// Scores the request, reading every day through `days`. `say` and `progress`
// may be empty; an exception thrown by either, or by a scoring job, ends the
// run and reaches the caller.
RunResult Run(const RunRequest& request, Days& days, const Say& say, const Progress& progress);

// One candidate nearby node: its distance from the node in km and its spotter ID.
struct Ranked {
  double km = 0;
  std::string p;
  friend bool operator==(const Ranked&, const Ranked&) = default;
};
// The active spotters with a valid locator in `grids`, except `spotter`
// itself, nearest `grid` first; equal distances by spotter ID. None when
// `grid` is not a valid locator.
std::vector<Ranked> nearest(std::span<const std::string> active, std::string_view grid,
                            const Grids& grids, std::string_view spotter);

// The locator map for the index: `grids`, with `spotter` at `grid` when that
// is given (a locator given for the node overrides the feed's).
Grids gridsWith(const Grids& grids, std::string_view spotter, std::string_view grid);

// The `other` spots (in input order) within 1 kHz of the node's frequency
// range on their band and within 10 minutes of a node spot there.
std::vector<const Spot*> matched(std::span<const Spot* const> node,
                                 std::span<const Spot* const> other);

// The spots of `a` (given, any order) that `b` did not spot within 1 kHz and
// 10 minutes in `pairIndex`, in time order, each telling whether a third
// station's skimmer spotted it in `othersIndex`.
std::vector<Unpaired> unpaired(std::string_view a, std::string_view b,
                               std::span<const Spot* const> spots, const Index& pairIndex,
                               const Index& othersIndex);

// The set's texts in ascending byte order.
std::vector<std::string> keys(const std::unordered_set<std::string>& set);

}  // namespace kdv::quality
