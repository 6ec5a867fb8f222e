// The quality report's assembly: once a test has the node's Summary, the
// headline, the figures, the summary lines with their jumps, the sections in
// their fixed order and the Summary stored as the report's data.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pyfmt/pyfmt.h"
#include "quality/engine/index.h"
#include "quality/engine/score.h"
#include "quality/engine/summary.h"
#include "quality/runs/days.h"
#include "report/report.h"

namespace kdv::quality {

// Spotter ID -> ("sk_ver", "ag_ver") as the node feed gives them ("?" when absent).
using Versions = StringMap<std::pair<std::string, std::string>>;

// What the report is made of.
struct ReportInput {
  const Summary* Node = nullptr;                 // S, with its Rows
  std::vector<std::shared_ptr<Summary>> Peers;   // nearby nodes, nearest first
  std::shared_ptr<Summary> Reference;            // R; null when absent
  const Part* NodePart = nullptr;                // the node's first part; may be null
  std::vector<quality::Coverage> Coverage;
  std::vector<std::string> LookupNotes;
  std::string Window;  // W, without " UTC"
  bool Reduced = false;  // the lookup's check: confirmed or not, nothing more
  std::string Spotter;
  std::string Ref;     // REF; may be empty
  std::string Grid;    // the station's grid; may be empty
  const pyfmt::Value* Entry = nullptr;  // the node's feed entry
  size_t FeedCount = 0;
  const quality::Versions* Versions = nullptr;
  size_t Experimental = 0;  // distinct spotters left out as experimental or unknown
  size_t Offline = 0;       // distinct spotters left out as not on the node feed
  bool Match = false;
  bool NoPeers = false;
  bool ExcludeExperimental = false;
};

// Fills `report` (headline, figures, lines, sections, Data) and returns the
// Summary stored as its Data (its peers carry their software versions).
Summary Assemble(report::Report& report, const ReportInput& in);

}  // namespace kdv::quality
