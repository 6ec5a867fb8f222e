// The gate of every job: the page's request, checked before anything starts.
#include <filesystem>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "desktop/desktop.h"
#include "desktop/text.h"
#include "grid/grid.h"

namespace kdv::desktop {
namespace {

// A key of the request, which may be missing or null; any other type than the
// one asked for is refused.
template <typename T>
Result<T> field(const json& request, const char* key, const char* kind) {
  auto at = request.find(key);
  // Missing and null both become the type's empty value: "", false or an empty list. Check can
  // therefore test for "not given" in one way.
  if (at == request.end() || at->is_null()) return T{};
  try {
    return at->get<T>();
  } catch (const json::exception&) {
    return Fail(std::string("request field \"") + key + "\" should be " + kind);
  }
}

bool isLog(const std::string& path) {
  if (!path.ends_with(".log")) return false;
  // With an error_code, a path that can't be examined counts as no log instead of throwing. status
  // follows links, so a link to a log file passes, while a folder named "x.log" doesn't.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

Result<Job> Check(bool monitor, const json& request) {
  // A null request is let through as one without keys; it then fails on the empty spotter below.
  if (!request.is_object() && !request.is_null()) return Fail("the request should be an object");
  // Compiled once, on the first call, and kept. "K1ABC/5" fits; "K1" is too short and "K1ABC-123"
  // has a suffix too long.
  static const RE2 kSpotter(R"(^[A-Z0-9]{3,10}([/-][0-9]{1,2})?$)");
  static const RE2 kWindow(R"(^\d{1,2}[hd]$)");

  Job job;
  Result<std::string> test = field<std::string>(request, "test", "text");
  Result<std::string> spotter = field<std::string>(request, "spotter", "text");
  Result<std::string> window = field<std::string>(request, "window", "text");
  Result<std::string> reference = field<std::string>(request, "reference", "text");
  Result<std::string> grid = field<std::string>(request, "grid", "text");
  Result<bool> peers = field<bool>(request, "peers", "true or false");
  Result<bool> match = field<bool>(request, "match", "true or false");
  Result<bool> exclude = field<bool>(request, "excludeExperimental", "true or false");
  Result<std::vector<std::string>> logs =
      field<std::vector<std::string>>(request, "logs", "a list of paths");
  for (const Error* e : {test ? nullptr : &test.error(), spotter ? nullptr : &spotter.error(),
                         window ? nullptr : &window.error(),
                         reference ? nullptr : &reference.error(), grid ? nullptr : &grid.error(),
                         peers ? nullptr : &peers.error(), match ? nullptr : &match.error(),
                         exclude ? nullptr : &exclude.error(), logs ? nullptr : &logs.error()}) {
    // The first error in the order of the list is returned. The fields may be dereferenced only
    // after this loop.
    if (e != nullptr) return std::unexpected(*e);
  }

  job.sid = Upper(Trim(*spotter));
  // A monitor runs the quality test whatever the request says.
  job.test = monitor || test->empty() ? "quality" : *test;
  // The default suits a plain run only: a monitor without a window gets "1d" and is refused by the
  // hourly rule below.
  job.window = window->empty() ? "1d" : *window;
  job.logs = *logs;
  // `match` is dropped without an error when log files are given.
  job.match = *match && job.logs.empty();
  job.peers = *peers;
  job.exclude = *exclude;
  job.reference = Upper(Trim(*reference));
  job.grid = Upper(Trim(*grid));

  if (!RE2::FullMatch(job.sid, kSpotter)) {
    return Fail("Spotter should look like K1ABC, K1ABC/5 or K1ABC-2");
  }
  if (job.test != "quality") return Fail("test must be quality");
  // Skipped when there are logs, because App::one then never passes the window on.
  if (job.logs.empty() && !RE2::FullMatch(job.window, kWindow)) {
    return Fail("window should look like 6h, 1d, 7d or 30d");
  }
  if (monitor && !job.window.ends_with('h')) {
    return Fail("the monitor uses the hourly check: pick a window under 24 hours");
  }
  for (const std::string& path : job.logs) {
    if (!isLog(path)) return Fail("Not a run log: " + path);
  }
  if (!job.reference.empty() && !RE2::FullMatch(job.reference, kSpotter)) {
    return Fail("Reference should look like K1ABC/5");
  }
  if (!job.grid.empty() && !grid::Valid(job.grid)) return Fail("Grid should look like EM12UB");
  return job;
}

}  // namespace kdv::desktop
