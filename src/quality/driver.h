// The quality test's one entry: checks the options, settles the window, reads
// the node feed, runs the check on the chosen source, assembles the report and
// writes its two files into the results folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "pyfmt/pyfmt.h"
#include "quality/options.h"
#include "quality/run.h"
#include "quality/summary.h"
#include "report/report.h"

namespace kdv::quality {

// What a finished test gives: the report, the path of its Markdown file (the
// JSON file has ".json" in place of ".md") and the node's Summary as stored
// in the report's Data.
struct Outcome {
  report::Report Report;
  std::string Path;
  Summary Node;
};

// Runs one test. `say` and `progress` may be empty; either may end the test by
// throwing, and no report file is written then. A refusal meant for the user
// fails with an error of kind kUser; other errors come unchanged from below.
Result<Outcome> RunQuality(const Say& say, const Progress& progress, Options options);

// ---- Replaceable, so that a host or a test can substitute them

// The current UTC time, for the window.
extern std::function<Time()> Clock;
// The results folder.
extern std::function<std::string()> ResultsFolder;
// Writes the report to stem.md and stem.json.
extern std::function<report::Files(const report::Report& report, const std::string& stem)>
    WriteReport;
// Fetches the node feed and saves its bytes at the path.
extern std::function<Result<std::vector<pyfmt::Value>>(const std::string& save_path)> FetchFeed;

}  // namespace kdv::quality
