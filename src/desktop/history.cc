// The reports of the results folder as the page sees them: History's rows and
// the guard that lets the page open only files lying directly in the folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "desktop/desktop.h"
#include "paths/paths.h"

namespace kdv::desktop {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHistoryRows = 300;

// "20261005" as "Oct 5"; a text that is no date as it is.
std::string dateText(const std::string& digits) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Needs eight digits, which windowText's pattern guarantees; stoi would throw on other text.
  const int year = std::stoi(digits.substr(0, 4));
  const unsigned month = static_cast<unsigned>(std::stoi(digits.substr(4, 2)));
  const unsigned day = static_cast<unsigned>(std::stoi(digits.substr(6, 2)));
  // This also guards the table lookup below: month 00 or 13 would index outside kMonths.
  // "20260230" has no such day and is returned unchanged.
  if (!std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month),
                                   std::chrono::day(day))
           .ok()) {
    return digits;
  }
  return std::string(kMonths[month - 1]) + " " + std::to_string(day);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Changes A to Z only, independent of the locale; other bytes, such as those of UTF-8 letters,
    // stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of `key` in `object`, the key matched regardless of case; null
// when absent.
const json* key(const json& object, std::string_view name) {
  // Only the object's own keys are lowered, so `name` must be given in lower case. `object` must
  // be a JSON object, since an array's iterator has no key. The pointer returned points into
  // `object` and lasts no longer than it.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (lower(it.key()) == name) return &*it;
  }
  return nullptr;
}

// Reads a text or flag of a report into `into`: absent or null leaves it as
// it is; another type makes the report unreadable.
template <typename T>
bool take(const json& object, std::string_view name, T& into) {
  const json* v = key(object, name);
  if (v == nullptr || v->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_boolean()) return false;
  } else {
    if (!v->is_string()) return false;
  }
  into = v->get<T>();
  return true;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool isTrue(const json& object, std::string_view name) {
  // Absent, null or any type but a boolean counts as false. Unlike take, this doesn't reject the
  // report.
  const json* v = key(object, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// What History draws of a spot quality report across a node's reports: its
// confirmed share, its Potential Junk share (only a check that judged it has
// its figure) and its frequency skew. Null for a report without them.
json trend(const json& doc, const json& data) {
  // The confirmed share decides whether there is a trend at all; the other two figures stay null
  // when they can't be given.
  const json* confirmed = key(data, "spots_heard_pct");
  if (confirmed == nullptr || !confirmed->is_number()) return nullptr;
  json out{{"confirmedPct", *confirmed}, {"junkPct", nullptr}, {"skewPpm", nullptr}};
  if (const json* skew = key(data, "ppm_median"); skew != nullptr && skew->is_number())
    out["skewPpm"] = *skew;
  // A report whose checks never judged junk must show null, not 0 percent, so the figure with this
  // label is looked for first.
  bool judged = false;
  if (const json* figures = key(doc, "figures"); figures != nullptr && figures->is_array()) {
    for (const json& f : *figures) {
      const json* label = f.is_object() ? key(f, "label") : nullptr;
      judged = judged || (label != nullptr && label->is_string() && *label == "Potential Junk");
    }
  }
  // The divisor must be a positive integer, which rules out dividing by zero. With 3 rows marked
  // as junk and a spot_n of 120 the share is 2.5.
  const json* judgedSpots = key(data, "spot_n");
  if (judged && judgedSpots != nullptr && judgedSpots->is_number_integer() &&
      judgedSpots->get<int64_t>() > 0) {
    int64_t junk = 0;
    if (const json* rows = key(data, "rows"); rows != nullptr && rows->is_array()) {
      for (const json& r : *rows) junk += r.is_object() && isTrue(r, "potential_junk") ? 1 : 0;
    }
    out["junkPct"] =
        100.0 * static_cast<double>(junk) / static_cast<double>(judgedSpots->get<int64_t>());
  }
  return out;
}

// One History row from a report file; none when it can't be read or parsed.
std::optional<json> row(const fs::path& path) {
  std::optional<std::string> bytes = readFile(path);
  if (!bytes) return std::nullopt;
  json doc = json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  std::string title, subject, verdict, when, reference;
  bool matched = false;
  json figures;
  // One field of the wrong type drops the whole row, so a stray JSON file with other contents
  // doesn't show up half filled.
  if (!take(doc, "title", title) || !take(doc, "subject", subject) ||
      !take(doc, "verdict", verdict) || !take(doc, "when", when)) {
    return std::nullopt;
  }
  // A report without data still gets a row, with an empty reference, `matched` false and no trend.
  if (const json* data = key(doc, "data"); data != nullptr && !data->is_null()) {
    if (!data->is_object() || !take(*data, "reference_node", reference) ||
        !take(*data, "matched", matched)) {
      return std::nullopt;
    }
    figures = trend(doc, *data);
  }
  const std::string file = path.filename().string();
  // Relies on History passing only names that end in ".json"; a shorter name would make the
  // subtraction wrap around.
  const std::string stem = file.substr(0, file.size() - std::string_view(".json").size());
  json out{{"file", file},
           {"title", title},
           {"subject", subject},
           {"verdict", verdict},
           {"when", when},
           {"window", title.starts_with("Spot") ? windowText(stem) : ""},
           {"referenceNode", reference},
           {"matched", matched}};
  // The key is left out altogether when trend found nothing to draw.
  if (!figures.is_null()) out["trend"] = std::move(figures);
  return out;
}

}  // namespace

std::string windowText(std::string_view name) {
  // Reads the part just before the closing timestamp, with an optional counter after the Z.
  // "x-last7d-20261005T120000Z" gives n "7" and unit "h" or "d", here "d", and so "7 days". Groups
  // that took no part in the match come back empty, which is how the tests below tell the forms
  // apart.
  static const RE2 kName(
      R"(-(?:last(\d+)([hd])|(\d{8})(?:-(\d{8}))?|(local)-.*)-\d{8}T\d{6}Z(?:-\d+)?$)");
  std::string n, unit, first, second, local;
  if (!RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), kName, &n, &unit, &first,
                         &second, &local)) {
    return "";
  }
  if (!n.empty()) {
    return n + " " + (unit == "h" ? "hour" : "day") + (n == "1" ? "" : "s");
  }
  if (!local.empty()) return "Local run";
  // The range is tested before the single date because a range fills `first` as well: 20261019 and
  // 20261021 give "Oct 19 to Oct 21".
  if (!second.empty()) return dateText(first) + " to " + dateText(second);
  return dateText(first);
}

Result<std::string> resultFile(std::string_view name, std::string_view extension) {
  const auto none = [] { return Fail("no such report"); };
  const fs::path given(name);
  // A path equal to its own filename has no folder part, so "../a.json" and "sub/a.json" stop
  // here. Every refusal in this function gives the same message.
  if (given.filename() != given || !name.ends_with(".json")) return none();
  std::string leaf(name.substr(0, name.size() - std::string_view(".json").size()));
  leaf += extension;
  std::error_code ec;
  // Both folder and file are resolved through their links before they are compared. Resolving only
  // the file would refuse every report when the results folder is itself reached through a link.
  const fs::path folder = fs::canonical(paths::Results(), ec);
  if (ec) return none();
  const fs::path file = fs::canonical(fs::path(paths::Results()) / leaf, ec);
  // canonical fails for a file that doesn't exist. The second test of `ec` catches a failure of
  // is_directory itself.
  if (ec || fs::is_directory(file, ec) || ec) return none();
  // A link inside the folder that points elsewhere resolves to another parent and is refused.
  if (file.parent_path() != folder) return none();
  return file.string();
}

json App::History() {
  struct entry {
    fs::path path;
    fs::file_time_type changed;
  };
  std::vector<entry> found;
  std::error_code ec;
  // A missing folder sets `ec` and gives an empty list. An error in the middle of the walk ends it
  // but keeps the files found so far.
  for (fs::directory_iterator it(paths::Results(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().ends_with(".json")) continue;
    // Kept apart from `ec`, so a file deleted during the walk is skipped without ending the loop.
    std::error_code time_ec;
    const fs::file_time_type changed = it->last_write_time(time_ec);
    if (time_ec) continue;
    found.push_back({it->path(), changed});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const entry& a, const entry& b) { return a.changed > b.changed; });
  // Cut before any file is parsed, so a large folder costs no more than this many reads. Files
  // that then turn out unreadable aren't replaced by older ones, and the page may get fewer rows.
  if (found.size() > kHistoryRows) found.resize(kHistoryRows);
  json rows = json::array();
  for (const entry& e : found) {
    if (std::optional<json> r = row(e.path)) rows.push_back(std::move(*r));
  }
  return rows;
}

}  // namespace kdv::desktop
