// A local run against the reference's own Aggregator log, spot by spot, only
// where both were listening: the bands and hours both covered, what was left
// out and why, the spots only one side sent, both sides scored alike, and who
// spotted a call first.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "quality/engine/compare.h"
#include "quality/engine/index.h"
#include "quality/engine/score.h"
#include "runlog/runlog.h"
#include "spots/spot.h"

namespace kdv::quality {

// The reference's Aggregator log as the runners see it.
struct RefLog {
  spots::SpotList Sent;              // the spots it sent to the network
  spots::SpotList Decoded;           // every call its decoder printed
  std::vector<runlog::Outage> Silent;  // stretches in which its log was silent
};

// Whether a time can be judged, and the runner's check of one side's spots.
using Judgeable = std::function<bool(Time t)>;
using Scorer = std::function<Part(std::string_view spotter, std::string_view ref,
                                  std::span<const Spot* const> spots)>;

// Compares `node`'s run (`runs`, its spots `runSpots`) with `reference`'s
// `log`; `index` holds the network's spots of the run's hours and tells
// whether others heard a spot.
HeadToHead CompareWithLog(std::string_view node, std::string_view reference,
                          std::span<const runlog::Run> runs, const RefLog& log, const Index& index,
                          std::span<const Spot* const> runSpots, const Judgeable& judgeable,
                          const Scorer& score);

// `word` (never empty) stands in `text`, upper-cased, as a whole call: not
// preceded or followed by a letter A to Z, a digit or "/".
bool hasWord(std::string_view text, std::string_view word);

// t lies in one of the run's outages, both ends included.
bool down(const runlog::Run& run, Time t);

// The run's decoder printed the entry's call within 2 minutes and 0.5 kHz of it.
bool decoded(std::span<const runlog::Run> runs, const Unpaired& entry);

}  // namespace kdv::quality
