/*
 * Compares two stations' spots only at the times, bands and frequencies where both were listening.
 * CompareWithLog builds one coverage from the runs and the log, uses it to collect the reference's
 * decodes per band, walks the run minute by minute for the stretches left out, and passes both
 * sides' spots through the same filter. The filtered lists then feed the one-sided lists, the
 * scores and the count of who was first. The decodes have to be collected first, since hours and
 * frequency ranges rest on them, and at least one run is needed.
 */
#include "quality/runs/log_compare.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "aggregator/aggregator.h"
#include "calls/calls.h"
#include "calls/upper.h"
#include "quality/engine/own.h"
#include "quality/engine/summary.h"
#include "quality/rules.h"
#include "quality/runs/run.h"
#include "stats/stats.h"

namespace kdv::quality {
namespace {

using std::chrono::minutes;

// The log's silences are the method's: the texts print kSilentSeconds.
static_assert(aggregator::kSilence == std::chrono::seconds(kSilentSeconds));
const std::string kSilentKey = std::string(1, '\0');  // one stretch for every band
constexpr std::string_view kSilentText = "Aggregator log silent";

// Where the reference was listening, from its log and the run.
class coverage {
 public:
  // The runs are only viewed, so they must outlive this object. Silent and Decoding use binary
  // search and rely on the sorting done here.
  coverage(std::span<const runlog::Run> runs, const RefLog& log)
      : runs_(runs), silent_(log.Silent) {
    std::sort(silent_.begin(), silent_.end(),
              [](const auto& a, const auto& b) { return a.A < b.A; });
    for (const Spot* s : log.Decoded) decodes_[s->Band.str()].push_back(s->T);
    for (auto& [band, ts] : decodes_) std::sort(ts.begin(), ts.end());
  }

  // t lies strictly inside the last silence that starts before it.
  bool Silent(Time t) const {
    auto it = std::lower_bound(silent_.begin(), silent_.end(), t,
                               [](const auto& o, Time x) { return o.A < x; });
    // No silence starts before t. One from 10:00 to 10:05 covers neither 10:00 nor 10:05 itself.
    if (it == silent_.begin()) return false;
    --it;
    return it->A < t && t < it->B;
  }

  bool Decoding(Time t, std::string_view band) const {
    auto it = decodes_.find(std::string(band));
    if (it == decodes_.end()) return false;
    // The first decode not older than the window decides: if that one lies past t plus the window,
    // none is inside.
    auto at = std::lower_bound(it->second.begin(), it->second.end(), t - kDecodingWindow);
    return at != it->second.end() && *at <= t + kDecodingWindow;
  }

  // The bands the run was listening on at t.
  std::set<std::string> Listening(Time t) const {
    std::set<std::string> bands;
    for (const runlog::Run& run : runs_) {
      if (t < run.Start || t > run.End || down(run, t)) continue;
      for (const runlog::Range& r : run.SpanAt(t)) {
        // Both ends and the middle are probed, so a range reaching over a band's edge can give
        // more than one band; probes without a band name are dropped.
        for (double khz : {r.Lo, (r.Lo + r.Hi) / 2, r.Hi}) {
          if (std::string_view band = runlog::BandOf(khz); !band.empty()) bands.emplace(band);
        }
      }
    }
    return bands;
  }

  bool Both(Time t, const std::string& band) const {
    return !Silent(t) && Decoding(t, band) && Listening(t).contains(band);
  }

  bool InRun(Time t, double khz) const {
    return std::any_of(runs_.begin(), runs_.end(),
                       [&](const runlog::Run& r) { return r.Covers(t, khz); });
  }

 private:
  std::span<const runlog::Run> runs_;
  std::vector<runlog::Outage> silent_;
  std::unordered_map<std::string, std::vector<Time>> decodes_;
};

// A band's counted decodes, in time order.
struct counted {
  std::vector<Time> t;
  std::vector<double> khz;
};

// A stretch being built.
struct open {
  std::string what;
  Time a, b;
};

// The list carries no stores, so the spots must be kept alive by whoever gave them.
spots::SpotList listOf(std::vector<const Spot*> spots) {
  spots::SpotList out;
  out.Spots = std::move(spots);
  return out;
}

// The first compared spot time per (band, base call).
std::map<BandCall, Time> firstTimes(std::span<const Spot* const> spots) {
  std::map<BandCall, Time> first;
  for (const Spot* s : spots) {
    auto [it, fresh] =
        first.try_emplace(BandCall{s->Band.str(), std::string(calls::Base(s->Dx))}, s->T);
    if (!fresh && s->T < it->second) it->second = s->T;
  }
  return first;
}

std::shared_ptr<Summary> scored(const Scorer& score, std::string_view who, std::string_view ref,
                                std::span<const Spot* const> judged) {
  const Part part = score(who, ref, judged);
  auto s = std::make_shared<Summary>(Summarize(who, std::span<const Part>(&part, 1)));
  s->Rows.clear();
  return s;
}

// A character that can be part of a call.
bool callChar(char c) { return c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Tries each occurrence of word until one stands free on both sides. In "K1ABC/P K1ABC" the one at
// 0 fails on the "/" after it, and the search goes on from 1 to the one at 8, which ends the text
// and counts. Only text is upper-cased here, so word must already be.
bool hasWord(std::string_view text, std::string_view word) {
  const std::string upper = calls::Upper(text);
  for (size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !callChar(upper[at - 1])) && (end == upper.size() || !callChar(upper[end]))) {
      return true;
    }
  }
  return false;
}

bool down(const runlog::Run& run, Time t) {
  return std::any_of(run.Down.begin(), run.Down.end(),
                     [&](const runlog::Outage& o) { return t >= o.A && t <= o.B; });
}

bool decoded(std::span<const runlog::Run> runs, const Unpaired& entry) {
  const std::optional<Time> t = ReadRowTime(entry.T);
  if (!t) return false;
  for (const runlog::Run& run : runs) {
    for (const runlog::Raw& raw : run.Raws) {
      if (raw.T < *t - kDecodeWindow || raw.T > *t + kDecodeWindow) continue;
      if (std::fabs(raw.Khz - entry.Khz) <= kDecodeKhz && hasWord(raw.Text, entry.Call))
        return true;
    }
  }
  return false;
}

HeadToHead CompareWithLog(std::string_view node, std::string_view reference,
                          std::span<const runlog::Run> runs, const RefLog& log, const Index& index,
                          std::span<const Spot* const> runSpots, const Judgeable& judgeable,
                          const Scorer& score) {
  HeadToHead h;
  const coverage cover(runs, log);

  // The bands both covered, from the reference's decodes inside the run.
  std::map<std::string, counted> bands;
  std::map<std::string, H2HBand> h2h;
  // The time order matters: the spot filter below uses binary search on c.t, with khz in step with
  // it.
  for (const Spot* d : byTime(log.Decoded.Spots)) {
    const std::string band = d->Band.str();
    if (!cover.Both(d->T, band) || !cover.InRun(d->T, d->Khz)) continue;
    counted& c = bands[band];
    c.t.push_back(d->T);
    c.khz.push_back(d->Khz);
    auto [it, fresh] = h2h.try_emplace(band, H2HBand{band, d->Khz, d->Khz});
    it->second.Lo = std::min(it->second.Lo, d->Khz);
    it->second.Hi = std::max(it->second.Hi, d->Khz);
  }

  // Minute by minute, the stretches the comparison leaves out.
  Time start = runs.front().Start, end = runs.front().End;
  for (const runlog::Run& r : runs) {
    start = std::min(start, r.Start);
    end = std::max(end, r.End);
  }
  std::map<std::string, size_t> openAt;  // key -> index into stretches
  std::vector<open> stretches;
  // m is the end of the minute judged: a start at 12:00:30 gives 12:01 first, standing for 12:00
  // to 12:01. Minutes between runs have no listening bands and count nowhere.
  for (Time m = std::chrono::floor<minutes>(start) + minutes(1); m <= end; m += minutes(1)) {
    const bool silent = cover.Silent(m);
    for (const std::string& band : cover.Listening(m)) {
      std::string text;
      std::string key = band;
      if (silent) {
        text = kSilentText;
        // With one key for all bands, the first band of the minute opens or extends the silence
        // and the others find it already ending at m.
        key = kSilentKey;
      } else if (cover.Decoding(m, band)) {
        if (auto it = h2h.find(band); it != h2h.end()) ++it->second.minutes;
      } else {
        text = std::string(reference) + " not decoding on " + band;
      }
      auto it = openAt.find(key);
      // The same reason in the minute before, or already in this one, extends the stretch. Missing
      // decodes at 12:01, 12:02 and 12:03 make one stretch from 12:00 to 12:03; if 12:04 is
      // silent, 12:05 opens a new one, as 12:03 lies before 12:04.
      if (it != openAt.end() && stretches[it->second].what == text &&
          stretches[it->second].b >= m - minutes(1)) {
        stretches[it->second].b = m;
      } else if (!text.empty()) {
        stretches.push_back({text, m - minutes(1), m});
        // An index stays valid when the vector grows and moves its elements.
        openAt[key] = stretches.size() - 1;
      } else if (it != openAt.end()) {
        openAt.erase(it);
      }
    }
  }
  std::set<std::tuple<Time, std::string, Time>> left;
  for (const open& o : stretches) left.emplace(o.a, o.what, o.b);
  for (const auto& [a, what, b] : left) h.Left.push_back({what, a, b});
  for (auto& [band, b] : h2h) {
    b.Hours = static_cast<double>(b.minutes) / 60;
    h.Bands.push_back(b);
  }

  // The spots compared: where both listened, inside the range the reference
  // decoded on the band within 30 minutes of the spot.
  const auto compared = [&](std::span<const Spot* const> spots) {
    std::vector<const Spot*> out;
    for (const Spot* s : spots) {
      const std::string band = s->Band.str();
      if (!cover.Both(s->T, band) || !cover.InRun(s->T, s->Khz)) continue;
      auto it = bands.find(band);
      if (it == bands.end()) continue;
      const counted& c = it->second;
      const size_t lo = static_cast<size_t>(
          std::lower_bound(c.t.begin(), c.t.end(), s->T - kDecodingWindow) - c.t.begin());
      const size_t hi = static_cast<size_t>(
          std::upper_bound(c.t.begin(), c.t.end(), s->T + kDecodingWindow) - c.t.begin());
      // Both can pass on a decode that was not counted, such as one off the run's frequencies; an
      // empty range has no least or greatest to read.
      if (lo == hi) continue;
      const auto [mn, mx] = std::minmax_element(c.khz.begin() + static_cast<std::ptrdiff_t>(lo),
                                                c.khz.begin() + static_cast<std::ptrdiff_t>(hi));
      // With decodes at 7010.2 and 7034.8 kHz in the window, a spot at 7020.0 is compared and one
      // at 7035.0 is not.
      if (s->Khz >= *mn && s->Khz <= *mx) out.push_back(s);
    }
    return byTime(out);
  };
  const std::vector<const Spot*> nodeSpots = compared(runSpots);
  const std::vector<const Spot*> refSpots = compared(log.Sent.Spots);
  h.NodeSpots = static_cast<int64_t>(nodeSpots.size());
  h.RefSpots = static_cast<int64_t>(refSpots.size());

  const Index nodeIndex = Build(listOf(nodeSpots));
  const Index refIndex = Build(listOf(refSpots));
  h.RefOnly = unpaired(reference, node, refSpots, nodeIndex, index);
  h.NodeOnly = unpaired(node, reference, nodeSpots, refIndex, index);
  for (auto* list : {&h.RefOnly, &h.NodeOnly}) {
    for (Unpaired& u : *list) {
      const std::optional<Time> t = ReadRowTime(u.T);
      if (t && judgeable(*t)) continue;
      // Where the time cannot be judged, or not even read, the index's answer about others is
      // withdrawn and the entry marked instead.
      u.Others = false;
      u.NotChecked = true;
    }
  }

  const auto judged = [&](const std::vector<const Spot*>& spots) {
    std::vector<const Spot*> out;
    for (const Spot* s : spots) {
      if (judgeable(s->T)) {
        out.push_back(s);
      } else {
        // One count for both sides, as this runs on each side's spots in turn.
        ++h.NotJudged;
      }
    }
    return out;
  };
  h.Node = scored(score, node, reference, judged(nodeSpots));
  h.Ref = scored(score, reference, "", judged(refSpots));

  // One decode within its own run's hours is enough. With none, the entries are left unmarked, as
  // a "no" needs decoder output to rest on.
  for (const runlog::Run& run : runs) {
    for (const runlog::Raw& raw : run.Raws)
      h.Decodes = h.Decodes || (raw.T >= run.Start && raw.T <= run.End);
  }
  if (h.Decodes) {
    for (Unpaired& u : h.RefOnly) u.Decoded = decoded(runs, u) ? "yes" : "no";
  }

  const std::map<BandCall, Time> nodeFirst = firstTimes(nodeSpots), refFirst = firstTimes(refSpots);
  std::vector<double> leads;
  for (const auto& [key, t] : nodeFirst) {
    auto it = refFirst.find(key);
    if (it == refFirst.end()) continue;
    // Positive when the node was first: node at 12:00:05 and reference at 12:00:08 give 3 seconds.
    // Only each side's first spot of a base call on a band counts, so later repeats change
    // nothing.
    const double lead = std::chrono::duration<double>(it->second - t).count();
    leads.push_back(lead);
    if (lead > 0) {
      ++h.NodeFirst;
    } else if (lead < 0) {
      ++h.RefFirst;
    } else {
      ++h.Tie;
    }
  }
  h.Shared = static_cast<int64_t>(leads.size());
  if (!leads.empty()) h.LeadS = stats::Median(leads);
  return h;
}

}  // namespace kdv::quality
