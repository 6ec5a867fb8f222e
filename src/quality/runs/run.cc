#include "quality/runs/run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/archive.h"
#include "calls/calls.h"
#include "calls/upper.h"
#include "common/huge_pages.h"
#include "common/parallel.h"
#include "grid/grid.h"
#include "pyfmt/pyfmt.h"
#include "quality/engine/own.h"
#include "quality/engine/ptr_map.h"
#include "quality/rules.h"

namespace kdv::quality {
namespace {

constexpr Duration kDay = std::chrono::hours(24);

const Capped kNotCapped;

// The spots of `spots` with T >= since, copied with their calls into a store
// of their own, so that the short margin carried into the next day does not
// keep the whole day's store alive.
spots::SpotList carry(std::span<const Spot* const> spots, Time since) {
  auto store = std::make_shared<spots::SpotStore>();
  spots::Interner intern(store->Texts());
  spots::SpotList out;
  for (const Spot* s : spots) {
    if (s->T < since) continue;
    Spot c = *s;
    c.Spotter = intern.Of(s->Spotter);
    c.Dx = intern.Of(s->Dx);
    out.Spots.push_back(store->Add(c));
  }
  out.Keep(store);
  return out;
}

// The spots of `spots` with T <= until, sharing their stores.
spots::SpotList upTo(const spots::SpotList& spots, Time until) {
  spots::SpotList out;
  out.Stores = spots.Stores;
  for (const Spot* s : spots) {
    if (s->T <= until) out.Spots.push_back(s);
  }
  return out;
}

// A day's part outlives the day's spots: its images must not point at them.
void forgetSpots(Part& part) {
  for (Image& im : part.Own.Images) im.bad = nullptr;
}

std::string dayLine(Time day, const DaySpots& read, size_t i, size_t n) {
  return FormatDate(day) + ": " + ReadName(read) + " (day " + std::to_string(i + 1) + " of " +
         std::to_string(n) + ")";
}

// A day read, with a note of its address and cause when the archive could
// not be read: a progress line does not stay on the screen.
DaySpots readDay(Days& days, Time day, Time since, Time until, const Say& say) {
  DaySpots read = days.Read(day, since, until);
  if (say && !read.Unread().empty()) {
    say(std::string(kNote) + FormatDate(day) + ": the Kestrel archive " + archive::URL(day) + ": " +
        read.Unread());
  }
  return read;
}

// A nearby node's record over the run: its parts are added up day by day.
struct peerRecord {
  int64_t km = 0;
  int64_t days = 0;
  Summing sum;
};

// Spots one node sent and the other did not, as a run keeps them over its
// days: tens of thousands a day, so each is held as its time, frequency,
// band id and base call, the call being the process-wide memo's text (kept
// for the life of the process), and written out as Unpaired records at the
// end.
class unpairedList {
 public:
  // Appends the spots of `a` (given, any order) that `b` did not spot within
  // 1 kHz and 10 minutes in `pairIndex`, in time order, each telling whether
  // a third station's skimmer spotted it in `othersIndex`.
  void Add(std::string_view a, std::string_view b, std::span<const Spot* const> spots,
           const Index& pairIndex, const Index& othersIndex);
  std::vector<Unpaired> Done() const;

 private:
  struct item {
    Time t;
    double khz;
    std::string_view call;
    uint32_t band;
    bool others;
  };
  std::deque<item> items_;
  NameIds bands_;
};

void unpairedList::Add(std::string_view a, std::string_view b, std::span<const Spot* const> spots,
                       const Index& pairIndex, const Index& othersIndex) {
  const std::string upperB = calls::Upper(b);
  const std::string baseA(calls::Base(a));
  const std::string baseB(calls::Base(b));
  for (const Spot* s : byTime(spots)) {
    const std::string_view base = calls::Base(s->Dx.view());
    const std::vector<const Spot*> pair =
        Heard(pairIndex, base, s->Band.view(), s->T, kPairSeconds, s->Khz, kPairKhz);
    if (std::any_of(pair.begin(), pair.end(),
                    [&](const Spot* p) { return calls::Upper(p->Spotter.view()) == upperB; })) {
      continue;
    }
    const std::vector<const Spot*> others =
        Heard(othersIndex, base, s->Band.view(), s->T, kPairSeconds, s->Khz, kPairKhz);
    // Neither station's own other nodes count as others.
    const bool heard = std::any_of(others.begin(), others.end(), [&](const Spot* o) {
      std::string_view ob = calls::Base(o->Spotter.view());
      return ob != baseA && ob != baseB;
    });
    items_.push_back({s->T, s->Khz, base, bands_.Add(s->Band.view()), heard});
  }
}

std::vector<Unpaired> unpairedList::Done() const {
  std::vector<Unpaired> out;
  out.reserve(items_.size());
  for (const item& i : items_) {
    out.push_back(
        {RowTime(i.t), std::string(bands_.Name(i.band)), i.khz, std::string(i.call), i.others});
  }
  return out;
}

// What one day gives to score.
struct dayWork {
  std::vector<const Spot*> beaconSpots;  // the node's own beacon spots
  std::vector<const Spot*> node;
  std::vector<const Spot*> reference;
  std::vector<Ranked> chosen;
  std::vector<std::vector<const Spot*>> chosenSpots;  // per chosen node
  std::vector<Beacon> beacons;
};

// Dense ids for the texts of a day's spots. Texts read by one reader share
// their storage, so a text is looked up by pointer first and by its bytes only
// the first time each stored copy is met: a day has millions of spots and a
// few thousand distinct spotters.
class TextIds {
 public:
  uint32_t Of(spots::Text t) {
    bool fresh;
    uint32_t& slot = by_ptr_.Slot(t.data(), fresh);
    if (fresh) slot = names_.Add(t.view());
    return slot;
  }
  // The id of `name` when some text had it.
  std::optional<uint32_t> Find(std::string_view name) const {
    const int id = names_.Find(name);
    if (id < 0) return std::nullopt;
    return static_cast<uint32_t>(id);
  }
  std::string_view Name(uint32_t id) const { return names_.Name(id); }
  size_t size() const { return names_.size(); }

 private:
  PtrMap<uint32_t> by_ptr_;
  NameIds names_;
};

// A day's judged spots split by who sent them, and the node's own beacon
// spots. It needs no index, so it runs while the index is built.
dayWork sortDay(const spots::SpotList& all, const Seg& sg, bool wholeDay, Days& days,
                std::string_view spotter, std::string_view grid, const Grids& grids, int peers,
                std::string_view reference, bool match) {
  dayWork w;
  // What a kind is: 0 neither, 1 "CQ", 2 a beacon; memoised per stored kind.
  PtrMap<uint8_t> kinds;
  auto kindOf = [&](const Spot& s) {
    bool fresh;
    uint8_t& k = kinds.Slot(s.Kind.data(), fresh);
    if (fresh) k = s.Kind == "CQ" ? 1 : IsBeacon(s) ? 2 : 0;
    return k;
  };
  TextIds who;
  // Most of the day's spots are judged: sized once, the lists are neither
  // copied nor faulted in again as they grow.
  std::vector<const Spot*> judged;
  std::vector<uint32_t> judgedWho;
  judged.reserve(all.size());
  judgedWho.reserve(all.size());
  std::optional<uint32_t> nodeId;
  uint32_t named = 0;  // ids below this one were compared with the node's
  for (const Spot* s : all.Spots) {
    if (s->T < sg.s0 || s->T >= sg.s1) continue;
    const uint8_t kind = kindOf(*s);
    if (kind == 0) continue;
    const uint32_t id = who.Of(s->Spotter);
    if (id == named) {
      if (who.Name(id) == spotter) nodeId = id;
      ++named;
    }
    if (kind == 2 && id != nodeId) continue;
    if (!wholeDay && !days.Judgeable(s->T)) continue;
    if (kind == 2) {
      w.beaconSpots.push_back(s);
    } else {
      judged.push_back(s);
      judgedWho.push_back(id);
    }
  }
  if (!nodeId) return w;
  std::vector<spots::Label> nodeBands;  // a handful: a search is quickest
  auto onNodeBand = [&](const Spot* s) {
    return std::find(nodeBands.begin(), nodeBands.end(), s->Band) != nodeBands.end();
  };
  for (size_t i = 0; i < judged.size(); ++i) {
    if (judgedWho[i] != *nodeId) continue;
    w.node.push_back(judged[i]);
    if (!onNodeBand(judged[i])) nodeBands.push_back(judged[i]->Band);
  }
  if (w.node.empty()) return w;

  const std::optional<uint32_t> refId = reference.empty() ? std::nullopt : who.Find(reference);
  std::vector<bool> active(who.size());
  for (size_t i = 0; i < judged.size(); ++i) {
    if (!onNodeBand(judged[i])) continue;
    active[judgedWho[i]] = true;
    if (judgedWho[i] == refId) w.reference.push_back(judged[i]);
  }
  if (match) w.reference = matched(w.node, w.reference);
  if (peers <= 0) return w;

  std::vector<std::string> activeNames;
  for (uint32_t id = 0; id < active.size(); ++id) {
    if (active[id]) activeNames.emplace_back(who.Name(id));
  }
  w.chosen = nearest(activeNames, grid, grids, spotter);
  if (w.chosen.size() > static_cast<size_t>(peers)) w.chosen.resize(static_cast<size_t>(peers));
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> slot(who.size(), kNone);
  for (size_t k = 0; k < w.chosen.size(); ++k)
    if (const std::optional<uint32_t> id = who.Find(w.chosen[k].p))
      slot[*id] = static_cast<uint32_t>(k);
  w.chosenSpots.resize(w.chosen.size());
  for (size_t i = 0; i < judged.size(); ++i) {
    if (uint32_t k = slot[judgedWho[i]]; k != kNone) w.chosenSpots[k].push_back(judged[i]);
  }
  if (match) {
    for (auto& spots : w.chosenSpots) spots = matched(w.node, spots);
  }
  return w;
}

// One day piece's spots stitched together: the end of the day before, the
// day itself and the start of the day after, so that the spots at the day's
// edges have their whole confirmation window; [first, last) is the day's own.
struct stitched {
  spots::SpotList all;
  size_t first = 0;
  size_t last = 0;
};

stitched stitch(const spots::SpotList& tail, DaySpots& day, const spots::SpotList& head) {
  stitched s;
  s.all.Spots.reserve(tail.size() + day.Spots.size() + head.size());
  s.all.Append(tail);
  s.first = s.all.size();
  s.all.Append(day.Spots);
  s.last = s.all.size();
  s.all.Append(head);
  day.Spots = {};  // the day's list lives on in `all` alone
  return s;
}

// The sums a run keeps over its days: each node's parts are added up day by
// day, and Finish turns them into the result.
class runSums {
 public:
  explicit runSums(const RunRequest& request) : r_(request) {}

  // Scores one day's work on its index, every node at once; `done` hears the
  // share of the day's scoring finished after each job.
  void ScoreDay(dayWork& w, const Index& index, const std::function<void(double)>& done);
  // Beacons of a day without node spots, to join the node's at the end.
  void Aside(const std::vector<Beacon>& beacons) {
    beacons_aside_.insert(beacons_aside_.end(), beacons.begin(), beacons.end());
  }
  RunResult Finish(std::vector<Coverage> covered) &&;

 private:
  const RunRequest& r_;
  std::vector<Beacon> beacons_aside_;  // of days without node spots
  std::optional<Summing> node_sum_, ref_sum_;
  unpairedList ref_only_, node_only_;
  StringMap<peerRecord> peer_records_;
  std::vector<std::string> first_chosen_;
};

void runSums::ScoreDay(dayWork& w, const Index& index, const std::function<void(double)>& done) {
  // Each job scores one node and adds the part to that node's own sums
  // (made here, before any job starts), so the sums are made on all cores
  // too. The biggest jobs start first, so that no big one is left running
  // alone at the end.
  const std::string& spotter = r_.Spotter;
  const std::string& reference = r_.Reference;
  if (!node_sum_) node_sum_.emplace(spotter);
  if (!w.reference.empty() && !ref_sum_)
    ref_sum_.emplace(reference, false);  // its lists never reach the report
  std::vector<Summing*> chosen_sums;
  for (const Ranked& c : w.chosen) {
    auto [it, fresh] = peer_records_.try_emplace(c.p, peerRecord{0, 0, Summing(c.p, false)});
    if (fresh) first_chosen_.push_back(c.p);
    it->second.km = pyfmt::Round(c.km);
    ++it->second.days;
    chosen_sums.push_back(&it->second.sum);
  }
  // A node's part of the day, added to its sums; the spots go first.
  const auto scoreInto = [&](Summing& sum, std::string_view who, std::string_view ref,
                             std::span<const Spot* const> spots, std::vector<Beacon> beacons) {
    Part part = Score(who, ref, spots, index, true, kNotCapped);
    part.Beacons = std::move(beacons);
    forgetSpots(part);
    sum.Add(part);
  };
  std::vector<std::pair<size_t, std::function<void()>>> sized;
  sized.emplace_back(w.node.size(), [&] {
    scoreInto(*node_sum_, spotter, reference, w.node, std::move(w.beacons));
  });
  if (!w.reference.empty()) {
    sized.emplace_back(w.reference.size() + (r_.Match ? w.node.size() : 0), [&] {
      scoreInto(*ref_sum_, reference, "", w.reference, {});
      if (r_.Match) {
        ref_only_.Add(reference, spotter, w.reference, index, index);
        node_only_.Add(spotter, reference, w.node, index, index);
      }
    });
  }
  for (size_t k = 0; k < w.chosen.size(); ++k) {
    sized.emplace_back(w.chosenSpots[k].size(), [&, k] {
      scoreInto(*chosen_sums[k], w.chosen[k].p, "", w.chosenSpots[k], {});
    });
  }
  std::stable_sort(sized.begin(), sized.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::function<void()>> jobs;
  for (auto& [size, job] : sized) jobs.push_back(std::move(job));
  const double share = 1.0 / static_cast<double>(jobs.size() + 1);
  Parallel(jobs, [&](int finished) { done(finished * share); });
}

RunResult runSums::Finish(std::vector<Coverage> covered) && {
  RunResult out;
  if (node_sum_) {
    // Beacons are listed by time, so those of days without node spots can
    // join at the end.
    Part aside;
    aside.Beacons = std::move(beacons_aside_);
    node_sum_->Add(aside);
    out.Node = std::move(*node_sum_).Done();
  }

  if (r_.Peers > 0) {
    for (const std::string& p : first_chosen_) {
      peerRecord& rec = peer_records_.find(p)->second;
      auto s = std::make_shared<Summary>(std::move(rec.sum).Done());
      s->Km = rec.km;
      s->Days = rec.days;
      out.Peers.push_back(std::move(s));
    }
    std::stable_sort(out.Peers.begin(), out.Peers.end(),
                     [](const auto& a, const auto& b) { return *a->Km < *b->Km; });
    if (out.Peers.size() > static_cast<size_t>(r_.Peers))
      out.Peers.resize(static_cast<size_t>(r_.Peers));
  }

  if (ref_sum_) {
    out.Reference = std::make_shared<Summary>(std::move(*ref_sum_).Done());
    auto it = r_.Locators.find(r_.Reference);
    if (it != r_.Locators.end() && grid::Valid(r_.Grid) && grid::Valid(it->second)) {
      out.Reference->Km = pyfmt::Round(grid::DistanceKm(r_.Grid, it->second));
    }
    out.Reference->Reference = true;
    out.Reference->RefOnly = ref_only_.Done();
    out.Reference->NodeOnly = node_only_.Done();
  }
  out.Covered = std::move(covered);
  return out;
}

}  // namespace

RunResult Run(const RunRequest& r, Days& days, const Say& say, const Progress& progress) {
  const std::vector<Seg> segs = segments(r.From, r.To);
  const size_t n = segs.size();
  const Grids index_grids = gridsWith(r.Locators, r.Spotter, r.Grid);

  runSums sums(r);
  std::vector<Coverage> covered;
  spots::SpotList tail;
  DaySpots cur;
  if (n > 0) {
    // The tail of the day before confirms the first spots; the read also
    // tells Days whether that day is published.
    tail = readDay(days, segs[0].d - kDay, segs[0].s0 - kMargin, kZeroTime, say).Spots;
    cur = readDay(days, segs[0].d, segs[0].s0 - kMargin, r.To + kMargin, say);
  }

  for (size_t i = 0; i < n; ++i) {
    const Seg& sg = segs[i];
    if (say) say(dayLine(sg.d, cur, i, n));
    if (progress) progress(static_cast<double>(i) / static_cast<double>(n));

    // The head of the next day. A next piece's read is its own spots too, so
    // every day is read once.
    DaySpots next;
    spots::SpotList head;
    if (i + 1 < n) {
      next = readDay(days, segs[i + 1].d, kZeroTime, r.To + kMargin, say);
      head = upTo(next.Spots, sg.s1 + kMargin);
    } else if (sg.s1 == sg.d + kDay) {
      head = readDay(days, sg.d + kDay, kZeroTime, sg.s1 + kMargin, say).Spots;
    }

    std::vector<Span> gaps =
        cur.Source.empty() ? std::vector<Span>{{sg.s0, sg.s1}} : days.Gaps(sg.s0, sg.s1);
    const bool whole_day = gaps.empty();
    covered.push_back({sg.d, sg.s0, sg.s1, cur.Source, std::move(gaps), cur.Unread()});

    spots::SpotList next_tail;
    if (!cur.Source.empty()) {
      stitched day = stitch(tail, cur, head);
      Index index;
      dayWork w;
      Parallel([&] { index = Build(day.all); },
               [&] {
                 w = sortDay(day.all, sg, whole_day, days, r.Spotter, r.Grid, r.Locators, r.Peers,
                             r.Reference, r.Match);
               });
      index.Grids = index_grids;
      w.beacons = Beacons(r.Spotter, r.Reference, w.beaconSpots, index);
      // Of this day only its last minutes are kept for the next one. The
      // list of all spots goes before the scoring: the index holds them.
      if (i + 1 < n) {
        next_tail = carry(std::span(day.all.Spots).subspan(day.first, day.last - day.first),
                          sg.s1 - kMargin);
      }
      day.all = {};
      if (w.node.empty()) {
        sums.Aside(w.beacons);
      } else {
        sums.ScoreDay(w, index, [&](double day_done) {
          if (progress) progress((static_cast<double>(i) + day_done) / static_cast<double>(n));
        });
      }
    }

    // The day's index and spots are gone by now; move on to the day read ahead.
    tail = std::move(next_tail);
    cur = std::move(next);
    // What the day freed between the results it left goes back to the system
    // rather than piling up as the days go by; after the last day nothing
    // big is made again, so the time is not spent.
    if (i + 1 < n) ReturnFreedMemory();
  }
  return std::move(sums).Finish(std::move(covered));
}

std::vector<Ranked> nearest(std::span<const std::string> active, std::string_view grid,
                            const Grids& grids, std::string_view spotter) {
  std::vector<Ranked> out;
  if (!grid::Valid(grid)) return out;
  for (const std::string& p : active) {
    if (p == spotter) continue;
    auto it = grids.find(p);
    if (it == grids.end() || !grid::Valid(it->second)) continue;
    out.push_back({grid::DistanceKm(grid, it->second), p});
  }
  std::sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
    return a.km != b.km ? a.km < b.km : a.p < b.p;
  });
  return out;
}

Grids gridsWith(const Grids& grids, std::string_view spotter, std::string_view grid) {
  if (grid.empty()) return grids;
  auto it = grids.find(spotter);
  if (it != grids.end() && it->second == grid) return grids;
  Grids with = grids;
  with.insert_or_assign(std::string(spotter), std::string(grid));
  return with;
}

std::vector<const Spot*> matched(std::span<const Spot* const> node,
                                 std::span<const Spot* const> other) {
  struct rng {
    double lo = 0;
    double hi = 0;
    std::vector<Time> times;
  };
  std::unordered_map<std::string_view, rng> bands;
  for (const Spot* s : node) {
    auto [it, fresh] = bands.try_emplace(s->Band.view(), rng{s->Khz, s->Khz, {}});
    rng& r = it->second;
    r.lo = std::min(r.lo, s->Khz);
    r.hi = std::max(r.hi, s->Khz);
    r.times.push_back(s->T);
  }
  for (auto& [band, r] : bands) std::sort(r.times.begin(), r.times.end());

  std::vector<const Spot*> out;
  for (const Spot* s : other) {
    auto it = bands.find(s->Band.view());
    if (it == bands.end()) continue;
    const rng& r = it->second;
    if (s->Khz < r.lo - kMatchKhz || s->Khz > r.hi + kMatchKhz) continue;
    auto t = std::lower_bound(r.times.begin(), r.times.end(), s->T - kMatchWindow);
    if (t != r.times.end() && *t <= s->T + kMatchWindow) out.push_back(s);
  }
  return out;
}

std::vector<Unpaired> unpaired(std::string_view a, std::string_view b,
                               std::span<const Spot* const> spots, const Index& pairIndex,
                               const Index& othersIndex) {
  unpairedList list;
  list.Add(a, b, spots, pairIndex, othersIndex);
  return list.Done();
}

std::vector<std::string> keys(const std::unordered_set<std::string>& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kdv::quality
