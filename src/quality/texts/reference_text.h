// The report's texts on the comparison with the reference node: the six
// numbers of a side, the side-by-side table, the spots only one side sent and
// the comparison of a local run with the reference's log.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "quality/engine/compare.h"
#include "quality/engine/summary.h"

namespace kdv::quality {

// Spots judged, calls, then confirmed spots and calls and not confirmed spots
// and calls, the last four with their shares: "12 (40.0%)".
std::array<std::string, 6> facts(const Summary& summary);

// The body of "Side by side with the reference": both summaries' facts and
// skews, and on what both were scored (a `local` run's spans and hours, the
// `match`ed bands, ranges and times, or the same hours and bands).
std::string sideBySideText(const Summary& node, const Summary& ref, bool local, bool match);

// The spots only `ref` sent and those only this node sent, counted and listed.
// `decodes`: the run's decoder was checked for the reference-only calls;
// `where` says where both sides counted.
std::string unpairedText(std::string_view ref, std::span<const Unpaired> ref_only,
                         std::span<const Unpaired> node_only, bool decodes, std::string_view where);

// The comparison of a local run with the spots `ref`'s Aggregator log shows.
std::string h2hText(std::string_view ref, const HeadToHead& h);

}  // namespace kdv::quality
