// A skimmer run scored from its own run logs, as if the node had sent those
// spots: against the network's spots of the run's hours from the archive or
// this machine's telnet recording, else, for a day neither holds, through the
// spot lookup (the reduced check); with the reference's Aggregator log, its
// unproven spots traced there and the run compared with it head to head.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "quality/engine/score.h"
#include "quality/engine/summary.h"
#include "quality/runs/days.h"
#include "quality/runs/log_compare.h"
#include "quality/runs/run.h"
#include "runlog/runlog.h"

namespace kdv::quality {

// How a run that fell back to the spot lookup was scored.
struct Via {
  std::vector<std::string> Notes;  // for the report's Limits
  int64_t Queries = 0;             // lookup queries sent
};

// What a local run found.
struct LocalResult {
  std::vector<Part> Parts;                       // the node's one part
  std::vector<std::shared_ptr<Summary>> Peers;   // nearby nodes, in the candidates' order
  std::shared_ptr<Summary> Reference;            // null without the reference's spots
  std::optional<quality::Via> Via;               // set only when the lookup was used
  std::vector<UsedDay> Used;                     // the days read and their sources
};

// Every spot of kind "CQ" of every run that its own run covers, by time.
std::vector<const Spot*> LocalSpots(std::span<const runlog::Run> runs);

// The earliest start and the latest end of `runs` (never empty).
std::pair<Time, Time> runSpan(std::span<const runlog::Run> runs);

// Scores the run (`runs`, never empty) as `spotter`, with its `peers`
// nearest nodes and `reference` (may be empty) on the run's spans and hours,
// reading the days through `days`; `refLog` may be null. Hands the whole run
// to the lookup fallback when a day it needs has no source or the recording
// judges none of its spots. `say` and `progress` may be empty.
[[nodiscard]] Result<LocalResult> RunLocal(std::string_view spotter, std::string_view grid,
                                           const Grids& grids, std::span<const runlog::Run> runs,
                                           int peers, std::string_view reference, Time now,
                                           const Say& say, const Progress& progress, Days& days,
                                           const RefLog* refLog);

// The reduced check of the run through the spot lookup; `keep`, when set,
// drops other skimmers' spots. No nearby nodes, no used days.
[[nodiscard]] Result<LocalResult> RunLocalLookup(std::string_view spotter, std::string_view grid,
                                                 const Grids& grids,
                                                 std::span<const runlog::Run> runs,
                                                 const RefLog* refLog, std::string_view reference,
                                                 Time now, const Say& say, const Progress& progress,
                                                 const std::function<bool(std::string_view)>& keep);

// The lookup fallback as RunLocal reaches it; replaceable.
extern std::function<Result<LocalResult>(
    std::string_view spotter, std::string_view grid, const Grids& grids,
    std::span<const runlog::Run> runs, const RefLog* refLog, std::string_view reference, Time now,
    const Say& say, const Progress& progress, const std::function<bool(std::string_view)>& keep)>
    LocalLookup;

// Adds the reference log's evidence to the part's unproven rows: the near
// call its decoder printed there most often becomes the row's Real.
void Trace(Part& part, const RefLog& log, std::string_view reference);

}  // namespace kdv::quality
