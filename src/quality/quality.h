// The quality test's front door, the one header other modules include: the
// options of a test, what a finished test gives, the callbacks through which it
// speaks to its host, RunQuality itself, and the function values a host or a
// test may replace. RunQuality checks the options, settles the window, reads the
// node feed, runs the check on the chosen source, assembles the report and
// writes its two files into the results folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "pyfmt/pyfmt.h"
#include "quality/engine/summary.h"
#include "report/report.h"

namespace kdv::quality {

// The option record of one quality test: filled by the command line or by the
// desktop backend from the page's request, and passed by value to the test,
// which validates it.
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

// What a finished test gives: the report, the path of its Markdown file (the
// JSON file has ".json" in place of ".md") and the node's Summary as stored
// in the report's Data.
struct Outcome {
  report::Report Report;
  std::string Path;
  Summary Node;
};

// A status line for the user, and the share of the work done (0 to 1).
using Say = std::function<void(const std::string& line)>;
using Progress = std::function<void(double done)>;

// The start of a status line that tells the user what a test found missing or
// falls back to (a node not on the feed, days without data, the spot lookup
// instead of the recording, an address that failed). The report never carries
// these; a live display keeps them on the screen where other status lines
// replace each other.
inline constexpr std::string_view kNote = "note: ";

// Runs one test. `say` and `progress` may be empty; either may end the test by
// throwing, and no report file is written then. A refusal meant for the user
// fails with an error of kind kUser; other errors come unchanged from below.
Result<Outcome> RunQuality(const Say& say, const Progress& progress, Options options);

// ---- Replaceable, so that a host or a test can substitute them

// The current UTC time, for the window. Default: the system clock.
extern std::function<Time()> Clock;
// The results folder. Default: paths::Results.
extern std::function<std::string()> ResultsFolder;
// Writes the report to stem.md and stem.json. Default: Report::Write.
extern std::function<report::Files(const report::Report& report, const std::string& stem)>
    WriteReport;
// Fetches the node feed and saves its bytes at the path. Default: feed::fetch.
extern std::function<Result<std::vector<pyfmt::Value>>(const std::string& save_path)> FetchFeed;

// Makes the spot lookup of one hourly check (the interface is in
// runs/lookup_run.h). Default: the network's client, lookup::New.
class Lookup;
extern std::function<Result<std::unique_ptr<Lookup>>()> NewLookup;

}  // namespace kdv::quality
