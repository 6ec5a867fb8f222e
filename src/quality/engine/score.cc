#include "quality/engine/score.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "calls/calls.h"
#include "common/time.h"
#include "grid/grid.h"
#include "pyfmt/pyfmt.h"
#include "quality/engine/json_text.h"
#include "quality/engine/name_ids.h"
#include "quality/engine/ptr_map.h"
#include "quality/rules.h"
#include "stats/stats.h"

namespace kdv::quality {
namespace {

// The rule's numbers as the row texts show them, made once.
const std::string& onTheSpot() {
  static const std::string text = " spotted within " + pyfmt::G(kZeroBeatKhz) + " kHz";
  return text;
}
const std::string& nearKm() {
  static const std::string text = std::to_string(kNearKm) + " km";
  return text;
}
const std::string& lookupCapped() {
  static const std::string text = "lookup capped at " + std::to_string(kLookupCap) + " spots";
  return text;
}

double seconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }

std::string format1(double khz) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", khz);
  return buf;
}

std::string clockHM(Time t) { return FormatClock(t).substr(0, 5) + "Z"; }

// The median of a buffer, reordering it; every caller asks of a buffer that
// holds at least one value.
double median(std::vector<double>& values) {
  const std::optional<double> m = stats::MedianInPlace(values);
  return m ? *m : 0.0;
}

// The measurements of one confirmed spot, kept until they join the part's
// lists in time order.
struct Measured {
  bool heard = false;
  double dkhz = 0, dt = 0;
  std::optional<double> ppm, dwpm, lag, ddb;

  void AddTo(const Spot& s, Fields& f) const;
};

// The state of one Score call: the node, its memos, and buffers reused from
// spot to spot so that a spot costs no allocation.
class Scorer {
 public:
  // What a spotted call text stands for: its base call, the index's id of it,
  // and this part's id of its (band, base call) pair per band id.
  struct Call {
    std::string_view base;
    int index_call = -1;
    uint32_t id = 0;  // dense per distinct base call of this part
  };
  // What a band text stands for.
  struct Band {
    std::string_view name;
    int index_band = -1;
    uint32_t id = 0;  // dense per distinct band of this part
  };

  Scorer(std::string_view node, std::string_view ref, const Index& index)
      : node_(node), ref_(ref), index_(index), near_(index, node) {
    auto it = index.Grids.find(node);
    node_grid_valid_ = it != index.Grids.end() && grid::Valid(it->second);
  }

  // Whether a spot by this spotter counts as another skimmer's.
  bool other(const Spot& s) {
    bool fresh;
    bool& confirms = confirms_.Slot(s.Spotter.data(), fresh);
    if (fresh) confirms = Confirms(s.Spotter, node_, ref_);
    return confirms;
  }

  std::string_view base(const Spot& s) { return call(s).base; }

  const Call& call(const Spot& s) {
    bool fresh;
    Call& c = calls_.Slot(s.Dx.data(), fresh);
    if (fresh) {
      c.base = calls::Base(s.Dx);
      c.index_call = index_.CallId(c.base);
      c.id = call_ids_.Add(c.base);
    }
    return c;
  }

  const Band& band(const Spot& s) {
    bool fresh;
    Band& b = bands_.Slot(s.Band.data(), fresh);
    if (fresh) {
      b.name = s.Band.view();
      b.index_band = index_.BandId(b.name);
      b.id = band_ids_.Add(b.name);
    }
    return b;
  }

  // Measures `s` against the other skimmers' spots of its call in the
  // confirmation window; m.heard is false when there are none.
  void confirm(const Spot& s, const Call& c, const Band& b, Measured& m);
  Row unconfirmed(const Spot& s, std::string_view b, const Band& band, const Spot* earlier);

 private:
  // Both read the window of an unconfirmed spot: window_ and its bases_.
  bool bust(const Spot& s, std::string_view b, Row& row);
  bool busy(const Spot& s, std::string_view b, Row& row);

  // Distinct other skimmers that spotted `call` anywhere in the index; with a
  // band, only its spots on that band (and spots without a band).
  int64_t thatDay(std::string_view call, std::string_view band, bool any_band) {
    auto key = std::make_pair(std::string(call), any_band ? std::string() : std::string(band));
    auto [it, fresh] = that_day_[any_band].try_emplace(std::move(key), 0);
    if (!fresh) return it->second;
    std::unordered_set<std::string_view> who;
    for (const Spot* s : index_.ByCall(call)) {
      if (!any_band && !s->Band.empty() && s->Band != band) continue;
      if (other(*s)) who.insert(s->Spotter);
    }
    it->second = static_cast<int64_t>(who.size());
    return it->second;
  }

  std::string node_, ref_;
  const Index& index_;
  bool node_grid_valid_ = false;
  NearNode near_;
  PtrMap<bool> confirms_;
  PtrMap<Call> calls_;
  PtrMap<Band> bands_;
  NameIds call_ids_, band_ids_;
  std::map<std::pair<std::string, std::string>, int64_t> that_day_[2];
  // Reused from spot to spot.
  std::vector<double> khz_, wpm_, db_, lag_;
  std::vector<Entry> entries_;
  std::vector<const Spot*> window_;
  std::vector<std::string_view> bases_;
};

void Scorer::confirm(const Spot& s, const Call& c, const Band& b, Measured& m) {
  khz_.clear();
  wpm_.clear();
  db_.clear();
  lag_.clear();
  // The confirming spot nearest in time; among equals the first in Heard
  // order, which is pos order.
  const Spot* nearest = nullptr;
  Duration nearest_gap{};
  uint32_t nearest_pos = 0;
  const bool want_wpm = s.WPM.OK && s.WPM.V != 0, want_db = s.DB.OK;
  eachIn(index_.CallBand(c.index_call, b.index_band), s.T, s.Khz, kConfirmKhz, kConfirmSeconds,
         [&](uint32_t pos, const Spot* h) {
           if (!other(*h)) return;
           khz_.push_back(h->Khz);
           if (want_wpm && h->WPM.OK && h->WPM.V != 0) wpm_.push_back(h->WPM.V);
           if (want_db && h->DB.OK) db_.push_back(h->DB.V);
           const Duration gap = std::chrono::abs(s.T - h->T);
           if (gap <= kLagWindow) lag_.push_back(seconds(s.T - h->T));
           if (!nearest || gap < nearest_gap || (gap == nearest_gap && pos < nearest_pos)) {
             nearest = h;
             nearest_gap = gap;
             nearest_pos = pos;
           }
         });
  if (!nearest) return;

  m.heard = true;
  m.dkhz = s.Khz - median(khz_);
  // A spot at 0 kHz has no skew in ppm (and JSON has no infinity).
  if (s.Khz != 0) m.ppm = m.dkhz / s.Khz * 1'000'000;
  if (want_wpm && !wpm_.empty()) m.dwpm = s.WPM.V - median(wpm_);
  m.dt = seconds(s.T - nearest->T);
  if (lag_.size() >= static_cast<size_t>(kLagReports)) m.lag = median(lag_);
  if (want_db && !db_.empty()) m.ddb = s.DB.V - median(db_);
}

void Measured::AddTo(const Spot& s, Fields& f) const {
  f.DKhz.push_back(dkhz);
  if (ppm) {
    f.PPM.push_back(*ppm);
    if (std::fabs(dkhz) <= kSkewKhz) f.PPMBand.push_back({s.Band.str(), *ppm});
  }
  if (dwpm) f.DWPM.push_back(*dwpm);
  f.DT.push_back(dt);
  if (lag) f.Lag.push_back(*lag);
  if (ddb) f.DDB.push_back(*ddb);
}

// Gate "Reads": a similar call that more than two other skimmers spotted
// there, or that day.
bool Scorer::bust(const Spot& s, std::string_view b, Row& row) {
  struct Candidate {
    std::string_view call;
    std::unordered_set<std::string_view> there;
  };
  std::vector<Candidate> candidates;
  std::unordered_map<std::string_view, int> at;  // call -> candidate, or -1 when dropped
  for (size_t i = 0; i < window_.size(); ++i) {
    const Spot* w = window_[i];
    std::string_view h = bases_[i];
    auto [it, fresh] = at.try_emplace(h, -1);
    if (fresh) {
      if (calls::Near(b, h).empty()) continue;
      bool clip = h.size() < b.size() && (b.starts_with(h) || b.ends_with(h));
      // Many others heard the node's longer call on this band: the short
      // call is their clip of it, not the other way round.
      if (clip && thatDay(b, s.Band, s.Band.empty()) > kAgree) continue;
      it->second = static_cast<int>(candidates.size());
      candidates.push_back({h, {}});
    }
    if (it->second >= 0) candidates[it->second].there.insert(w->Spotter);
  }
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates) {
    bool counts = c.there.size() > kAgree || thatDay(c.call, {}, true) > kAgree;
    if (counts && (!best || c.there.size() > best->there.size())) best = &c;
  }
  if (!best) return false;
  auto v = static_cast<int64_t>(best->there.size());
  row.Class = SpotClass::kBust;
  row.Gate = Gate::kReads;
  row.Real = best->call;
  row.RealSkimmers = v;
  row.Why = row.Real + " (" + skimmers(v);
  if (v > kAgree) {
    row.Why += ")";
  } else {
    row.Why += " there, " + std::to_string(thatDay(best->call, {}, true)) + " that day)";
  }
  if (std::string how = calls::Misread(b, best->call); !how.empty()) row.Why += ": " + how;
  return true;
}

// Another station near the frequency; gate "CQ only" when more than two
// skimmers near the node heard it within 0.15 kHz.
bool Scorer::busy(const Spot& s, std::string_view b, Row& row) {
  Busiest near = busiest(window_, bases_, b, s.Khz);
  if (!near.Found) return false;
  std::string c = near.Call;
  int64_t n = near.Skimmers;
  row.Class = SpotClass::kUnproven;
  if (std::round(near.Distance * 1000) / 1000 > kZeroBeatKhz) {
    row.Why = c + " spotted there (" + skimmers(n) + ")";
  } else if (!node_grid_valid_) {
    row.Why = c + onTheSpot() + ", the spotter's grid not known (" + skimmers(n) + ")";
  } else {
    int64_t near_count = heardNear(window_, bases_, c, near_);
    if (near_count <= kAgree) {
      ZeroBeat z = zeroBeatHeard(window_, bases_, b, near_, s.Khz);
      if (z.Near > kAgree) {
        c = z.Call;
        n = z.All;
        near_count = z.Near;
      }
    }
    std::string j = c + onTheSpot();
    std::string tail =
        n - near_count > 0 ? " and " + std::to_string(n - near_count) + " farther away" : "";
    if (near_count > kAgree) {
      row.Why = j + ", heard by " + skimmers(near_count) + " within " + nearKm() + tail;
      row.Gate = Gate::kCqOnly;
    } else if (near_count >= 1) {
      row.Why = j + ", heard by only " + skimmers(near_count) + " within " + nearKm() + tail;
    } else {
      row.Why = j + ", heard only over " + nearKm() + " away, by " + skimmers(n);
    }
  }
  row.Busy = c;
  row.Skimmers = n;
  return true;
}

Row Scorer::unconfirmed(const Spot& s, std::string_view b, const Band& band, const Spot* earlier) {
  Row row;
  Window(index_, band.index_band, s.T, kConfirmSeconds, s.Khz, kConfirmKhz, entries_, window_);
  std::erase_if(window_, [&](const Spot* w) { return !other(*w); });
  bases_.clear();
  for (const Spot* w : window_) bases_.push_back(base(*w));
  if (!bust(s, b, row) && !busy(s, b, row)) {
    row.Class = SpotClass::kUnproven;
    row.Why = thatDay(b, {}, true) > 0 ? "heard elsewhere that day, not here"
                                       : "not heard by any other skimmer that day";
  }
  if (row.Gate == Gate::kNone && earlier) {
    row.Gate = Gate::kReSpot;
    row.Why = "spotted at " + FormatClock(earlier->T) + "Z on " + format1(earlier->Khz) + " kHz";
  }
  return row;
}

}  // namespace

std::string Row::JSON() const {
  JSONObject o;
  o.Str("t", T).Str("band", Band).Float("khz", Khz).Str("call", Call).Str("class", Name(Class));
  o.Str("real", Real).Str("why", Why);
  if (Gate != Gate::kNone) o.Str("gate", Name(Gate));
  if (Junk) o.Bool("potential_junk", true);
  if (!Busy.empty()) o.Str("busy_call", Busy);
  if (Skimmers != 0) o.Int("busy_skimmers", Skimmers);
  if (RealSkimmers != 0) o.Int("real_skimmers", RealSkimmers);
  return o.Done();
}

std::string HourSpots::JSON() const {
  JSONObject o;
  o.Str("t", FormatDateTime(Hour).substr(0, 16) + "Z")
      .Int("spots", Spots)
      .Int("confirmed", Confirmed);
  return o.Done();
}

Part Score(std::string_view node, std::string_view ref, std::span<const Spot* const> spots,
           const Index& index, bool full, const Capped& capped) {
  Part part;
  part.Spots = static_cast<int64_t>(spots.size());
  Scorer scorer(node, ref, index);
  std::vector<const Spot*> confirmed;  // by address once all are in
  confirmed.reserve(spots.size());
  std::unordered_map<const Spot*, size_t> row_of;
  // Each (band, base call) the node spotted: its spots so far in time order,
  // and the sets it goes into, made once at the end.
  struct Pair {
    std::string_view band, call;
    std::vector<const Spot*> mine;
    bool heard = false, bust = false, unproven = false;
  };
  std::vector<Pair> pairs;
  FlatMap<uint64_t, uint32_t> pair_of;  // (call id + 1) << 32 | band id

  // Each spot's call and band, then its measurements, worked out call by call
  // and band by band: one call's windows overlap, so the others' spots of the
  // last window are still in the cache for the next (scattered over the day,
  // they would each be a cache miss).
  const std::vector<const Spot*> sorted = byTime(spots);
  std::vector<Scorer::Call> call_of;  // copies: the memo tables grow meanwhile
  std::vector<Scorer::Band> band_of;
  std::vector<std::pair<uint64_t, uint32_t>> by_call;
  call_of.reserve(sorted.size());
  band_of.reserve(sorted.size());
  by_call.reserve(sorted.size());
  for (uint32_t i = 0; i < sorted.size(); ++i) {
    call_of.push_back(scorer.call(*sorted[i]));
    band_of.push_back(scorer.band(*sorted[i]));
    by_call.emplace_back(uint64_t{call_of[i].id} << 32 | band_of[i].id, i);
  }
  std::sort(by_call.begin(), by_call.end());
  std::vector<Measured> measured(sorted.size());
  for (const auto& [key, i] : by_call)
    scorer.confirm(*sorted[i], call_of[i], band_of[i], measured[i]);

  for (uint32_t i = 0; i < sorted.size(); ++i) {
    const Spot* sp = sorted[i];
    const Spot& s = *sp;
    const Time hour = std::chrono::floor<std::chrono::hours>(s.T);
    if (part.Hours.empty() || part.Hours.back().Hour != hour) part.Hours.push_back({hour});
    ++part.Hours.back().Spots;
    const Scorer::Call& call = call_of[i];
    const Scorer::Band& band = band_of[i];
    std::string_view b = call.base;
    bool fresh;
    uint32_t& slot = pair_of.Slot((uint64_t{call.id} + 1) << 32 | band.id, fresh);
    if (fresh) {
      slot = static_cast<uint32_t>(pairs.size());
      pairs.push_back({band.name, b, {}});
    }
    Pair& pair = pairs[slot];
    const Spot* earlier = nullptr;
    for (auto it = pair.mine.rbegin(); it != pair.mine.rend() && s.T - (*it)->T < kRespot; ++it) {
      if (std::fabs(s.Khz - (*it)->Khz) <= kConfirmKhz) {
        earlier = *it;
        break;
      }
    }
    pair.mine.push_back(sp);

    if (measured[i].heard) {
      ++part.Hours.back().Confirmed;
      measured[i].AddTo(s, part.Fields);
      part.Classes.Add(Name(SpotClass::kConfirmed), 1);
      confirmed.push_back(sp);
      pair.heard = true;
      continue;
    }

    Row row;
    if (full) {
      row = scorer.unconfirmed(s, b, band, earlier);
    } else if (auto cap = capped.find(b);
               cap != capped.end() && cap->second > s.T - std::chrono::seconds(kConfirmSeconds)) {
      row.Class = SpotClass::kNotChecked;
      row.Why = lookupCapped() + ", reached back only to " + clockHM(cap->second);
    } else {
      row.Class = SpotClass::kUnproven;
      row.Why = "not confirmed; the lookup can't search for similar calls";
    }
    row.T = RowTime(s.T);
    row.Band = s.Band.str();
    row.Khz = s.Khz;
    row.Call = b;
    row.Junk = row.Gate != Gate::kNone;
    part.Classes.Add(Name(row.Class), 1);
    if (row.Class == SpotClass::kUnproven) pair.unproven = true;
    if (row.Class == SpotClass::kBust) pair.bust = true;
    row_of[sp] = part.Rows.size();
    part.Rows.push_back(std::move(row));
  }
  // In the sets' order, each insertion goes at the end: no search.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return a.band != b.band ? a.band < b.band : a.call < b.call;
  });
  for (const Pair& pair : pairs) {
    BandCall key{std::string(pair.band), std::string(pair.call)};
    if (pair.heard) part.HeardCalls.insert(part.HeardCalls.end(), key);
    if (pair.bust) part.BustCalls.insert(part.BustCalls.end(), key);
    if (pair.unproven) part.UnprovenCalls.insert(part.UnprovenCalls.end(), key);
    part.CallSet.insert(part.CallSet.end(), std::move(key));
  }

  std::sort(confirmed.begin(), confirmed.end(), std::less<>());
  part.Own = OwnSpots(node, spots, confirmed);
  if (full) {
    for (const Image& im : part.Own.Images) {
      auto it = row_of.find(im.bad);
      if (it == row_of.end()) continue;
      Row& row = part.Rows[it->second];
      if (row.Gate != Gate::kNone && row.Gate != Gate::kReSpot) continue;
      row.Gate = Gate::kStrongest;
      row.Junk = true;
      row.Why = "copy of " + format1(im.RightKhz) + " kHz, " + pyfmt::G(std::fabs(im.Offset)) +
                " kHz away";
    }
  }
  return part;
}

}  // namespace kdv::quality
