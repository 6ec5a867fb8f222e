#include "quality/index.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>
#include <tuple>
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

// What a spot's kind makes of it here, memoised per stored kind text.
enum KindClass : uint8_t { kNotIndexed, kIsCQ, kIsBeacon };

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

// The whole-kHz buckets of one band: a slot per bucket value, in ascending
// order. The buckets of a band span a few hundred kHz, so a table over that
// span serves; a wider span (a stray frequency) falls back to a sorted list.
class BucketSlots {
 public:
  static constexpr int64_t kSpan = 1 << 20;

  void Note(int64_t b) {
    lo_ = std::min(lo_, b);
    hi_ = std::max(hi_, b);
  }
  void Merge(const BucketSlots& other) {
    if (other.hi_ < other.lo_) return;
    Note(other.lo_);
    Note(other.hi_);
  }
  // After every Note: `values` are the band's bucket values when the span is
  // too wide for a table (unused otherwise).
  void Prepare(std::vector<int64_t>&& values) {
    if (wide()) {
      distinct_ = std::move(values);
      std::sort(distinct_.begin(), distinct_.end());
      distinct_.erase(std::unique(distinct_.begin(), distinct_.end()), distinct_.end());
      count_.assign(distinct_.size(), 0);
    } else if (hi_ >= lo_) {
      count_.assign(static_cast<size_t>(hi_ - lo_ + 1), 0);
    }
  }
  bool wide() const { return hi_ >= lo_ && static_cast<uint64_t>(hi_) - static_cast<uint64_t>(lo_) >= kSpan; }
  uint32_t& At(int64_t b) {
    if (!wide()) return count_[static_cast<size_t>(b - lo_)];
    return count_[static_cast<size_t>(std::lower_bound(distinct_.begin(), distinct_.end(), b) - distinct_.begin())];
  }
  size_t size() const { return count_.size(); }
  int64_t Value(size_t slot) const { return wide() ? distinct_[slot] : lo_ + static_cast<int64_t>(slot); }
  uint32_t& operator[](size_t slot) { return count_[slot]; }

 private:
  int64_t lo_ = std::numeric_limits<int64_t>::max();
  int64_t hi_ = std::numeric_limits<int64_t>::min();
  std::vector<int64_t> distinct_;
  std::vector<uint32_t> count_;  // counts, then the next free place of each bucket
};

// Sorts entries of one group by time, keeping the given order among equal times.
template <typename It, typename TimeOf>
void sortByTime(It first, It last, TimeOf time_of) {
  auto earlier = [&](const auto& a, const auto& b) { return time_of(a) < time_of(b); };
  if (!std::is_sorted(first, last, earlier)) std::stable_sort(first, last, earlier);
}

// The base call of each spot.
std::vector<std::string_view> basesOf(std::span<const Spot* const> spots) {
  std::vector<std::string_view> out;
  out.reserve(spots.size());
  for (const Spot* s : spots) out.push_back(calls::Base(s->Dx));
  return out;
}

}  // namespace

namespace {

// Runs `here` on this thread and `there` on another at once; an exception of
// either reaches the caller once both are done.
template <typename Here, typename There>
void onTwoThreads(Here here, There there) {
  std::exception_ptr failed;
  std::thread other([&] {
    try {
      there();
    } catch (...) {
      failed = std::current_exception();
    }
  });
  try {
    here();
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace

// Builds an index in steps: one pass over the spots, in two halves at once,
// gives each indexed spot its (base call, band) group; then the calls' tables
// and the bands' tables, which share nothing but that read-only list, are
// filled on two threads at once, each a counting sort that writes every spot
// once.
class IndexBuilder {
 public:
  IndexBuilder(Index& ix, const archive::SpotList& spots) : ix_(ix), spots_(spots) {}

  void gather();
  void callTables();
  void bandTables();
  void beaconTables();

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The "CQ" spots of one (base call, band).
  struct Group {
    uint32_t call, band, count;
  };
  struct BandInfo {
    uint32_t count = 0;
    BucketSlots slots;
  };
  // What a spotted call text gave last: its call, and its group on a band
  // (a station stays on one band for a while).
  struct DxMemo {
    uint32_t call = 0, band = kNone, group = 0;
  };

  // What one stretch of the spots gave, with ids of its own: the names by
  // id in the order first met, its groups, bands and beacons.
  struct Stretch {
    NameIds calls, bands, beacon_calls;
    std::vector<Group> groups;
    std::vector<BandInfo> band_info;
    std::vector<const Spot*> bc;
    std::vector<uint32_t> bc_call, bc_band;
    size_t n = 0;
    bool sorted = true;
    int64_t first_t = 0, last_t = 0;
  };
  // Tags the spots [from, to) with their stretch's group ids.
  void gatherStretch(size_t from, size_t to, Stretch& out);
  // Adds a stretch's ids to the index's and retags its spots.
  void merge(const Stretch& part, size_t from, size_t to);

  Index& ix_;
  const archive::SpotList& spots_;
  size_t n_ = 0;            // "CQ" spots
  BigArray<uint32_t> tag_;  // per spot given: its group, kNone when not a "CQ" spot
  bool sorted_ = true;      // the times of the "CQ" spots never decrease in input order
  int64_t last_t_ = 0;
  std::vector<Group> groups_;
  std::vector<BandInfo> bands_;
  FlatMap<uint64_t, uint32_t> group_of_;  // (call + 1) << 32 | band
  // The beacon spots with their call and band, in input order.
  std::vector<const Spot*> bc_;
  std::vector<uint32_t> bc_call_, bc_band_;
};

void IndexBuilder::gatherStretch(size_t from, size_t to, Stretch& out) {
  PtrMap<uint8_t> kinds;
  PtrMap<uint32_t> band_memo, beacon_memo;
  PtrMap<DxMemo> dx_memo;
  FlatMap<uint64_t, uint32_t> group_of;  // (call + 1) << 32 | band
  // Most spots share their kind and band texts with the spot before.
  const void* last_kind = nullptr;
  uint8_t last_class = kNotIndexed;
  const void* last_band = nullptr;
  uint32_t last_band_id = 0;

  for (size_t i = from; i < to; ++i) {
    const Spot* s = spots_[i];
    tag_[i] = kNone;
    if (s->Kind.data() != last_kind) {
      bool fresh;
      uint8_t& k = kinds.Slot(s->Kind.data(), fresh);
      if (fresh) k = s->Kind == kCQ ? kIsCQ : IsBeacon(*s) ? kIsBeacon : kNotIndexed;
      last_kind = s->Kind.data();
      last_class = k;
    }
    if (last_class == kNotIndexed) continue;
    if (s->Band.data() != last_band) {
      bool fresh;
      uint32_t& b = band_memo.Slot(s->Band.data(), fresh);
      if (fresh) {
        b = out.bands.Add(s->Band.view());
        if (b == out.band_info.size()) out.band_info.emplace_back();
      }
      last_band = s->Band.data();
      last_band_id = b;
    }
    const uint32_t band = last_band_id;
    bool fresh;
    if (last_class == kIsBeacon) {
      uint32_t& c = beacon_memo.Slot(s->Dx.data(), fresh);
      if (fresh) c = out.beacon_calls.Add(calls::Base(s->Dx));
      out.bc.push_back(s);
      out.bc_call.push_back(c);
      out.bc_band.push_back(band);
      continue;
    }
    DxMemo& dx = dx_memo.Slot(s->Dx.data(), fresh);
    if (fresh) dx.call = out.calls.Add(calls::Base(s->Dx));
    if (dx.band != band) {
      uint32_t& g = group_of.Slot((uint64_t{dx.call} + 1) << 32 | band, fresh);
      if (fresh) {
        g = static_cast<uint32_t>(out.groups.size());
        out.groups.push_back({dx.call, band, 0});
      }
      dx.band = band;
      dx.group = g;
    }
    ++out.groups[dx.group].count;
    tag_[i] = dx.group;
    const int64_t t = Nanos(s->T);
    if (out.n == 0) out.first_t = t;
    out.sorted = out.sorted && (out.n == 0 || t >= out.last_t);
    out.last_t = t;
    ++out.n;
    BandInfo& info = out.band_info[band];
    ++info.count;
    info.slots.Note(bucketOf(s->Khz));
  }
}

void IndexBuilder::merge(const Stretch& part, size_t from, size_t to) {
  std::vector<uint32_t> band_map(part.bands.size()), call_map(part.calls.size()), group_map(part.groups.size());
  for (size_t b = 0; b < part.bands.size(); ++b) {
    band_map[b] = ix_.bands_.Add(part.bands.Name(static_cast<uint32_t>(b)));
    if (band_map[b] == bands_.size()) bands_.emplace_back();
    bands_[band_map[b]].count += part.band_info[b].count;
    bands_[band_map[b]].slots.Merge(part.band_info[b].slots);
  }
  for (uint32_t c = 0; c < part.calls.size(); ++c) call_map[c] = ix_.calls_.Add(part.calls.Name(c));
  bool same_ids = true;
  for (size_t g = 0; g < part.groups.size(); ++g) {
    const Group& pg = part.groups[g];
    bool fresh;
    uint32_t& id = group_of_.Slot((uint64_t{call_map[pg.call]} + 1) << 32 | band_map[pg.band], fresh);
    if (fresh) {
      id = static_cast<uint32_t>(groups_.size());
      groups_.push_back({call_map[pg.call], band_map[pg.band], 0});
    }
    groups_[id].count += pg.count;
    group_map[g] = id;
    same_ids = same_ids && id == g;
  }
  for (size_t i = from; !same_ids && i < to; ++i) {
    if (tag_[i] != kNone) tag_[i] = group_map[tag_[i]];
  }
  for (size_t i = 0; i < part.bc.size(); ++i) {
    bc_.push_back(part.bc[i]);
    bc_call_.push_back(ix_.bc_calls_.Add(part.beacon_calls.Name(part.bc_call[i])));
    bc_band_.push_back(band_map[part.bc_band[i]]);
  }
  if (part.n > 0) {
    sorted_ = sorted_ && part.sorted && (n_ == 0 || last_t_ <= part.first_t);
    last_t_ = part.last_t;
    n_ += part.n;
  }
}

void IndexBuilder::gather() {
  tag_ = BigArray<uint32_t>(spots_.size());
  // Two halves, each with ids of its own, then joined in input order, so
  // that ids still follow the order in which names are first met.
  const size_t mid = spots_.size() / 2;
  Stretch first, second;
  onTwoThreads([&] { gatherStretch(0, mid, first); }, [&] { gatherStretch(mid, spots_.size(), second); });
  merge(first, 0, mid);
  merge(second, mid, spots_.size());
}

void IndexBuilder::callTables() {
  // Each call's groups by band, laid out call after call.
  std::vector<uint32_t> order(groups_.size());
  for (uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return groups_[a].call != groups_[b].call ? groups_[a].call < groups_[b].call : groups_[a].band < groups_[b].band;
  });
  const size_t n_calls = ix_.calls_.size();
  ix_.call_start_.assign(n_calls + 1, 0);
  ix_.cb_key_start_.assign(n_calls + 1, 0);
  ix_.cb_keys_.reserve(groups_.size());
  std::vector<uint32_t> next(groups_.size());  // the next free place of each group
  uint32_t at = 0;
  size_t i = 0;
  for (uint32_t c = 0; c < n_calls; ++c) {
    ix_.call_start_[c] = at;
    ix_.cb_key_start_[c] = static_cast<uint32_t>(ix_.cb_keys_.size());
    for (; i < order.size() && groups_[order[i]].call == c; ++i) {
      const Group& g = groups_[order[i]];
      ix_.cb_keys_.push_back({g.band, {at, g.count}});
      next[order[i]] = at;
      at += g.count;
    }
  }
  ix_.call_start_[n_calls] = at;
  ix_.cb_key_start_[n_calls] = static_cast<uint32_t>(ix_.cb_keys_.size());

  // In input order: ByCall keeps it, and each group gets its entries in it.
  std::vector<uint32_t> call_next(ix_.call_start_.begin(), ix_.call_start_.end() - 1);
  ix_.by_call_ = BigArray<const Spot*>(n_);
  ix_.cb_ts_ = BigArray<int64_t>(n_);
  ix_.cb_pos_ = BigArray<uint32_t>(n_);
  for (size_t j = 0; j < spots_.size(); ++j) {
    const uint32_t g = tag_[j];
    if (g == kNone) continue;
    const Spot* s = spots_[j];
    const uint32_t c = groups_[g].call;
    const uint32_t p = call_next[c]++;
    ix_.by_call_[p] = s;
    const uint32_t d = next[g]++;
    ix_.cb_ts_[d] = Nanos(s->T);
    ix_.cb_pos_[d] = p - ix_.call_start_[c];
  }
  if (sorted_) return;
  // Spots out of time order: each group sorted by time, then by pos.
  std::vector<std::pair<int64_t, uint32_t>> entries;
  for (const Index::Keyed& key : ix_.cb_keys_) {
    const size_t from = key.r.start, to = from + key.r.len;
    if (std::is_sorted(ix_.cb_ts_.begin() + from, ix_.cb_ts_.begin() + to)) continue;
    entries.clear();
    for (size_t k = from; k < to; ++k) entries.emplace_back(ix_.cb_ts_[k], ix_.cb_pos_[k]);
    std::sort(entries.begin(), entries.end());
    for (size_t k = from; k < to; ++k) std::tie(ix_.cb_ts_[k], ix_.cb_pos_[k]) = entries[k - from];
  }
}

void IndexBuilder::bandTables() {
  const size_t n_bands = bands_.size();
  ix_.band_start_.assign(n_bands + 1, 0);
  for (size_t k = 0; k < n_bands; ++k) ix_.band_start_[k + 1] = ix_.band_start_[k] + bands_[k].count;

  // The "CQ" spots in time order (stable), as (time, place in the input).
  std::vector<std::pair<int64_t, uint32_t>> by_time;
  if (!sorted_) {
    by_time.reserve(n_);
    for (uint32_t j = 0; j < spots_.size(); ++j) {
      if (tag_[j] != kNone) by_time.emplace_back(Nanos(spots_[j]->T), j);
    }
    std::sort(by_time.begin(), by_time.end());
  }
  auto each = [&](auto visit) {
    if (sorted_) {
      for (uint32_t j = 0; j < spots_.size(); ++j) {
        if (tag_[j] != kNone) visit(j);
      }
    } else {
      for (const auto& [t, j] : by_time) visit(j);
    }
  };

  // Count the spots of each bucket, then turn the counts into places.
  std::vector<std::vector<int64_t>> wide_values(n_bands);
  bool any_wide = false;
  for (const BandInfo& info : bands_) any_wide = any_wide || info.slots.wide();
  if (any_wide) {
    each([&](uint32_t j) {
      const uint32_t k = groups_[tag_[j]].band;
      if (bands_[k].slots.wide()) wide_values[k].push_back(bucketOf(spots_[j]->Khz));
    });
  }
  for (size_t k = 0; k < n_bands; ++k) bands_[k].slots.Prepare(std::move(wide_values[k]));
  each([&](uint32_t j) { ++bands_[groups_[tag_[j]].band].slots.At(bucketOf(spots_[j]->Khz)); });
  ix_.bk_key_start_.assign(n_bands + 1, 0);
  for (size_t k = 0; k < n_bands; ++k) {
    ix_.bk_key_start_[k] = static_cast<uint32_t>(ix_.bk_keys_.size());
    BucketSlots& slots = bands_[k].slots;
    uint32_t at = ix_.band_start_[k];
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      const uint32_t count = slots[slot];
      if (count == 0) continue;
      ix_.bk_keys_.push_back({slots.Value(slot), {at, count}});
      slots[slot] = at;
      at += count;
    }
  }
  ix_.bk_key_start_[n_bands] = static_cast<uint32_t>(ix_.bk_keys_.size());

  // In time order, each band's list and its buckets fill up in it.
  std::vector<uint32_t> band_next(ix_.band_start_.begin(), ix_.band_start_.end() - 1);
  ix_.by_band_ = BigArray<const Spot*>(n_);
  ix_.bk_ts_ = BigArray<int64_t>(n_);
  ix_.bk_pos_ = BigArray<uint32_t>(n_);
  each([&](uint32_t j) {
    const Spot* s = spots_[j];
    const uint32_t k = groups_[tag_[j]].band;
    const uint32_t p = band_next[k]++;
    ix_.by_band_[p] = s;
    const uint32_t d = bands_[k].slots.At(bucketOf(s->Khz))++;
    ix_.bk_ts_[d] = Nanos(s->T);
    ix_.bk_pos_[d] = p - ix_.band_start_[k];
  });
}

void IndexBuilder::beaconTables() {
  // Per (call, band) in input order, plus a time-sorted view.
  std::vector<uint32_t> bc_key(bc_.size());
  std::unordered_map<uint64_t, uint32_t> bc_slot;
  std::vector<uint64_t> bc_names;
  for (size_t i = 0; i < bc_.size(); ++i) {
    uint64_t key = beaconKey(bc_call_[i], bc_band_[i]);
    auto [it, fresh] = bc_slot.try_emplace(key, static_cast<uint32_t>(bc_names.size()));
    if (fresh) bc_names.push_back(key);
    bc_key[i] = it->second;
  }
  std::vector<uint32_t> order, bc_start;
  countingSort(bc_key, bc_names.size(), order, bc_start);
  ix_.bc_list_.resize(bc_.size());
  ix_.bc_ts_.resize(bc_.size());
  ix_.bc_pos_.resize(bc_.size());
  for (size_t i = 0; i < order.size(); ++i) ix_.bc_list_[i] = bc_[order[i]];
  for (size_t g = 0; g < bc_names.size(); ++g) {
    uint32_t from = bc_start[g], to = bc_start[g + 1];
    ix_.bc_groups_.emplace(bc_names[g], Index::Range{from, to - from});
    std::vector<uint32_t> pos(to - from);
    for (uint32_t i = 0; i < pos.size(); ++i) pos[i] = i;
    sortByTime(pos.begin(), pos.end(), [&](uint32_t p) { return ix_.bc_list_[from + p]->T; });
    for (uint32_t i = 0; i < pos.size(); ++i) {
      ix_.bc_pos_[from + i] = pos[i];
      ix_.bc_ts_[from + i] = Nanos(ix_.bc_list_[from + pos[i]]->T);
    }
  }
}

Index Build(const archive::SpotList& spots) {
  Index ix;
  ix.stores_ = spots.Stores;
  {
    IndexBuilder builder(ix, spots);
    builder.gather();
    onTwoThreads(
        [&] {
          builder.callTables();
          builder.beaconTables();
        },
        [&] { builder.bandTables(); });
  }  // the builder's lists are freed before the index is handed over
  return ix;
}

int Index::BandId(std::string_view name) const { return bands_.Find(name); }

int Index::CallId(std::string_view base) const {
  return calls_.Find(base);
}

std::span<const Spot* const> Index::ByCall(std::string_view base) const { return ByCall(CallId(base)); }

std::span<const Spot* const> Index::ByCall(int c) const {
  if (c < 0) return {};
  return std::span<const Spot* const>(by_call_).subspan(call_start_[c], call_start_[c + 1] - call_start_[c]);
}

Timed Index::CallBand(std::string_view base, std::string_view band_name) const {
  return CallBand(CallId(base), BandId(band_name));
}

Timed Index::CallBand(int c, int k) const {
  if (c < 0 || k < 0) return {};
  for (uint32_t i = cb_key_start_[c]; i < cb_key_start_[c + 1]; ++i) {
    if (cb_keys_[i].key != static_cast<uint32_t>(k)) continue;
    Range r = cb_keys_[i].r;
    return {std::span<const int64_t>(cb_ts_).subspan(r.start, r.len),
            std::span<const uint32_t>(cb_pos_).subspan(r.start, r.len), ByCall(c)};
  }
  return {};
}

Timed Index::Bucket(std::string_view band_name, int64_t b) const { return Bucket(BandId(band_name), b); }

Timed Index::Bucket(int k, int64_t b) const {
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
  const int c = bc_calls_.Find(base);
  const int k = BandId(band_name);
  if (c < 0 || k < 0) return {};
  auto g = bc_groups_.find(beaconKey(static_cast<uint32_t>(c), static_cast<uint32_t>(k)));
  if (g == bc_groups_.end()) return {};
  Range r = g->second;
  return {std::span<const int64_t>(bc_ts_).subspan(r.start, r.len),
          std::span<const uint32_t>(bc_pos_).subspan(r.start, r.len),
          std::span<const Spot* const>(bc_list_).subspan(r.start, r.len)};
}

size_t Index::Bytes() const {
  auto vec = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  size_t n = vec(call_start_) + by_call_.Bytes() + vec(cb_key_start_) + vec(cb_keys_) + cb_ts_.Bytes() +
             cb_pos_.Bytes() + vec(band_start_) + by_band_.Bytes() + vec(bk_key_start_) + vec(bk_keys_) +
             bk_ts_.Bytes() + bk_pos_.Bytes() + vec(bc_list_) + vec(bc_ts_) + vec(bc_pos_);
  // Hash tables: a node with its key per entry, plus the bucket array.
  n += calls_.Bytes();
  return n;
}

std::vector<Entry> pick(const Timed& g, Time t, double khz, double tol, int secs) {
  std::vector<Entry> out;
  eachIn(g, t, khz, tol, secs, [&](uint32_t pos, const Spot* s) { out.push_back({pos, s}); });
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
  std::vector<Entry> scratch;
  std::vector<const Spot*> out;
  Window(index, index.BandId(band), t, secs, khz, tol, scratch, out);
  return out;
}

void Window(const Index& index, int band, Time t, int secs, double khz, double tol,
            std::vector<Entry>& scratch, std::vector<const Spot*>& out) {
  scratch.clear();
  out.clear();
  if (std::isnan(khz)) return;
  auto add = [&](uint32_t pos, const Spot* s) { scratch.push_back({pos, s}); };
  for (int64_t b = bucketOf(khz - tol) - 1, last = bucketOf(khz + tol) + 1; b <= last; ++b) {
    eachIn(index.Bucket(band, b), t, khz, tol, secs, add);
  }
  // Each spot has its own place in the band's list, so no two entries tie.
  std::sort(scratch.begin(), scratch.end(), [](const Entry& a, const Entry& b) { return a.pos < b.pos; });
  for (const Entry& e : scratch) out.push_back(e.s);
}

NearNode::NearNode(const Index& index, std::string_view node) : index_(index) {
  auto it = index.Grids.find(node);
  if (it != index.Grids.end()) node_grid_ = it->second;
}

bool NearNode::operator()(std::string_view spotter) {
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

int heardNear(const Index& index, std::span<const Spot* const> spots, std::string_view call,
              std::string_view node) {
  NearNode near(index, node);
  return heardNear(spots, basesOf(spots), call, near);
}

int heardNear(std::span<const Spot* const> spots, std::span<const std::string_view> bases,
              std::string_view call, NearNode& near) {
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < spots.size(); ++i) {
    if (bases[i] == call && near(spots[i]->Spotter)) seen.insert(spots[i]->Spotter);
  }
  return static_cast<int>(seen.size());
}

ZeroBeat zeroBeatHeard(const Index& index, std::span<const Spot* const> spots,
                       std::string_view base, std::string_view node, double khz) {
  NearNode near(index, node);
  return zeroBeatHeard(spots, basesOf(spots), base, near, khz);
}

ZeroBeat zeroBeatHeard(std::span<const Spot* const> spots, std::span<const std::string_view> bases,
                       std::string_view base, NearNode& near, double khz) {
  // Each call's skimmers within 0.15 kHz, and then, in one more pass, its
  // near skimmers anywhere in the list: one pass each, however many calls.
  struct Heard {
    std::unordered_set<std::string_view> all, near;
  };
  std::unordered_map<std::string_view, Heard> by_call;
  for (size_t i = 0; i < spots.size(); ++i) {
    if (bases[i] == base) continue;
    if (roundTo(std::fabs(spots[i]->Khz - khz), 1000) <= kZeroBeatKhz) by_call[bases[i]].all.insert(spots[i]->Spotter);
  }
  if (by_call.empty()) return {};
  for (size_t i = 0; i < spots.size(); ++i) {
    auto it = by_call.find(bases[i]);
    if (it != by_call.end() && near(spots[i]->Spotter)) it->second.near.insert(spots[i]->Spotter);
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
  return busiest(spots, basesOf(spots), base, khz);
}

Busiest busiest(std::span<const Spot* const> spots, std::span<const std::string_view> bases,
                std::string_view base, double khz) {
  struct Near {
    std::unordered_set<std::string_view> spotters;
    double rounded = std::numeric_limits<double>::infinity();
    double raw = std::numeric_limits<double>::infinity();
  };
  std::unordered_map<std::string_view, Near> by_call;
  for (size_t i = 0; i < spots.size(); ++i) {
    if (bases[i] == base) continue;
    Near& n = by_call[bases[i]];
    n.spotters.insert(spots[i]->Spotter);
    double d = std::fabs(spots[i]->Khz - khz);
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
