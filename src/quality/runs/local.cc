/*
 * Scores a node's own logged spots against what other skimmers spotted, by one of two routes.
 * RunLocal reads the UTC days around the run into one list, indexes it, then scores the node, the
 * reference and the nearest nodes against that same index. When a needed day has no source, or
 * none of the run's spots can be judged, it drops that work and returns the result of LocalLookup,
 * which asks the spot lookup call by call instead. Both routes pick the node's spots with
 * LocalSpots and pass unproven rows to Trace when a reference log is given. Spots travel as
 * pointers, so the runs, the log and the spot lists must stay alive until scoring ends.
 */
#include "quality/runs/local.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "calls/calls.h"
#include "grid/grid.h"
#include "pyfmt/pyfmt.h"
#include "quality/engine/own.h"
#include "quality/rules.h"
#include "quality/runs/lookup_run.h"

namespace kdv::quality {
namespace {

using std::chrono::minutes;

constexpr Duration kDay = std::chrono::hours(24);
constexpr int kCW = 1;
constexpr int kSayEvery = 20;
// An empty cap table for the archive and recording route, where no answer was cut short; the
// lookup route fills its own.
const Capped kNotCapped;

// True when at least one run was listening at the spot's time and frequency; a time inside the
// overall span but between two runs does not count.
bool covered(std::span<const runlog::Run> runs, const Spot& s) {
  return std::any_of(runs.begin(), runs.end(),
                     [&](const runlog::Run& r) { return r.Covers(s.T, s.Khz); });
}

Error noSpots() { return FailUser("The run logs hold no CQ spots").error(); }

std::string hm(Time t) { return FormatClock(t).substr(0, 5); }

// A summary of one part.
std::shared_ptr<Summary> summary(std::string_view who, const Part& part) {
  // The one-element span points at `part` just for the length of this call, so nothing is copied
  // to make a list.
  return std::make_shared<Summary>(Summarize(who, std::span<const Part>(&part, 1)));
}

// The distance from the station's grid to `who`'s, when both are known.
std::optional<int64_t> km(std::string_view grid, const Grids& grids, std::string_view who) {
  auto it = grids.find(who);
  if (grid.empty() || it == grids.end()) return std::nullopt;
  return pyfmt::Round(grid::DistanceKm(grid, it->second));
}

// Identifies a spot in the lookup's answers.
struct pk {
  // The strings are owned copies, so a key stays valid whatever happens to the answer it came
  // from. The defaulted comparison orders by all four fields, which std::map needs; two spots are
  // the same only when all four are equal.
  std::string spotter, dx;
  double khz;
  Time t;
  friend auto operator<=>(const pk&, const pk&) = default;
};

}  // namespace

std::vector<const Spot*> LocalSpots(std::span<const runlog::Run> runs) {
  std::vector<const Spot*> out;
  for (const runlog::Run& run : runs) {
    for (const Spot* s : run.Spots) {
      // Each spot is tested against the run that holds it, not against the others. The result
      // points into `runs`, which must outlive it.
      if (s->Kind == "CQ" && run.Covers(s->T, s->Khz)) out.push_back(s);
    }
  }
  return byTime(out);
}

std::pair<Time, Time> runSpan(std::span<const runlog::Run> runs) {
  // front() needs at least one run. Runs may come in any order and may leave breaks: 10:00-11:00
  // and 13:00-14:00 give 10:00-14:00, so the span alone does not prove the node was listening.
  Time start = runs.front().Start, end = runs.front().End;
  for (const runlog::Run& r : runs) {
    start = std::min(start, r.Start);
    end = std::max(end, r.End);
  }
  return {start, end};
}

// RunLocal calls through this variable rather than the function itself, so a replacement takes
// effect there.
std::function<Result<LocalResult>(std::string_view, std::string_view, const Grids&,
                                  std::span<const runlog::Run>, const RefLog*, std::string_view,
                                  Time, const Say&, const Progress&,
                                  const std::function<bool(std::string_view)>&)>
    LocalLookup = RunLocalLookup;

// For each unproven row, counts the similar calls the log decoded close to it in time and
// frequency, and names the commonest. It needs rows already classed by Score, and changes neither
// their class nor rows without such evidence.
void Trace(Part& part, const RefLog& log, std::string_view reference) {
  std::set<std::tuple<Time, double, std::string_view>> sent;
  for (const Spot* s : log.Sent) sent.emplace(s->T, s->Khz, s->Dx.view());
  // Time order is required by the binary search below, which jumps to the first decode inside a
  // row's window.
  const std::vector<const Spot*> decodes = byTime(log.Decoded.Spots);
  for (Row& row : part.Rows) {
    if (row.Class != SpotClass::kUnproven) continue;
    const std::optional<Time> t = ReadRowTime(row.T);
    // A row whose time text cannot be read has no window to search, so it stays as it was.
    if (!t) continue;
    const auto first = std::lower_bound(decodes.begin(), decodes.end(), *t - kTraceWindow,
                                        [](const Spot* s, Time x) { return s->T < x; });
    std::vector<std::pair<std::string_view, int64_t>> counts;  // in the order first met
    for (auto it = first; it != decodes.end() && (*it)->T <= *t + kTraceWindow; ++it) {
      const Spot& d = **it;
      const std::string_view base = calls::Base(d.Dx);
      // Decodes that agree with the row's own call are no evidence of a misread, and those too far
      // off in frequency or not similar to the call belong to another station.
      if (base == row.Call || std::fabs(d.Khz - row.Khz) > kTraceKhz ||
          calls::Near(row.Call, base).empty()) {
        continue;
      }
      // A leading or inner part of the row's call counts only when it was sent.
      if (!sent.contains({d.T, d.Khz, d.Dx.view()}) && row.Call.find(base) != std::string::npos)
        continue;
      // A linear search keeps the calls in the order first met, which decides ties below.
      auto c = std::find_if(counts.begin(), counts.end(),
                            [&](const auto& p) { return p.first == base; });
      if (c == counts.end()) {
        counts.emplace_back(base, 1);
      } else {
        ++c->second;
      }
    }
    if (counts.empty()) continue;
    // max_element returns the first of equal maxima, so with two calls at 3 decodes each the one
    // decoded earlier wins.
    const auto best =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    row.Real = std::string(best->first);
    row.Why += "; " + std::string(reference) + "'s log has " + row.Real + " there (" +
               std::to_string(best->second) + " decode" + (best->second == 1 ? ")" : "s)");
  }
}

Result<LocalResult> RunLocal(std::string_view spotter, std::string_view grid, const Grids& grids,
                             std::span<const runlog::Run> runs, int peers,
                             std::string_view reference, Time now, const Say& say,
                             const Progress& progress, Days& days, const RefLog* refLog) {
  const auto [start, end] = runSpan(runs);
  // Starts the whole run afresh through the lookup, with the same spotter filter as the day reads;
  // days already read are not mixed in.
  const auto fallBack = [&] {
    return LocalLookup(spotter, grid, grids, runs, refLog, reference, now, say, progress,
                       days.Keep);
  };

  LocalResult out;
  spots::SpotList network;
  // The margin can reach over midnight, so a run starting just after 00:00 may also read the day
  // before.
  for (Time d = DayOf(start - kMargin); d <= DayOf(end + kMargin); d += kDay) {
    DaySpots got = days.Read(d, start - kMargin, end + kMargin);
    // A day is needed when a run touches it, counting the day of its end: a run ending exactly at
    // 00:00 needs the new day too. Days reached by the margin alone, or lying between runs, may be
    // missing.
    const bool needed = std::any_of(runs.begin(), runs.end(), [&](const runlog::Run& r) {
      return DayOf(r.Start) <= d && d <= DayOf(r.End);
    });
    if (got.Source.empty() && needed) {
      if (say)
        say(FormatDate(d) +
            ": not published yet, and not recorded; using the Kestrel spot lookup for the run's "
            "hours");
      return fallBack();
    }
    network.Append(got.Spots);
    if (!got.Source.empty()) out.Used.push_back(UsedDay{d, got.Source, {}});
    if (say)
      say(FormatDate(d) + ": " +
          (got.Source.empty() ? std::string("not needed") : SourceName(got.Source)));
  }
  if (progress) progress(0.3);

  const std::vector<const Spot*> runSpots = LocalSpots(runs);
  if (runSpots.empty()) return std::unexpected(noSpots());

  bool gaps = false;
  if (std::any_of(out.Used.begin(), out.Used.end(),
                  [](const UsedDay& u) { return u.Source == kTelnet; })) {
    // Asked after the loop has read all days, because the answer depends on the days read so far.
    // A gap is filed under the UTC day on which it begins.
    for (const Span& g : days.Gaps(start, end)) {
      gaps = true;
      for (UsedDay& u : out.Used) {
        if (u.Day == DayOf(g.A)) u.Gaps.push_back(g);
      }
    }
  }
  // Without gaps every time passes and `days` is not asked; a single gap turns the check on for
  // all times.
  const Judgeable judgeable = [&days, gaps](Time t) { return !gaps || days.Judgeable(t); };
  std::vector<const Spot*> judged;
  for (const Spot* s : runSpots) {
    if (judgeable(s->T)) judged.push_back(s);
  }
  if (judged.empty()) {
    if (say)
      say("the telnet recording covers none of the run's " + std::to_string(runSpots.size()) +
          " spots; using the Kestrel spot lookup");
    return fallBack();
  }

  // What the reference and the peers are scored on: network spots under the same hours,
  // frequencies and judgeable times as the node's, so the figures can be compared.
  std::vector<const Spot*> comparison;
  for (const Spot* s : network) {
    if (s->Kind == "CQ" && covered(runs, *s) && judgeable(s->T)) comparison.push_back(s);
  }

  // Built from all spots read, margins included, rather than from `comparison`, so spots at the
  // run's edges can be checked against neighbours just outside it. It must not outlive `network`.
  Index index = Build(network);
  index.Grids = gridsWith(grids, spotter, grid);

  Part part = Score(spotter, reference, judged, index, true, kNotCapped);
  // With 120 run spots of which 100 are judgeable, this is 20.
  part.NotJudged = static_cast<int64_t>(runSpots.size() - judged.size());
  // LocalSpots passes kind "CQ" alone, so beacons are gathered from the runs directly, under the
  // same coverage and time tests.
  std::vector<const Spot*> beacons;
  for (const runlog::Run& run : runs) {
    for (const Spot* s : run.Spots) {
      if (IsBeacon(*s) && run.Covers(s->T, s->Khz) && judgeable(s->T)) beacons.push_back(s);
    }
  }
  part.Beacons = Beacons(spotter, reference, byTime(beacons), index);
  if (progress) progress(0.5);

  const Scorer score = [&index](std::string_view who, std::string_view ref,
                                std::span<const Spot* const> spots) {
    return Score(who, ref, spots, index, true, kNotCapped);
  };
  // Comes after Score, since Trace works on the classes it set. The comparison gets the full run
  // list plus the judgeable test, not the list already filtered.
  if (refLog != nullptr) {
    Trace(part, *refLog, reference);
    part.H2H = std::make_shared<HeadToHead>(
        CompareWithLog(spotter, reference, runs, *refLog, index, runSpots, judgeable, score));
  }

  if (!reference.empty()) {
    std::vector<const Spot*> theirs;
    for (const Spot* s : comparison) {
      if (s->Spotter == reference) theirs.push_back(s);
    }
    // A reference without spots here leaves out.Reference null.
    if (!theirs.empty()) {
      out.Reference = summary(reference, score(reference, "", theirs));
      out.Reference->Km = km(grid, grids, reference);
      out.Reference->Reference = true;
    }
  }

  if (peers > 0) {
    // The set holds views into `network`, while `active` gets its own strings, one per spotter.
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> active;
    for (const Spot* s : comparison) {
      if (seen.insert(s->Spotter.view()).second) active.push_back(s->Spotter.str());
    }
    const std::vector<Ranked> candidates = nearest(active, grid, grids, spotter);
    const size_t n = std::min(candidates.size(), static_cast<size_t>(peers));
    for (size_t i = 0; i < n; ++i) {
      if (progress) progress(0.5 + 0.5 * static_cast<double>(i + 1) / peers);
      std::vector<const Spot*> theirs;
      for (const Spot* s : comparison) {
        if (s->Spotter == candidates[i].p) theirs.push_back(s);
      }
      std::shared_ptr<Summary> peer = summary(candidates[i].p, score(candidates[i].p, "", theirs));
      peer->Km = pyfmt::Round(candidates[i].km);
      peer->Days = 1;
      out.Peers.push_back(std::move(peer));
    }
  }
  // Moved last, once the beacons, traces and head to head are in it.
  out.Parts.push_back(std::move(part));
  return out;
}

Result<LocalResult> RunLocalLookup(std::string_view spotter, std::string_view grid,
                                   const Grids& grids, std::span<const runlog::Run> runs,
                                   const RefLog* refLog, std::string_view reference, Time now,
                                   const Say& say, const Progress& progress,
                                   const std::function<bool(std::string_view)>& keep) {
  const auto [start, end] = runSpan(runs);
  // How far back the queries must look, in whole seconds: a run that began 3 hours ago gives 10800
  // plus the margin. The same age goes into every query.
  const int64_t age = std::chrono::floor<std::chrono::seconds>(now - (start - kMargin)).count();
  // Checked before any query is sent; an age exactly at the reach still passes.
  if (std::chrono::seconds(age) > kLookupReach) {
    return FailUser(
        "the run started over " + std::to_string(kLookupReachHours) +
        " hours ago and Kestrel hasn't published its day yet; score it once the archive is out");
  }
  const std::vector<const Spot*> runSpots = LocalSpots(runs);
  if (runSpots.empty()) return std::unexpected(noSpots());
  Result<std::unique_ptr<Lookup>> made = NewLookup();
  if (!made) return std::unexpected(std::move(made.error()));
  Lookup& l = **made;

  LocalResult out;
  Via via;
  spots::SpotList context;
  std::vector<const Spot*> theirs;
  if (!reference.empty()) {
    // With the reference's log at hand its spots come from there, and no query is spent on them.
    if (refLog != nullptr) {
      for (const Spot* s : refLog->Sent) {
        if (s->Kind == "CQ" && covered(runs, *s)) theirs.push_back(s);
      }
      if (say) {
        say(std::to_string(theirs.size()) + " CQ spots from " + std::string(reference) +
            "'s Aggregator log in the run's spans and hours");
      }
    } else {
      Result<lookup::Answer> all = l.Query(age, reference, "", "", kCW);
      if (!all) return std::unexpected(std::move(all.error()));
      spots::SpotList got = std::move(all->Spots);
      size_t others = all->Others;
      // A capped answer is discarded whole and asked again band by band, for the bands the run
      // used and the lookup knows. Keeping it would count its spots twice.
      if (!all->Complete) {
        got = {};
        others = 0;
        std::set<std::string> bands;
        for (const Spot* s : runSpots) {
          if (l.HasBand(s->Band)) bands.insert(s->Band.str());
        }
        for (const std::string& band : bands) {
          Result<lookup::Answer> a = l.Query(age, reference, "", band, kCW);
          if (!a) return std::unexpected(std::move(a.error()));
          // A band that is still capped is used as far as it goes, and the note tells the reader
          // how far back that is.
          if (!a->Complete) {
            via.Notes.push_back(std::string(reference) + " on " + band + ": capped at " +
                                std::to_string(lookup::kMaxSpots) + " spots; only back to " +
                                hm(oldest(a->Spots.Spots)) + "Z");
          }
          others += a->Others;
          got.Append(a->Spots);
        }
      }
      noteOthers(via.Notes, reference, others);
      // `theirs` outlives `got`, so the context holds on to the stores its pointers lead into.
      for (const auto& store : got.Stores) context.Keep(store);
      for (const Spot* s : got) {
        if (s->Kind == "CQ" && covered(runs, *s)) theirs.push_back(s);
      }
      if (say) {
        say("lookup: " + std::to_string(theirs.size()) + " CQ spots from " +
            std::string(reference) + " in the run's spans and hours");
      }
    }
  }
  if (progress) progress(0.1);

  // One query per distinct call, taken from both sides so the reference's spots can be confirmed
  // too: A and B here with B and C there make three queries.
  std::set<std::string> callSet;
  for (const Spot* s : runSpots) callSet.insert(s->Dx.str());
  for (const Spot* s : theirs) callSet.insert(s->Dx.str());
  const std::vector<std::string> calls(callSet.begin(), callSet.end());

  std::map<pk, size_t> at;  // key -> place in the context
  Capped capped;
  for (size_t k = 0; k < calls.size(); ++k) {
    Result<lookup::Answer> a = l.Query(age, "", calls[k], "", kCW);
    if (!a) return std::unexpected(std::move(a.error()));
    for (const auto& store : a->Spots.Stores) context.Keep(store);
    for (const Spot* s : a->Spots) {
      // The node's own spots are left out so that it cannot confirm itself.
      if ((keep && !keep(s->Spotter)) || s->Spotter == spotter) continue;
      // The same spot can come back for more than one call. The map remembers its place, so a
      // repeat replaces the pointer there instead of adding a second confirmation.
      auto [it, fresh] =
          at.try_emplace(pk{s->Spotter.str(), s->Dx.str(), s->Khz, s->T}, context.Spots.size());
      if (fresh) {
        context.Spots.push_back(s);
      } else {
        context.Spots[it->second] = s;
      }
    }
    // A capped answer is complete only back to its oldest spot. When two calls share a base the
    // later time is kept: 14:10 and 14:40 give 14:40, from which both are complete.
    if (!a->Complete && !a->Spots.empty()) {
      const Time t = oldest(a->Spots.Spots);
      auto [it, fresh] = capped.try_emplace(std::string(calls::Base(calls[k])), t);
      if (!fresh) it->second = std::max(it->second, t);
    }
    // Runs from 0.1 to 0.95; call 25 of 50 gives 0.525.
    if (progress)
      progress(0.1 + 0.85 * static_cast<double>(k + 1) / static_cast<double>(calls.size()));
    if (say && (k + 1) % kSayEvery == 0)
      say("lookup: " + std::to_string(k + 1) + " of " + std::to_string(calls.size()) + " calls");
  }

  const Index index = Build(context);
  // All run spots are scored, as no recording gaps apply here; `capped` tells Score where a call's
  // answers stop.
  Part part = Score(spotter, reference, runSpots, index, false, capped);
  const Scorer score = [&index, &capped](std::string_view who, std::string_view ref,
                                         std::span<const Spot* const> spots) {
    return Score(who, ref, spots, index, false, capped);
  };
  if (refLog != nullptr) {
    Trace(part, *refLog, reference);
    part.H2H = std::make_shared<HeadToHead>(CompareWithLog(
        spotter, reference, runs, *refLog, index, runSpots, [](Time) { return true; }, score));
    part.H2H->Lookup = true;
  }
  if (!theirs.empty()) {
    out.Reference = summary(reference, score(reference, "", theirs));
    out.Reference->Km = km(grid, grids, reference);
    out.Reference->Reference = true;
    out.Reference->FromLog = refLog != nullptr;
  }
  // Read after the last query so the count is final. Setting Via is what marks the result as
  // coming from the lookup.
  via.Queries = l.QueryCount();
  out.Via = std::move(via);
  out.Parts.push_back(std::move(part));
  return out;
}

}  // namespace kdv::quality
