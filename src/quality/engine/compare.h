// How a node compares with its reference node: the spots only one of the two
// sent, and the spot-by-spot comparison of a local run with the reference's
// log, with the bands both covered and the stretches left out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/time.h"

namespace kdv::quality {

struct Summary;

// One spot that one node sent and the other did not.
struct Unpaired {
  std::string T;     // "t": YYYY-MM-DD HH:MM:SSZ
  std::string Band;  // "band"
  double Khz = 0;    // "khz"
  std::string Call;  // "call": the base call
  bool Others = false;      // "heard_by_others": another station's skimmer spotted it
  std::string Decoded;      // "decoded": "yes", "no", or empty (left out)
  bool NotChecked = false;  // "not_checked": left out when false

  std::string JSON() const;
};

// A band both sides covered.
struct H2HBand {
  std::string Band;  // "band"
  double Lo = 0;     // "lo_khz": the lowest counted decode of the reference
  double Hi = 0;     // "hi_khz": the highest
  double Hours = 0;  // "hours": the minutes both covered ÷ 60
  int64_t minutes = 0;  // the minutes counted so far (not written)

  std::string JSON() const;
};

// A stretch left out of the comparison, and why.
struct LeftOut {
  std::string What;  // "what"
  Time A;            // "from", RFC 3339 in UTC
  Time B;            // "to"

  std::string JSON() const;
};

// The spot-by-spot comparison of a run with the reference's log.
struct HeadToHead {
  std::vector<H2HBand> Bands;  // "bands", by band name
  std::vector<LeftOut> Left;   // "left_out", by start, then text
  int64_t NodeSpots = 0;       // "node_spots"
  int64_t RefSpots = 0;        // "reference_spots"
  std::vector<Unpaired> RefOnly;   // not written (the summary lists them)
  std::vector<Unpaired> NodeOnly;  // not written
  int64_t Shared = 0;     // "shared_calls"
  int64_t NodeFirst = 0;  // "node_first"
  int64_t RefFirst = 0;   // "reference_first"
  int64_t Tie = 0;        // "tie"
  std::optional<double> LeadS;  // "median_lead_s", null when absent
  bool Decodes = false;   // "decodes"
  bool Lookup = false;    // "lookup"
  std::shared_ptr<Summary> Node;  // "node_scored"
  std::shared_ptr<Summary> Ref;   // "reference_scored"
  int64_t NotJudged = 0;  // "not_judged"

  std::string JSON() const;
};

// A time as an RFC 3339 date-time in UTC: 2026-10-19T10:00:00Z, with the
// fraction of a second (trailing zeros dropped) only when there is one.
std::string RFC3339(Time t);

}  // namespace kdv::quality
