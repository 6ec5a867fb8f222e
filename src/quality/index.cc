#include "quality/index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "calls/calls.h"
#include "grid/grid.h"
#include "quality/own.h"
#include "quality/ptr_map.h"

namespace kdv::quality {
namespace {

constexpr std::string_view kCQ = "CQ";
constexpr double kZeroBeatKhz = 0.15;
constexpr double kNearKm = 1000;

// The whole kHz below `khz`, kept inside a range that every real frequency
// fits; a frequency that is not a number belongs to no bucket.
int64_t bucketOf(double khz) {
  constexpr double kLimit = 1e15;
  if (std::isnan(khz)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::floor(std::clamp(khz, -kLimit, kLimit)));
}

uint64_t beaconKey(uint32_t call, uint32_t band) { return (uint64_t{call} << 32) | band; }

double roundTo(double x, double scale) { return std::round(x * scale) / scale; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Interns texts to dense ids. Spot texts read by one reader share their bytes,
// so the pointer is tried before the content.
class Ids {
 public:
  explicit Ids(StringMap<uint32_t>& by_name) : by_name_(by_name) {}
  // `name_of` gives the name of a text not met before (its base call, say).
  template <typename NameOf>
  uint32_t Of(archive::Text text, NameOf name_of, std::vector<std::string>* names) {
    bool fresh;
    uint32_t& slot = by_ptr_.Slot(text.data(), fresh);
    if (!fresh) return slot;
    std::string_view name = name_of(text);
    auto it = by_name_.find(name);
    if (it != by_name_.end()) return slot = it->second;
    slot = static_cast<uint32_t>(by_name_.size());
    by_name_.emplace(std::string(name), slot);
    if (names) names->emplace_back(name);
    return slot;
  }

 private:
  StringMap<uint32_t>& by_name_;
  PtrMap<uint32_t> by_ptr_;
};

// Stable counting sort of [0, n) by key: the permutation, and the start of
// each key's group (keys.size() + 1 entries).
void countingSort(std::span<const uint32_t> keys, size_t key_count, std::vector<uint32_t>& order,
                  std::vector<uint32_t>& start) {
  start.assign(key_count + 1, 0);
  for (uint32_t k : keys) ++start[k + 1];
  for (size_t k = 0; k < key_count; ++k) start[k + 1] += start[k];
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  order.resize(keys.size());
  for (uint32_t i = 0; i < keys.size(); ++i) order[next[keys[i]]++] = i;
}

// Replaces `values` by their distinct values in ascending order and sets
// slot[i] to the rank of the i-th value. The buckets of a band span a few
// hundred kHz, so a table over that span does it in two passes.
void denseRanks(std::vector<int64_t>& values, std::vector<uint32_t>& slot) {
  constexpr int64_t kSpan = 1 << 20;
  slot.resize(values.size());
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  if (lo != values.end() && static_cast<uint64_t>(*hi) - static_cast<uint64_t>(*lo) < kSpan) {
    const int64_t base = *lo;
    std::vector<uint32_t> rank(static_cast<size_t>(*hi - base + 1), 0);
    for (int64_t v : values) rank[v - base] = 1;
    std::vector<int64_t> distinct;
    for (size_t r = 0; r < rank.size(); ++r) {
      if (rank[r] == 0) continue;
      rank[r] = static_cast<uint32_t>(distinct.size());
      distinct.push_back(base + static_cast<int64_t>(r));
    }
    for (size_t i = 0; i < values.size(); ++i) slot[i] = rank[values[i] - base];
    values.swap(distinct);
    return;
  }
  std::vector<int64_t> distinct = values;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (size_t i = 0; i < values.size(); ++i) {
    slot[i] = static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), values[i]) - distinct.begin());
  }
  values.swap(distinct);
}

// Sorts entries of one group by time, keeping the given order among equal times.
template <typename It, typename TimeOf>
void sortByTime(It first, It last, TimeOf time_of) {
  auto earlier = [&](const auto& a, const auto& b) { return time_of(a) < time_of(b); };
  if (!std::is_sorted(first, last, earlier)) std::stable_sort(first, last, earlier);
}

// The spotter's locator within 1000 km of the node's, memoised per spotter.
class NearTest {
 public:
  NearTest(const Index& index, std::string_view node) : index_(index) {
    auto it = index.Grids.find(node);
    if (it != index.Grids.end()) node_grid_ = it->second;
  }
  bool operator()(std::string_view spotter) {
    auto seen = memo_.find(spotter);
    if (seen != memo_.end()) return seen->second;
    bool near = false;
    auto it = index_.Grids.find(spotter);
    if (it != index_.Grids.end() && grid::Valid(it->second) && grid::Valid(node_grid_)) {
      near = grid::DistanceKm(it->second, node_grid_) <= kNearKm;
    }
    memo_.emplace(spotter, near);
    return near;
  }

 private:
  const Index& index_;
  std::string node_grid_;
  std::unordered_map<std::string_view, bool> memo_;
};

}  // namespace

Index Build(const archive::SpotList& spots) {
  Index ix;
  ix.stores_ = spots.Stores;
  StringMap<uint32_t> band_ids;
  Ids calls(ix.calls_), bands(band_ids), beacon_calls(ix.bc_calls_);

  // Step 1: the "CQ" spots with their call, band, time and kHz bucket, in
  // input order (one pass over the spots; later steps read these lists); the
  // beacon spots likewise.
  std::vector<const Spot*> cq;
  std::vector<uint32_t> cq_call, cq_band;
  std::vector<int64_t> cq_t, cq_bucket;
  std::vector<const Spot*> bc;
  std::vector<uint32_t> bc_call, bc_band;
  for (auto* v : {&cq_call, &cq_band}) v->reserve(spots.size());
  for (auto* v : {&cq_t, &cq_bucket}) v->reserve(spots.size());
  cq.reserve(spots.size());
  auto same = [](archive::Text t) { return t.view(); };
  auto base = [](archive::Text t) { return calls::Base(t); };
  for (const Spot* s : spots) {
    std::string_view kind = s->Kind;
    bool is_cq = kind == kCQ;
    if (!is_cq && !IsBeacon(*s)) continue;
    uint32_t band = bands.Of(s->Band, same, &ix.bands_);
    if (is_cq) {
      cq.push_back(s);
      cq_call.push_back(calls.Of(s->Dx, base, nullptr));
      cq_band.push_back(band);
      cq_t.push_back(Nanos(s->T));
      cq_bucket.push_back(bucketOf(s->Khz));
    } else {
      bc.push_back(s);
      bc_call.push_back(beacon_calls.Of(s->Dx, base, nullptr));
      bc_band.push_back(band);
    }
  }
  const size_t n_calls = ix.calls_.size(), n_bands = ix.bands_.size();

  // ByCall: grouped by call, input order kept. The rank inside the group is
  // the entry's pos in callBand.
  std::vector<uint32_t> order;
  countingSort(cq_call, n_calls, order, ix.call_start_);
  ix.by_call_.resize(cq.size());
  for (size_t i = 0; i < order.size(); ++i) ix.by_call_[i] = cq[order[i]];

  // callBand: per call, its spots grouped by band, by time, then by pos.
  struct CB {
    uint32_t band, pos;
    int64_t t;
  };
  std::vector<CB> group;
  ix.cb_key_start_.reserve(n_calls + 1);
  ix.cb_ts_.reserve(cq.size());
  ix.cb_pos_.reserve(cq.size());
  for (size_t c = 0; c < n_calls; ++c) {
    ix.cb_key_start_.push_back(static_cast<uint32_t>(ix.cb_keys_.size()));
    uint32_t from = ix.call_start_[c], to = ix.call_start_[c + 1];
    group.clear();
    for (uint32_t i = from; i < to; ++i) group.push_back({cq_band[order[i]], i - from, cq_t[order[i]]});
    auto before = [](const CB& a, const CB& b) {
      if (a.band != b.band) return a.band < b.band;
      if (a.t != b.t) return a.t < b.t;
      return a.pos < b.pos;
    };
    if (!std::is_sorted(group.begin(), group.end(), before)) std::sort(group.begin(), group.end(), before);
    for (size_t i = 0; i < group.size(); ++i) {
      if (i == 0 || group[i].band != group[i - 1].band) {
        ix.cb_keys_.push_back({group[i].band, {static_cast<uint32_t>(ix.cb_ts_.size()), 0}});
      }
      ++ix.cb_keys_.back().r.len;
      ix.cb_ts_.push_back(group[i].t);
      ix.cb_pos_.push_back(group[i].pos);
    }
  }
  ix.cb_key_start_.push_back(static_cast<uint32_t>(ix.cb_keys_.size()));
  std::vector<uint32_t>().swap(cq_call);

  // byBand: grouped by band, each band sorted by time (stable).
  countingSort(cq_band, n_bands, order, ix.band_start_);
  for (size_t k = 0; k < n_bands; ++k) {
    sortByTime(order.begin() + ix.band_start_[k], order.begin() + ix.band_start_[k + 1],
               [&](uint32_t i) { return cq_t[i]; });
  }
  ix.by_band_.resize(cq.size());
  for (size_t i = 0; i < order.size(); ++i) ix.by_band_[i] = cq[order[i]];

  // buckets: walking each band in time order, entries arrive in time order.
  ix.bk_key_start_.reserve(n_bands + 1);
  ix.bk_ts_.resize(cq.size());
  ix.bk_pos_.resize(cq.size());
  std::vector<uint32_t> slot, bucket_start, by_bucket;
  std::vector<int64_t> numbers;
  for (size_t k = 0; k < n_bands; ++k) {
    ix.bk_key_start_.push_back(static_cast<uint32_t>(ix.bk_keys_.size()));
    const uint32_t from = ix.band_start_[k], to = ix.band_start_[k + 1];
    if (from == to) continue;
    numbers.clear();
    for (uint32_t i = from; i < to; ++i) numbers.push_back(cq_bucket[order[i]]);
    denseRanks(numbers, slot);
    countingSort(slot, numbers.size(), by_bucket, bucket_start);
    for (size_t b = 0; b < numbers.size(); ++b) {
      ix.bk_keys_.push_back({numbers[b], {from + bucket_start[b], bucket_start[b + 1] - bucket_start[b]}});
    }
    for (size_t i = 0; i < by_bucket.size(); ++i) {
      ix.bk_ts_[from + i] = cq_t[order[from + by_bucket[i]]];
      ix.bk_pos_[from + i] = by_bucket[i];
    }
  }
  ix.bk_key_start_.push_back(static_cast<uint32_t>(ix.bk_keys_.size()));

  // beacons: per (call, band) in input order, plus a time-sorted view.
  std::vector<uint32_t> bc_key(bc.size());
  std::unordered_map<uint64_t, uint32_t> bc_slot;
  std::vector<uint64_t> bc_names;
  for (size_t i = 0; i < bc.size(); ++i) {
    uint64_t key = beaconKey(bc_call[i], bc_band[i]);
    auto [it, fresh] = bc_slot.try_emplace(key, static_cast<uint32_t>(bc_names.size()));
    if (fresh) bc_names.push_back(key);
    bc_key[i] = it->second;
  }
  std::vector<uint32_t> bc_start;
  countingSort(bc_key, bc_names.size(), order, bc_start);
  ix.bc_list_.resize(bc.size());
  ix.bc_ts_.resize(bc.size());
  ix.bc_pos_.resize(bc.size());
  for (size_t i = 0; i < order.size(); ++i) ix.bc_list_[i] = bc[order[i]];
  for (size_t g = 0; g < bc_names.size(); ++g) {
    uint32_t from = bc_start[g], to = bc_start[g + 1];
    ix.bc_groups_.emplace(bc_names[g], Index::Range{from, to - from});
    std::vector<uint32_t> pos(to - from);
    for (uint32_t i = 0; i < pos.size(); ++i) pos[i] = i;
    sortByTime(pos.begin(), pos.end(), [&](uint32_t p) { return ix.bc_list_[from + p]->T; });
    for (uint32_t i = 0; i < pos.size(); ++i) {
      ix.bc_pos_[from + i] = pos[i];
      ix.bc_ts_[from + i] = Nanos(ix.bc_list_[from + pos[i]]->T);
    }
  }
  return ix;
}

int Index::band(std::string_view name) const {
  for (size_t k = 0; k < bands_.size(); ++k) {
    if (bands_[k] == name) return static_cast<int>(k);
  }
  return -1;
}

int Index::call(std::string_view base) const {
  auto it = calls_.find(base);
  return it == calls_.end() ? -1 : static_cast<int>(it->second);
}

std::span<const Spot* const> Index::ByCall(std::string_view base) const {
  int c = call(base);
  if (c < 0) return {};
  return std::span<const Spot* const>(by_call_).subspan(call_start_[c],
                                                        call_start_[c + 1] - call_start_[c]);
}

Timed Index::CallBand(std::string_view base, std::string_view band_name) const {
  int c = call(base), k = band(band_name);
  if (c < 0 || k < 0) return {};
  for (uint32_t i = cb_key_start_[c]; i < cb_key_start_[c + 1]; ++i) {
    if (cb_keys_[i].key != static_cast<uint32_t>(k)) continue;
    Range r = cb_keys_[i].r;
    return {std::span<const int64_t>(cb_ts_).subspan(r.start, r.len),
            std::span<const uint32_t>(cb_pos_).subspan(r.start, r.len), ByCall(base)};
  }
  return {};
}

Timed Index::Bucket(std::string_view band_name, int64_t b) const {
  int k = band(band_name);
  if (k < 0) return {};
  auto first = bk_keys_.begin() + bk_key_start_[k], last = bk_keys_.begin() + bk_key_start_[k + 1];
  auto it = std::lower_bound(first, last, b, [](const BucketKey& key, int64_t v) { return key.b < v; });
  if (it == last || it->b != b) return {};
  std::span<const Spot* const> band_list =
      std::span<const Spot* const>(by_band_).subspan(band_start_[k], band_start_[k + 1] - band_start_[k]);
  return {std::span<const int64_t>(bk_ts_).subspan(it->r.start, it->r.len),
          std::span<const uint32_t>(bk_pos_).subspan(it->r.start, it->r.len), band_list};
}

Timed Index::BeaconGroup(std::string_view base, std::string_view band_name) const {
  auto c = bc_calls_.find(base);
  int k = band(band_name);
  if (c == bc_calls_.end() || k < 0) return {};
  auto g = bc_groups_.find(beaconKey(c->second, static_cast<uint32_t>(k)));
  if (g == bc_groups_.end()) return {};
  Range r = g->second;
  return {std::span<const int64_t>(bc_ts_).subspan(r.start, r.len),
          std::span<const uint32_t>(bc_pos_).subspan(r.start, r.len),
          std::span<const Spot* const>(bc_list_).subspan(r.start, r.len)};
}

size_t Index::Bytes() const {
  auto vec = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  size_t n = vec(call_start_) + vec(by_call_) + vec(cb_key_start_) + vec(cb_keys_) + vec(cb_ts_) +
             vec(cb_pos_) + vec(band_start_) + vec(by_band_) + vec(bk_key_start_) + vec(bk_keys_) +
             vec(bk_ts_) + vec(bk_pos_) + vec(bc_list_) + vec(bc_ts_) + vec(bc_pos_);
  // Hash tables: a node with its key per entry, plus the bucket array.
  for (const auto& [name, id] : calls_) n += sizeof(void*) * 2 + sizeof(std::string) + sizeof(id) + name.capacity();
  n += calls_.bucket_count() * sizeof(void*);
  return n;
}

std::vector<Entry> pick(const Timed& g, Time t, double khz, double tol, int secs) {
  std::vector<Entry> out;
  const int64_t span = int64_t{secs} * 1'000'000'000;
  const int64_t at = Nanos(t);
  auto lo = std::lower_bound(g.ts.begin(), g.ts.end(), at - span);
  auto hi = std::upper_bound(lo, g.ts.end(), at + span);
  for (auto it = lo; it != hi; ++it) {
    size_t i = static_cast<size_t>(it - g.ts.begin());
    const Spot* s = g.list[g.pos[i]];
    if (std::fabs(s->Khz - khz) <= tol) out.push_back({g.pos[i], s});
  }
  return out;
}

std::vector<const Spot*> byPos(std::vector<Entry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.pos < b.pos; });
  std::vector<const Spot*> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.s);
  return out;
}

std::vector<const Spot*> Heard(const Index& index, std::string_view base, std::string_view band,
                               Time t, int secs, double khz, double tol) {
  return byPos(pick(index.CallBand(base, band), t, khz, tol, secs));
}

std::vector<const Spot*> Window(const Index& index, std::string_view band, Time t, int secs,
                                double khz, double tol) {
  std::vector<Entry> all;
  if (std::isnan(khz)) return {};
  for (int64_t b = bucketOf(khz - tol) - 1, last = bucketOf(khz + tol) + 1; b <= last; ++b) {
    std::vector<Entry> got = pick(index.Bucket(band, b), t, khz, tol, secs);
    all.insert(all.end(), got.begin(), got.end());
  }
  return byPos(std::move(all));
}

int heardNear(const Index& index, std::span<const Spot* const> spots, std::string_view call,
              std::string_view node) {
  NearTest near(index, node);
  std::unordered_set<std::string_view> seen;
  for (const Spot* s : spots) {
    if (calls::Base(s->Dx) == call && near(s->Spotter)) seen.insert(s->Spotter);
  }
  return static_cast<int>(seen.size());
}

ZeroBeat zeroBeatHeard(const Index& index, std::span<const Spot* const> spots,
                       std::string_view base, std::string_view node, double khz) {
  // Each call's skimmers within 0.15 kHz, and then, in one more pass, its
  // near skimmers anywhere in the list: one pass each, however many calls.
  struct Heard {
    std::unordered_set<std::string_view> all, near;
  };
  std::unordered_map<std::string_view, Heard> by_call;
  for (const Spot* s : spots) {
    std::string_view c = calls::Base(s->Dx);
    if (c == base) continue;
    if (roundTo(std::fabs(s->Khz - khz), 1000) <= kZeroBeatKhz) by_call[c].all.insert(s->Spotter);
  }
  if (by_call.empty()) return {};
  NearTest near(index, node);
  for (const Spot* s : spots) {
    auto it = by_call.find(calls::Base(s->Dx));
    if (it != by_call.end() && near(s->Spotter)) it->second.near.insert(s->Spotter);
  }
  std::vector<std::string_view> names;
  for (const auto& [c, h] : by_call) names.push_back(c);
  std::sort(names.begin(), names.end());
  ZeroBeat best;
  for (std::string_view c : names) {
    const Heard& h = by_call[c];
    int n = static_cast<int>(h.near.size());
    if (n > best.Near) best = {std::string(c), n, static_cast<int>(h.all.size())};
  }
  return best;
}

std::vector<const Spot*> byTime(std::span<const Spot* const> spots) {
  std::vector<const Spot*> out(spots.begin(), spots.end());
  std::stable_sort(out.begin(), out.end(), [](const Spot* a, const Spot* b) { return a->T < b->T; });
  return out;
}

bool Confirms(std::string_view spotter, std::string_view node, std::string_view ref) {
  std::string who = upper(spotter);
  if (!ref.empty() && who == upper(ref)) return who != upper(node);
  return calls::Base(who) != calls::Base(upper(node));
}

std::string skimmers(int64_t n) { return std::to_string(n) + (n == 1 ? " skimmer" : " skimmers"); }

Busiest busiest(std::span<const Spot* const> spots, std::string_view base, double khz) {
  struct Near {
    std::unordered_set<std::string_view> spotters;
    double rounded = std::numeric_limits<double>::infinity();
    double raw = std::numeric_limits<double>::infinity();
  };
  std::unordered_map<std::string_view, Near> by_call;
  for (const Spot* s : spots) {
    std::string_view c = calls::Base(s->Dx);
    if (c == base) continue;
    Near& n = by_call[c];
    n.spotters.insert(s->Spotter);
    double d = std::fabs(s->Khz - khz);
    n.rounded = std::min(n.rounded, roundTo(d, 10));
    n.raw = std::min(n.raw, d);
  }
  std::vector<std::string_view> names;
  for (const auto& [c, n] : by_call) names.push_back(c);
  std::sort(names.begin(), names.end());
  Busiest best;
  double best_rounded = std::numeric_limits<double>::infinity();
  for (std::string_view c : names) {
    const Near& n = by_call[c];
    int count = static_cast<int>(n.spotters.size());
    if (n.rounded < best_rounded || (n.rounded == best_rounded && count > best.Skimmers)) {
      best_rounded = n.rounded;
      best = {std::string(c), count, n.raw, count > 0};
    }
  }
  return best;
}

}  // namespace kdv::quality
