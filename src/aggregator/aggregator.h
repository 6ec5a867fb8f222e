// A reference node's Aggregator log, AggregatorLog.txt: the spots its
// skimmer decoded, which of them it sent to the network, and the stretches in
// which the log shows no activity at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "runlog/runlog.h"
#include "spots/spot.h"

namespace kdv::aggregator {

// The longest line a log may hold.
inline constexpr size_t kMaxLine = 4 << 20;
// Gaps between active moments longer than this are silences.
inline constexpr Duration kSilence = std::chrono::seconds(400);

struct Log {
  spots::SpotList Sent;              // decoded spots marked as sent, in file order
  spots::SpotList Decoded;           // every decoded spot in the window, in file order
  std::vector<runlog::Outage> Silent;  // gaps of over 400 s between active moments
};

// Reads the log at `path`, putting `spotter` (unchanged) into every spot.
// [from, to] is the UTC window, both ends included; a zero time is no bound.
[[nodiscard]] Result<Log> Read(const std::string& path, std::string_view spotter, Time from,
                               Time to);

// The same from a log's bytes; `path` only names it in messages.
[[nodiscard]] Result<Log> ReadBytes(const std::string& path, std::string_view bytes,
                                    std::string_view spotter, Time from, Time to);

}  // namespace kdv::aggregator
