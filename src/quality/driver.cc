/*
 * Turns a user's options into a written spot quality report. RunQuality fixes the time window
 * first, then reads the node feed, whose grids and versions steer the rest: which peers can be
 * compared, which spotters are kept, and which IDs draw a note. The spots then come by one of
 * three routes: local run logs, the spot lookup, or the recording and daily archives. All three
 * fill the same run, coverage and notes, so one block at the end assembles and writes the report.
 * Failures return as errors before the report is written, while notes go out through `say` along
 * the way.
 */
#include "quality/quality.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "aggregator/aggregator.h"
#include "archive/archive.h"
#include "calls/upper.h"
#include "common/edit_distance.h"
#include "feed/feed.h"
#include "grid/grid.h"
#include "lookup/lookup.h"
#include "paths/paths.h"
#include "quality/rules.h"
#include "quality/runs/local.h"
#include "quality/runs/lookup_run.h"
#include "quality/runs/run.h"
#include "quality/texts/assembly.h"
#include "quality/texts/text_forms.h"

namespace kdv::quality {

// Time, the results folder, report writing and the feed fetch are called through these variables,
// so assigning another function changes what a run uses without touching its code.
std::function<Time()> Clock = [] { return Now(); };
std::function<std::string()> ResultsFolder = paths::Results;
std::function<report::Files(const report::Report&, const std::string&)> WriteReport =
    [](const report::Report& report, const std::string& stem) { return report.Write(stem); };
std::function<Result<std::vector<pyfmt::Value>>(const std::string&)> FetchFeed = feed::fetch;

namespace {

constexpr Duration kDay = std::chrono::hours(24);

// The window of a network test: [From, To), the key of the file name and the
// words of the report; Hours is set for a window under a day.
struct span {
  Time From;
  Time To;
  std::string Key;
  std::string Text;
  // Also steers the run: when set, RunQuality asks how much of the window the recording covers and
  // may turn to the spot lookup, and noteShortWindow counts minutes instead of days.
  bool Hours = false;
};

std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Whole days: [first, last] by date.
span days(Time first, Time last) {
  // To is exclusive, so the last day is included by going one day past its start: 2026-03-02 to
  // 2026-03-04 gives a To of 2026-03-05. A single day keeps the plain date as its key and text.
  span w{first, last + kDay, FormatCompactDate(first), FormatDate(first), false};
  if (last != first) {
    w.Key += "-" + FormatCompactDate(last);
    w.Text += " to " + FormatDate(last);
  }
  return w;
}

// Option conflicts are refused before anything else. After that --last wins over the dates, and
// lastArchiveDay is asked only when the options leave the first or last day open.
Result<span> networkWindow(const Options& o, Time now, const Say& say) {
  if (!o.From.empty() || !o.To.empty()) {
    return FailUser(
        "--from and --to times are for local runs (--log); for archive days use --date and --to");
  }
  if (!o.Last.empty()) {
    if (!IsZero(o.Date) || !IsZero(o.DateTo))
      return FailUser("use --last or --date/--to, not both");
    Result<Duration> d = ParseLast(o.Last);
    if (!d) return std::unexpected(d.error());
    const int64_t hours = std::chrono::duration_cast<std::chrono::hours>(*d).count();
    if (hours < 24) {
      // Under a day the window ends at `now`, which RunQuality has already cut to the minute, and
      // is not aligned to dates.
      span w{now - *d, now, Sprintf("last%lldh", static_cast<long long>(hours)), "", true};
      w.Text = Sprintf("the %lld hour%s to %s", static_cast<long long>(hours),
                       hours == 1 ? "" : "s", MinuteText(now).c_str());
      return w;
    }
    Result<Time> last = lastArchiveDay(now, say);
    if (!last) return std::unexpected(last.error());
    // From 24 hours up only whole days count, and they end at the last archive day, not now: 60
    // hours gives n = 2, and with a last day of 2026-03-10 the window is 2026-03-09 to 2026-03-10.
    const int64_t n = std::max<int64_t>(1, hours / 24);
    span w = days(*last - (n - 1) * kDay, *last);
    // Replaces the dates that days() put in the key by the length asked for; the text keeps the
    // dates and gets the length added.
    w.Key = Sprintf("last%lldd", static_cast<long long>(n));
    w.Text += n > 1 ? Sprintf(" (the last %lld archive days)", static_cast<long long>(n))
                    : " (the last archive day)";
    return w;
  }
  Time first = o.Date;
  if (IsZero(first)) {
    Result<Time> last = lastArchiveDay(now, say);
    if (!last) return std::unexpected(last.error());
    first = *last;
  }
  // A --to without --date therefore runs from the last archive day, and one earlier than that day
  // fails just below.
  const Time last = IsZero(o.DateTo) ? first : o.DateTo;
  if (last < first) {
    return FailUser("--to " + FormatDate(last) + " is before the window's first day, " +
                    FormatDate(first));
  }
  return days(first, last);
}

// The file name of `path` without its folder (slash or backslash) and without
// its extension.
std::string logStem(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  // The dot is looked for only after the folder is gone, so "a.b/run" stays "run". Only the last
  // extension goes: "run.tar.gz" gives "run.tar".
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

// A local run's window: its logs read and cut to --from/--to.
Result<span> localWindow(const Options& o, const std::string& spotter,
                         std::vector<runlog::Run>& runs) {
  if (!o.Last.empty() || !IsZero(o.Date) || !IsZero(o.DateTo)) {
    return FailUser(
        "a local run's window comes from its logs: use --log without --last or --date (--from and "
        "--to cut it)");
  }
  // Runs are collected here first, because the cut needs the span of all the logs together; `runs`
  // receives only those that survive it.
  std::vector<runlog::Run> read;
  for (const std::string& path : o.Logs) {
    Result<runlog::Run> run = runlog::Read(path, spotter);
    if (!run) return FailUser(run.error().Message);
    read.push_back(std::move(*run));
  }
  const auto [start, end] = runSpan(read);
  // window() gets the span of the uncut logs along with the option texts. A zero bound in its
  // result means that side is not cut.
  Result<Bounds> cut = window(o.From, o.To, start, end);
  if (!cut) return std::unexpected(cut.error());
  for (runlog::Run& run : read) {
    if (!IsZero(cut->From) && run.Start < cut->From) run.Start = cut->From;
    if (!IsZero(cut->To) && run.End > cut->To) run.End = cut->To;
    // A run wholly outside the cut ends up with its start at or after its end and is dropped. With
    // From at 12:00, a run of 10:00 to 14:00 becomes 12:00 to 14:00, while one of 08:00 to 11:00
    // becomes 12:00 to 11:00 and goes.
    if (run.Start < run.End) runs.push_back(std::move(run));
  }
  if (runs.empty()) {
    return FailUser(Sprintf("--from/--to: the window holds none of the run (%s to %s UTC)",
                            MinuteText(start).c_str(), MinuteText(end).c_str()));
  }
  // Measured again on what is left, so the window never reaches past the logs: a --from before the
  // first run leaves the window starting with that run.
  const auto [from, to] = runSpan(runs);
  span w{from, to, "local-" + logStem(o.Logs.front()), "", false};
  w.Text = Sprintf("a local run, %s to %s", MinuteText(from).c_str(), MinuteText(to).c_str());
  return w;
}

// Both IDs arrive in upper case, so the comparison ignores how they were typed. An empty reference
// passes, since RunQuality has already refused a blank spotter.
Result<void> checkOptions(const Options& o, const std::string& spotter, const std::string& ref) {
  const bool local = !o.Logs.empty();
  if (ref == spotter) return FailUser("the reference must be another node");
  if (!o.ReferenceLog.empty() && !local)
    return FailUser("--reference-log is for local runs (--log)");
  if (o.Match && local) {
    return FailUser(
        "--match is for archive and recording windows: a local run is scored on its spans and "
        "hours already");
  }
  if (!o.Grid.empty() && !grid::Valid(o.Grid)) {
    return FailUser(o.Grid + " is not a grid locator (e.g. EM12UB)");
  }
  return {};
}

// The node feed's entries and its grid and version maps.
struct nodeFeed {
  std::vector<pyfmt::Value> Entries;
  quality::Grids Grids;
  quality::Versions Versions;
};

Result<nodeFeed> readFeed(const Options& o, const std::string& stamp,
                          std::vector<std::string>& sources) {
  // A source line is added only after its feed has loaded, so a failed read leaves `sources` as it
  // was.
  nodeFeed f;
  if (!o.Feed.empty()) {
    Result<std::vector<pyfmt::Value>> got = feed::Load(o.Feed);
    if (!got) return std::unexpected(got.error());
    f.Entries = std::move(*got);
    sources.push_back("Node feed, saved: " + fileName(o.Feed));
  } else {
    const std::string save =
        (std::filesystem::path(ResultsFolder()) / "raw" / ("feed-" + stamp + ".json")).string();
    Result<std::vector<pyfmt::Value>> got = FetchFeed(save);
    if (!got) return std::unexpected(got.error());
    f.Entries = std::move(*got);
    sources.push_back(Sprintf("Node feed %s, saved as %s",
                              (feed::Server() + std::string(feed::kPath)).c_str(),
                              fileName(save).c_str()));
  }
  for (const pyfmt::Value& entry : f.Entries) {
    const pyfmt::Value& call = entry.Get("call");
    if (!call.Exists()) continue;
    // Keys are in upper case like the spotter and reference IDs they are looked up with. If a call
    // occurs twice, the later entry replaces the earlier one.
    const std::string id = calls::Upper(call.Text(""));
    const pyfmt::Value& grid = entry.Get("grid");
    // A node without a valid grid still gets its version below: it counts as online but has no
    // location.
    if (grid.Kind == pyfmt::Kind::kString && grid::Valid(grid.Str))
      f.Grids.insert_or_assign(id, grid.Str);
    // An absent or empty version becomes "?", which matches no pattern in keeper, so such a node
    // counts as experimental rather than offline.
    f.Versions.insert_or_assign(
        id, std::pair{entry.Get("sk_ver").Or("?"), entry.Get("ag_ver").Or("?")});
  }
  return f;
}

// Which spotters a test with --exclude-experimental keeps: the node, its
// reference, and CW Skimmer or Skimmer Server nodes on the node feed. Counts
// the distinct spotters it leaves out; used from the runner's thread only.
class keeper {
 public:
  // Keeps a reference to `versions`, so the map must outlive the keeper; the two IDs must already
  // be in upper case, as decide() compares them with upper-cased ones.
  keeper(const Versions& versions, std::string spotter, std::string ref)
      : versions_(versions), spotter_(std::move(spotter)), ref_(std::move(ref)) {}

  bool operator()(std::string_view id) {
    // Most calls repeat an ID already decided.
    if (auto it = decided_.find(id); it != decided_.end()) return it->second;
    const bool keep = decide(calls::Upper(id));
    // The cache is keyed by the ID as spelled, while decide() sees it in upper case. Two spellings
    // of one call take two cache entries but count once in the sets.
    decided_.emplace(std::string(id), keep);
    return keep;
  }

  size_t Experimental() const { return experimental_.size(); }
  size_t Offline() const { return offline_.size(); }

 private:
  bool decide(const std::string& id) {
    static const RE2 kSkimmer(
        R"(^((v\.)?1\.6\.0\.[0-9]+|v\.1\.3\.0\.[0-9]+|1\.[0-9]+|2(\.[0-9]+)?)$)");
    // Must come before the feed lookup: the node under test and its reference are kept even when
    // the feed does not list them or gives another version.
    if (id == spotter_ || id == ref_) return true;
    auto it = versions_.find(id);
    if (it == versions_.end()) {
      offline_.insert(id);
      return false;
    }
    if (RE2::FullMatch(it->second.first, kSkimmer)) return true;
    experimental_.insert(id);
    return false;
  }

  const Versions& versions_;
  std::string spotter_;
  std::string ref_;
  StringMap<bool> decided_;
  std::unordered_set<std::string> experimental_;
  std::unordered_set<std::string> offline_;
};

// One line per day and source read, by day and then source.
void addDaySources(const std::vector<Coverage>& coverage, std::vector<std::string>& sources) {
  // The set both sorts and removes repeats, so several coverage entries for the same day and
  // source give one line.
  std::set<std::pair<Time, std::string>> used;
  for (const Coverage& c : coverage) {
    if (!c.Source.empty()) used.emplace(c.Day, c.Source);
  }
  for (const auto& [day, source] : used) {
    if (source == kTelnet) {
      sources.push_back(Sprintf("Kestrel telnet feed %s (%s), recorded by this machine",
                                FormatDate(day).c_str(), paths::TelnetServer().c_str()));
    } else if (source == kArchive) {
      sources.push_back(Sprintf("Kestrel daily archive %s (%s)", FormatDate(day).c_str(),
                                archive::URL(day).c_str()));
    }
  }
}

// The days of `coverage` without data whose archive could not be read, each
// with its cause: "2026-03-03 (HTTP Error 503), ...".
std::string unreadDays(const std::vector<Coverage>& coverage) {
  std::string text;
  for (const Coverage& c : coverage) {
    // A day that got data from some source is left out even if a read error is also recorded for
    // it.
    if (!c.Source.empty() || c.Unread.empty()) continue;
    text += (text.empty() ? "" : ", ") + FormatDate(c.Day) + " (" + c.Unread + ")";
  }
  return text;
}

Error noSpots(const std::string& spotter, const std::string& window,
              const std::vector<Coverage>& coverage) {
  // No day had data and some could not be read: the cause is the failure,
  // not the node and not a day to come.
  if (std::none_of(coverage.begin(), coverage.end(),
                   [](const Coverage& c) { return !c.Source.empty(); })) {
    // With no day read at all, unreadDays() tells a failed read from days that simply had no
    // archive. When it is empty, the message about the node follows instead.
    if (const std::string unread = unreadDays(coverage); !unread.empty())
      return Error{"no day of the window could be read: " + unread};
  }
  std::string msg = "No CQ spots from " + spotter + " in " + window + ".";
  std::vector<std::string> missing;
  for (const Coverage& c : coverage) {
    // Neither a source nor a read failure: the day has no archive yet. Days that failed to read
    // are kept out, since the advice below would not fit them.
    if (c.Source.empty() && c.Unread.empty()) missing.push_back(FormatDate(c.Day));
  }
  if (!missing.empty()) {
    msg += " No archive for ";
    for (size_t i = 0; i < missing.size(); ++i) msg += (i > 0 ? ", " : "") + missing[i];
    msg +=
        " yet: Kestrel publishes a day after it ends. For recent hours use a window under 24 "
        "hours.";
  }
  // FailUser gives a failed result; only the Error inside is wanted, as the caller wraps it
  // itself.
  return FailUser(std::move(msg)).error();
}

// A note for the user, on a status line of its own.
void note(const Say& say, const std::string& text) {
  if (say) say(std::string(kNote) + text);
}

// A service of the network that failed, named with its address, before the
// error itself reaches the user.
void noteFailure(const Say& say, std::string_view service, const std::string& address,
                 const Error& e) {
  if (e.kind != Error::Kind::kUser)
    note(say, std::string(service) + " " + address + ": " + e.Message);
}

// A node or reference that the node feed does not list, with the feed's IDs
// nearest to it: a typing slip shows at once.
void noteNotOnFeed(const Say& say, const std::string& id, std::string_view role,
                   const Versions& versions) {
  // An empty ID means that no reference was given, which needs no note.
  if (id.empty() || versions.contains(id)) return;
  std::vector<std::pair<size_t, std::string>> near;
  for (const auto& [other, version] : versions) near.emplace_back(EditDistance(id, other), other);
  const size_t shown = std::min<size_t>(3, near.size());
  // Pairs compare by distance first and then by ID, so equally close IDs come in alphabetical
  // order. Only the shown places are sorted, and `shown` shrinks with a feed of fewer than three
  // nodes.
  std::partial_sort(near.begin(), near.begin() + static_cast<ptrdiff_t>(shown), near.end());
  std::string text = id + " (" + std::string(role) + ") is not on the node feed, which lists the " +
                     std::to_string(versions.size()) + " nodes online now";
  for (size_t i = 0; i < shown; ++i)
    text += (i == 0 ? "; the closest IDs there: " : ", ") + near[i].second;
  note(say, text);
}

// When a window had less data than it asked for: which days had some, or how
// much of the hours the recording covers.
void noteShortWindow(const Say& say, const span& window, const std::vector<Coverage>& coverage,
                     double recorded) {
  if (window.Hours) {
    if (recorded >= 1) return;
    // `recorded` is a share from 0 to 1, and the cast drops the part minute: 0.75 of a 6 hour
    // window is 270 minutes, printed as 4h30m.
    const auto minutes = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::minutes>((window.To - window.From) * recorded)
            .count());
    const auto hours =
        std::chrono::duration_cast<std::chrono::hours>(window.To - window.From).count();
    note(say,
         Sprintf(
             "the recording covers %lldh%02lldm of the %lld hour%s asked for; the rest is left out "
             "(see the report's Data used)",
             minutes / 60, minutes % 60, static_cast<long long>(hours), hours == 1 ? "" : "s"));
    return;
  }
  std::vector<std::string> with;
  size_t unread = 0;
  for (const Coverage& c : coverage) {
    if (!c.Source.empty()) with.push_back(FormatDate(c.Day));
    if (c.Source.empty() && !c.Unread.empty()) ++unread;
  }
  if (with.size() == coverage.size()) return;
  // True only if some day had neither data nor a failure. Of 5 days with 3 read and 1 failed, 3 +
  // 1 < 5 and both notes appear; with 4 read and 1 failed, only the one on failures does.
  if (with.size() + unread < coverage.size()) {
    std::string text = Sprintf("%zu of %zu days had data", with.size(), coverage.size());
    for (size_t i = 0; i < with.size(); ++i) text += (i == 0 ? ": " : ", ") + with[i];
    note(say, text);
  }
  // Days that failed are counted apart from days without data: they may
  // well have had some.
  if (unread > 0) {
    note(say, Sprintf("%zu of %zu day%s could not be read: %s", unread, coverage.size(),
                      coverage.size() == 1 ? "" : "s", unreadDays(coverage).c_str()));
  }
}

}  // namespace

Result<Outcome> RunQuality(const Say& say, const Progress& progress, Options o) {
  const std::string spotter = calls::Upper(o.Spotter);
  const std::string ref = calls::Upper(o.Reference);
  // Cut to the minute, so that a window of hours starts and ends on the minutes its text shows.
  const Time now = std::chrono::floor<std::chrono::minutes>(Clock());
  if (spotter.find_first_not_of(" \t") == std::string::npos)
    return FailUser("no spotter given: name the node to check, e.g. K1ABC-1");

  const bool local = !o.Logs.empty();
  std::vector<runlog::Run> runs;  // a local run's logs, cut to its window
  // Comes before checkOptions, so when both the window and another option are wrong, the window's
  // error is the one returned.
  Result<span> window = local ? localWindow(o, spotter, runs) : networkWindow(o, now, say);
  if (!window) return std::unexpected(window.error());
  if (Result<void> ok = checkOptions(o, spotter, ref); !ok) return std::unexpected(ok.error());

  // One stamp serves the report, the saved feed and the report's file name, so the files of one
  // run can be matched.
  const std::string stamp = feed::Stamp();
  report::Report report =
      report::New("Spot quality", local ? spotter + " (local run)" : spotter, stamp);
  report.Window = window->Text + " UTC";

  if (say) say("Reading Kestrel's node feed");
  Result<nodeFeed> nodes = readFeed(o, stamp, report.Sources);
  if (!nodes) {
    // Only a fetched feed has a service address to name; a saved one fails with its own error
    // alone.
    if (o.Feed.empty()) {
      noteFailure(say, "Kestrel node feed", feed::Server() + std::string(feed::kPath),
                  nodes.error());
    }
    return std::unexpected(nodes.error());
  }
  noteNotOnFeed(say, spotter, "the node", nodes->Versions);
  noteNotOnFeed(say, ref, "the reference", nodes->Versions);
  // Of the feed's entries the report needs only the node's and their count:
  // the rest goes before the run, whose small blocks take the space again
  // (giving it back to the system first would cost a fault per page).
  std::optional<pyfmt::Value> entry;
  // Copied, because the pointer leads into Entries, which is emptied two statements later. The
  // count must be taken before that as well.
  if (const pyfmt::Value* e = feed::Find(nodes->Entries, spotter)) entry = *e;
  const size_t feedCount = nodes->Entries.size();
  // Swapping with an empty vector gives up the storage too, where clear() would keep the capacity.
  std::vector<pyfmt::Value>().swap(nodes->Entries);

  keeper keep(nodes->Versions, spotter, ref);
  // std::ref makes each copy of the function call this one keeper, so that its counts are complete
  // when read at the end. Without the option the function is empty and both counts stay 0.
  const std::function<bool(std::string_view)> kept =
      o.ExcludeExperimental ? std::function<bool(std::string_view)>(std::ref(keep)) : nullptr;
  Days source = newDays(kept);

  std::string grid;
  if (auto it = nodes->Grids.find(spotter); it != nodes->Grids.end()) grid = it->second;
  // A grid given by option replaces the feed's. This must happen before the lines below, which use
  // the result for the peers and for a reference without a location.
  if (!o.Grid.empty()) grid = calls::Upper(o.Grid);
  // Without a grid there is nothing to pick neighbours by, so peers are off just as with NoPeers.
  const int peers = o.NoPeers || grid.empty() ? 0 : o.Peers;
  if (!grid.empty() && !ref.empty() && !nodes->Grids.contains(ref)) {
    nodes->Grids.insert_or_assign(ref, grid);
    report.Sources.push_back(
        Sprintf("Location of %s taken as the station's (%s): it isn't in the node feed",
                ref.c_str(), grid.c_str()));
  }

  std::vector<Coverage> coverage;
  RunResult run;
  std::vector<Part> lookupParts;  // the reduced check's, and a local run's
  std::vector<std::string> notes;  // the lookup's, for Limits
  const double recorded =
      !local && window->Hours ? source.RecordedShare(window->From, window->To) : 0;
  // Only a recording that covers none of the hours leads to the lookup. A share of 0.3 still uses
  // the recording, and noteShortWindow then says how much was missing.
  bool reduced = !local && window->Hours && recorded <= 0;
  if (local) {
    std::optional<RefLog> refLog;
    if (!o.ReferenceLog.empty()) {
      if (ref.empty()) return FailUser("--reference-log needs --reference, the node's Kestrel ID");
      // Read with a margin on both sides, so the log reaches beyond the window's own edges.
      Result<aggregator::Log> log =
          aggregator::Read(o.ReferenceLog, ref, window->From - kMargin, window->To + kMargin);
      if (!log) return FailUser(log.error().Message);
      report.Sources.push_back(
          Sprintf("Reference log: %s, %zu spots sent and %zu decoded in the run's hours",
                  fileName(o.ReferenceLog).c_str(), log->Sent.size(), log->Decoded.size()));
      // The lists are moved out here, so the line above, which prints their sizes, has to come
      // first.
      refLog = RefLog{std::move(log->Sent), std::move(log->Decoded), std::move(log->Silent)};
    }
    Result<LocalResult> got = RunLocal(spotter, grid, nodes->Grids, runs, peers, ref, now, say,
                                       progress, source, refLog ? &*refLog : nullptr);
    if (!got) return std::unexpected(got.error());
    for (const UsedDay& u : got->Used)
      coverage.push_back({u.Day, window->From, window->To, u.Source, u.Gaps});
    for (const runlog::Run& r : runs) report.Sources.push_back("Run log: " + fileName(r.Path));
    lookupParts = std::move(got->Parts);
    // Without parts Node stays empty, which ends in noSpots() below. The parts themselves are
    // kept, since the report input points at the first one.
    if (!lookupParts.empty()) run.Node = Summarize(spotter, lookupParts);
    run.Peers = std::move(got->Peers);
    run.Reference = std::move(got->Reference);
    // Set when the local run was compared through the spot lookup; the report is then marked as
    // reduced, just as for a network window that took that route.
    if (std::optional<Via>& via = got->Via) {
      reduced = true;
      notes = std::move(via->Notes);
      report.Sources.push_back(
          Sprintf("Kestrel spot lookup %s: %lld queries, at most %zu spots each",
                  (lookup::Server() + std::string(lookup::kPath)).c_str(),
                  static_cast<long long>(via->Queries), lookup::kMaxSpots));
    }
  } else if (reduced) {
    // Hours the recording doesn't cover go to the spot lookup.
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(window->To - window->From);
    note(say,
         Sprintf(
             "this machine's recording (%s) does not cover the last %s, so the check asks "
             "Kestrel's spot lookup instead: a reduced check (confirmed or not), one query a "
             "second. `kestrel-duduzezo-dazu listen` records the feed, so that the next check of "
             "recent hours is fast and complete",
             paths::Tilde(source.Folder).c_str(),
             hours.count() == 1
                 ? "hour"
                 : Sprintf("%lld hours", static_cast<long long>(hours.count())).c_str()));
    Result<LookupResult> looked =
        RunLookup(spotter, ref, static_cast<int>(hours.count()), now, kept, say, progress);
    // Only this route notes the service address, because the returned error alone would not show
    // which service failed.
    if (!looked) {
      noteFailure(say, "Kestrel spot lookup", lookup::Server() + std::string(lookup::kPath),
                  looked.error());
      return std::unexpected(looked.error());
    }
    lookupParts = std::move(looked->Parts);
    if (!lookupParts.empty()) run.Node = Summarize(spotter, lookupParts);
    coverage = std::move(looked->Covered);
    notes = std::move(looked->Notes);
    // Tells the reader why a reference that was asked for is absent from a reduced report.
    if (!ref.empty()) {
      notes.push_back(ref + " isn't compared: the lookup's " + std::to_string(kLookupCap) +
                      "-spot cap would make the comparison uneven");
    }
    report.Sources.push_back(Sprintf("Kestrel spot lookup %s: %lld queries, at most %zu spots each",
                                     (lookup::Server() + std::string(lookup::kPath)).c_str(),
                                     static_cast<long long>(looked->Queries), lookup::kMaxSpots));
  } else {
    if (window->Hours && say) say("Using the telnet recording from this machine for the hours");
    const RunRequest request{.Spotter = spotter,
                             .Grid = grid,
                             .Locators = nodes->Grids,
                             .From = window->From,
                             .To = window->To,
                             .Peers = peers,
                             .Reference = ref,
                             .Match = o.Match};
    run = Run(request, source, say, progress);
    coverage = std::move(run.Covered);
  }

  addDaySources(coverage, report.Sources);
  // The one check for all three routes that the node had spots; past it, run.Node can be
  // dereferenced.
  if (!run.Node) return std::unexpected(noSpots(spotter, window->Text, coverage));

  ReportInput in;
  // Node, NodePart, Entry and Versions are pointers into this function's locals, which must stay
  // in place and unmoved until Assemble returns.
  in.Node = &*run.Node;
  in.Peers = run.Peers;
  in.Reference = run.Reference;
  in.NodePart = lookupParts.empty() ? nullptr : &lookupParts.front();
  in.Coverage = coverage;
  in.Runs = runs;
  in.LookupNotes = std::move(notes);
  in.Reduced = reduced;
  in.Window = window->Text;
  in.Spotter = spotter;
  in.Ref = ref;
  in.Grid = grid;
  in.Entry = entry ? &*entry : nullptr;
  in.FeedCount = feedCount;
  in.Versions = &nodes->Versions;
  // Read only now, because the keeper counts spotters as the run meets them; any earlier the
  // counts would be too low.
  in.Experimental = keep.Experimental();
  in.Offline = keep.Offline();
  in.Match = o.Match;
  in.NoPeers = o.NoPeers;
  in.ExcludeExperimental = o.ExcludeExperimental;
  Summary stored = Assemble(report, in);

  const std::string stem =
      (std::filesystem::path(ResultsFolder()) / report::FileName(spotter, window->Key, stamp))
          .string();
  report::Files files = WriteReport(report, stem);
  if (files.Err) return std::unexpected(*files.Err);
  // Reported only after the files are written, so a run that fails does not reach 1 here.
  if (progress) progress(1);
  // Said last, so that it stays in view: the window had less than it asked for.
  if (!reduced && !local) noteShortWindow(say, *window, coverage, recorded);
  return Outcome{std::move(report), files.Markdown, std::move(stored)};
}

}  // namespace kdv::quality
