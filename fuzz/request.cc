// The desktop backend's check of a page request over any bytes: the bytes
// read as JSON as the window shell reads the page's calls, then Check as Run
// and as StartMonitor give it. Never a crash or an exception; a refusal is one
// of the check's own texts; an accepted request is a job that keeps every
// rule. A log path written "@name" names a file in the scratch folder, which
// holds the run log run.log and the folder folder.log, so that both ways of
// the log rule are reached.
#include <re2/re2.h>

#include <array>
#include <filesystem>
#include <string>

#include "check.h"
#include "desktop/desktop.h"
#include "grid/grid.h"

namespace {

using namespace kdv;
using desktop::json;

const std::filesystem::path& logs() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path path = fuzz::Scratch();
    fuzz::WriteFile(path / "run.log", "07:00:05 sr=192000 center=14060000 Hz\n");
    std::filesystem::create_directories(path / "folder.log");
    return path;
  }();
  return folder;
}

// Log paths written "@name" made paths into the scratch folder.
void placeLogs(json& request) {
  if (!request.is_object()) return;
  auto at = request.find("logs");
  if (at == request.end() || !at->is_array()) return;
  for (json& path : *at) {
    if (path.is_string() && path.get_ref<const std::string&>().starts_with("@"))
      path = (logs() / path.get_ref<const std::string&>().substr(1)).string();
  }
}

bool isRefusal(const std::string& text, const json& request) {
  static const std::array<std::string_view, 7> kTexts = {
      "the request should be an object",
      "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2",
      "test must be quality",
      "window should look like 6h, 1d, 7d or 30d",
      "the monitor uses the hourly check: pick a window under 24 hours",
      "Reference should look like K1ABC/5",
      "Grid should look like EM12UB",
  };
  for (std::string_view t : kTexts) {
    if (text == t) return true;
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 9> kFields = {{
      {"test", "text"},
      {"spotter", "text"},
      {"window", "text"},
      {"reference", "text"},
      {"grid", "text"},
      {"peers", "true or false"},
      {"match", "true or false"},
      {"excludeExperimental", "true or false"},
      {"logs", "a list of paths"},
  }};
  for (const auto& [key, kind] : kFields) {
    if (text == "request field \"" + std::string(key) + "\" should be " + std::string(kind))
      return true;
  }
  if (text.starts_with("Not a run log: ") && request.contains("logs")) {
    for (const json& path : request["logs"]) {
      if (path.is_string() && text == "Not a run log: " + path.get<std::string>()) return true;
    }
  }
  return false;
}

void expectJob(const desktop::Job& job, bool monitor) {
  static const RE2 kSpotter(R"(^[A-Z0-9]{3,10}([/-][0-9]{1,2})?$)");
  static const RE2 kWindow(R"(^\d{1,2}[hd]$)");
  fuzz::Expect(RE2::FullMatch(job.sid, kSpotter),
               "an accepted spotter of another form: " + job.sid);
  fuzz::Expect(job.test == "quality", "an accepted test other than quality: " + job.test);
  fuzz::Expect(!job.logs.empty() || RE2::FullMatch(job.window, kWindow),
               "an accepted window of another form: " + job.window);
  fuzz::Expect(!monitor || job.window.ends_with('h'), "a monitor accepted by the day");
  fuzz::Expect(!(job.match && !job.logs.empty()), "matching kept for a local run");
  for (const std::string& path : job.logs) {
    const std::filesystem::file_status status = std::filesystem::status(path);
    fuzz::Expect(path.ends_with(".log") && std::filesystem::exists(status) &&
                     !std::filesystem::is_directory(status),
                 "an accepted log that is no run log: " + path);
  }
  fuzz::Expect(job.reference.empty() || RE2::FullMatch(job.reference, kSpotter),
               "an accepted reference of another form: " + job.reference);
  fuzz::Expect(job.grid.empty() || grid::Valid(job.grid), "an accepted grid: " + job.grid);
}

}  // namespace

KDV_FUZZ_TARGET(input) {
  json request = json::parse(input, nullptr, false);
  // The shell answers a call that does not read as JSON itself.
  if (request.is_discarded()) return;
  placeLogs(request);
  for (const bool monitor : {false, true}) {
    Result<desktop::Job> job = desktop::Check(monitor, request);
    if (job) {
      expectJob(*job, monitor);
    } else {
      fuzz::Expect(isRefusal(job.error().Message, request),
                   "a refusal of another text: " + job.error().Message);
    }
  }
}
