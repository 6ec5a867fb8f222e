// The option record of one quality test: filled by the command line or by the
// desktop backend from the page's request, and passed by value to the test,
// which validates it.
#pragma once

#include <string>
#include <vector>

#include "common/time.h"

namespace kdv::quality {

struct Options {
  std::string Spotter;  // spotter ID under test (a local run: the ID it reports as)
  std::string Last;  // window text such as 6h, 1d, 7d, 30d; empty when not given
  Time Date = kZeroTime;  // first whole UTC day (midnight); zero when not given
  Time DateTo = kZeroTime;  // last whole UTC day; zero when not given
  std::string Grid;  // the station's locator, when the node feed lacks it
  std::string Feed;  // a saved node feed to use instead of fetching it
  int Peers = 10;  // how many nearby nodes to score for comparison
  bool NoPeers = false;  // don't compare with nearby nodes
  std::vector<std::string> Logs;  // skimmer run logs, in the order given: a local run
  std::string Reference;  // spotter ID of the reference node
  std::string ReferenceLog;  // the reference's Aggregator log
  std::string From;  // start clock of a local run's part: HH:MM or YYYY-MM-DD HH:MM
  std::string To;  // end clock of a local run's part, same forms
  bool Match = false;  // score the others only where the node was spotting
  bool ExcludeExperimental = false;  // only CW Skimmer and Skimmer Server nodes confirm

  bool operator==(const Options&) const = default;
};

}  // namespace kdv::quality
