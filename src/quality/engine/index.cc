#include "quality/engine/index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "calls/calls.h"
#include "common/huge_pages.h"
#include "common/parallel.h"
#include "grid/grid.h"
#include "quality/engine/name_ids.h"
#include "quality/engine/own.h"
#include "quality/engine/ptr_map.h"
#include "quality/rules.h"

namespace kdv::quality {
namespace {

constexpr std::string_view kCQ = "CQ";

// The whole kHz below `khz`, kept inside a range that every real frequency
// fits; a frequency that is not a number belongs to no bucket.
int64_t bucketOf(double khz) {
  constexpr double kLimit = 1e15;
  if (std::isnan(khz)) return std::numeric_limits<int64_t>::min();
  // floor, without a call per spot: truncate, then step down below zero.
  const double x = std::clamp(khz, -kLimit, kLimit);
  const auto whole = static_cast<int64_t>(x);
  return static_cast<double>(whole) > x ? whole - 1 : whole;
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

// The whole-kHz buckets of one band: counted as the spots are gathered, then
// given their places. The buckets of a band span a few hundred kHz, so a
// table over that span serves; buckets beyond it (a stray frequency) are
// kept apart, in a sorted list once counted.
class BucketSlots {
 public:
  static constexpr int64_t kSpan = 1 << 20;

  void Count(int64_t b, uint32_t n = 1) {
    const uint64_t off = static_cast<uint64_t>(b) - static_cast<uint64_t>(lo_);
    if (off < count_.size()) {
      count_[off] += n;
    } else {
      countOutside(b, n);
    }
  }
  void Merge(const BucketSlots& other) {
    for (size_t i = 0; i < other.count_.size(); ++i) {
      if (other.count_[i] > 0) Count(other.lo_ + static_cast<int64_t>(i), other.count_[i]);
    }
    for (size_t i = 0; i < other.strays_.size(); ++i)
      Count(other.strays_[i], other.stray_count_[i]);
  }
  // After every Count: the buckets with spots in ascending order, placed one
  // after another from `at`; emit(b, start, count) is called for each. Each
  // bucket's count becomes the next free place in it.
  template <typename Emit>
  void Place(uint32_t at, Emit emit) {
    stray_of_ = {};
    std::vector<std::pair<int64_t, uint32_t>> strays(strays_.size());
    for (size_t i = 0; i < strays.size(); ++i) strays[i] = {strays_[i], stray_count_[i]};
    std::sort(strays.begin(), strays.end());
    for (size_t i = 0; i < strays.size(); ++i) std::tie(strays_[i], stray_count_[i]) = strays[i];
    auto place = [&](int64_t b, uint32_t& n) {
      if (n == 0) return;
      emit(b, at, n);
      at += std::exchange(n, at);
    };
    size_t i = 0;
    for (; i < strays_.size() && strays_[i] < lo_; ++i) place(strays_[i], stray_count_[i]);
    for (size_t k = 0; k < count_.size(); ++k) place(lo_ + static_cast<int64_t>(k), count_[k]);
    for (; i < strays_.size(); ++i) place(strays_[i], stray_count_[i]);
  }
  uint32_t& At(int64_t b) {
    const uint64_t off = static_cast<uint64_t>(b) - static_cast<uint64_t>(lo_);
    if (off < count_.size()) return count_[off];
    return stray_count_[static_cast<size_t>(std::lower_bound(strays_.begin(), strays_.end(), b) -
                                            strays_.begin())];
  }

 private:
  // Widens the table to take `b`, with as much room again on that side, or
  // counts `b` as a stray when the span would grow too wide. The table only
  // ever widens, so a stray stays outside it.
  void countOutside(int64_t b, uint32_t n) {
    if (count_.empty()) {
      lo_ = b;
      count_.assign(1, n);
      return;
    }
    const int64_t hi = lo_ + static_cast<int64_t>(count_.size()) - 1;
    const uint64_t span = b < lo_ ? static_cast<uint64_t>(hi) - static_cast<uint64_t>(b)
                                  : static_cast<uint64_t>(b) - static_cast<uint64_t>(lo_);
    if (span >= kSpan) {
      bool fresh;
      // No bucket is -2^62 (they lie within ±1e15, or are the lowest int64).
      uint32_t& at = stray_of_.Slot(static_cast<uint64_t>(b) + (uint64_t{1} << 62), fresh);
      if (fresh) {
        at = static_cast<uint32_t>(strays_.size());
        strays_.push_back(b);
        stray_count_.push_back(0);
      }
      stray_count_[at] += n;
      return;
    }
    const auto room = static_cast<int64_t>(count_.size());
    const int64_t new_lo = b < lo_ ? std::max(b - room, hi - kSpan + 1) : lo_;
    const int64_t new_hi = b > hi ? std::min(b + room, lo_ + kSpan - 1) : hi;
    std::vector<uint32_t> wider(static_cast<size_t>(new_hi - new_lo + 1), 0);
    std::copy(count_.begin(), count_.end(), wider.begin() + (lo_ - new_lo));
    count_ = std::move(wider);
    lo_ = new_lo;
    count_[static_cast<size_t>(b - lo_)] += n;
  }

  // The table: per bucket from lo_, its count (then its next free place).
  int64_t lo_ = 0;
  std::vector<uint32_t> count_;
  // The strays, in the order met (sorted once placed), with their counts
  // (then places), and while counting each one's place in the list.
  std::vector<int64_t> strays_;
  std::vector<uint32_t> stray_count_;
  FlatMap<uint64_t, uint32_t> stray_of_;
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

// Builds an index in steps: one pass over the spots, in two halves at once,
// gives each indexed spot its (base call, band) group; then the calls' tables
// and the bands' tables, which share nothing but that read-only list, are
// filled on two threads at once, each a counting sort that writes every spot
// once.
// The index's lists and tables: the spots of each group lie together in flat
// arrays, each with its times beside it for the binary search.
struct Index::Layout {
  // A group of a flat list: [start, start + len).
  struct Range {
    uint32_t start = 0;
    uint32_t len = 0;
  };
  // The groups of one base call per band, and of one band per whole kHz.
  struct Keyed {
    uint32_t key = 0;
    Range r;
  };
  struct BucketKey {
    int64_t b = 0;
    Range r;
  };

  NameIds bands_;
  NameIds calls_;

  // ByCall: the spots of call c are by_call_[call_start_[c] .. call_start_[c+1]).
  std::vector<uint32_t> call_start_;
  HugeArray<const Spot*> by_call_;
  // callBand: per call, its bands' groups in cb_ts_/cb_pos_ (pos into ByCall),
  // laid out like by_call_: call c's groups fill the same stretch.
  std::vector<uint32_t> cb_key_start_;  // per call, into cb_keys_
  std::vector<Keyed> cb_keys_;          // key = band id, ascending
  HugeArray<int64_t> cb_ts_;
  HugeArray<uint32_t> cb_pos_;
  // byBand: the time-sorted spots of band k are by_band_[band_start_[k] ..).
  std::vector<uint32_t> band_start_;
  HugeArray<const Spot*> by_band_;
  // buckets: per band, its kHz groups sorted by b, in bk_ts_/bk_pos_ (pos into byBand).
  std::vector<uint32_t> bk_key_start_;  // per band, into bk_keys_
  std::vector<BucketKey> bk_keys_;
  HugeArray<int64_t> bk_ts_;
  HugeArray<uint32_t> bk_pos_;
  // beacons: groups keyed by call and band; bc_list_ holds each group in input order.
  std::unordered_map<uint64_t, Range> bc_groups_;
  std::vector<const Spot*> bc_list_;
  std::vector<int64_t> bc_ts_;
  std::vector<uint32_t> bc_pos_;
  NameIds bc_calls_;

  std::vector<std::shared_ptr<const spots::SpotStore>> stores_;
};

Index::Index() : layout_(std::make_unique<Layout>()) {}
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;
Index::~Index() = default;

class IndexBuilder {
 public:
  IndexBuilder(Index::Layout& ix, const spots::SpotList& spots) : ix_(ix), spots_(spots) {}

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
  // What a spotted call text gave last: its group on a band label (a station
  // stays on one band for a while); the group knows its call and band.
  struct DxMemo {
    spots::Label band;
    uint32_t group = 0;
  };

  // What one stretch of the spots gave, with ids of its own: the names by
  // id in the order first met, its groups, bands and beacons.
  struct Stretch {
    NameIds calls, bands, beacon_calls;
    std::vector<Group> groups;
    FlatMap<uint64_t, uint32_t> group_of;  // (call + 1) << 32 | band
    std::vector<BandInfo> band_info;
    std::vector<const Spot*> bc;
    std::vector<uint32_t> bc_call, bc_band;
    size_t n = 0;  // "CQ" spots
    bool sorted = true;  // their times never decrease in input order
    int64_t first_t = 0, last_t = 0;

    // The group of (call, band), added when new.
    uint32_t group(uint32_t call, uint32_t band) {
      bool fresh;
      uint32_t& g = group_of.Slot((uint64_t{call} + 1) << 32 | band, fresh);
      if (fresh) {
        g = static_cast<uint32_t>(groups.size());
        groups.push_back({call, band, 0});
      }
      return g;
    }
  };
  // Tags the spots [from, to) with their stretch's group ids.
  void gatherStretch(size_t from, size_t to, Stretch& out);
  // Adds the stretch of the spots [from, to) to all_, retagging its spots.
  void merge(const Stretch& part, size_t from, size_t to);

  Index::Layout& ix_;
  const spots::SpotList& spots_;
  HugeArray<uint32_t> tag_;  // per spot given: its group, kNone when not a "CQ" spot
  // The whole input's: the first stretch's ids are the index's, and the
  // second's are joined to them.
  Stretch all_;
};

void IndexBuilder::gatherStretch(size_t from, size_t to, Stretch& out) {
  PtrMap<uint8_t> kinds;
  PtrMap<uint32_t> band_memo, beacon_memo;
  PtrMap<DxMemo> dx_memo;
  auto classOf = [](const Spot& s) -> uint8_t {
    return s.Kind == kCQ ? kIsCQ : IsBeacon(s) ? kIsBeacon : kNotIndexed;
  };
  auto bandOf = [&](spots::Label label) {
    bool fresh;
    uint32_t& b = band_memo.Slot(label.data(), fresh);
    if (fresh) {
      b = out.bands.Add(label.view());
      if (b == out.band_info.size()) out.band_info.emplace_back();
    }
    return b;
  };
  // Most spots share their kind with the spot before.
  spots::Label last_kind;
  uint8_t last_class = classOf(Spot{});
  // The memo of call texts is far larger than the cache: its slot for a spot
  // a few places ahead is fetched while this one is worked on.
  constexpr size_t kAhead = 8;

  for (size_t i = from; i < to; ++i) {
    if (i + kAhead < to) dx_memo.Prefetch(spots_[i + kAhead]->Dx.data());
    const Spot* s = spots_[i];
    tag_[i] = kNone;
    if (s->Kind != last_kind) {
      bool fresh;
      uint8_t& k = kinds.Slot(s->Kind.data(), fresh);
      if (fresh) k = classOf(*s);
      last_kind = s->Kind;
      last_class = k;
    }
    if (last_class == kNotIndexed) continue;
    bool fresh;
    if (last_class == kIsBeacon) {
      uint32_t& c = beacon_memo.Slot(s->Dx.data(), fresh);
      if (fresh) c = out.beacon_calls.Add(calls::Base(s->Dx));
      out.bc.push_back(s);
      out.bc_call.push_back(c);
      out.bc_band.push_back(bandOf(s->Band));
      continue;
    }
    DxMemo& dx = dx_memo.Slot(s->Dx.data(), fresh);
    if (fresh || dx.band != s->Band) {
      const uint32_t call = fresh ? out.calls.Add(calls::Base(s->Dx)) : out.groups[dx.group].call;
      const uint32_t group = out.group(call, bandOf(s->Band));
      dx = {s->Band, group};
    }
    Group& group = out.groups[dx.group];
    ++group.count;
    tag_[i] = dx.group;
    const int64_t t = Nanos(s->T);
    if (out.n == 0) out.first_t = t;
    out.sorted = out.sorted && (out.n == 0 || t >= out.last_t);
    out.last_t = t;
    ++out.n;
    BandInfo& info = out.band_info[group.band];
    ++info.count;
    info.slots.Count(bucketOf(s->Khz));
  }
}

void IndexBuilder::merge(const Stretch& part, size_t from, size_t to) {
  std::vector<uint32_t> band_map(part.bands.size()), call_map(part.calls.size()),
      group_map(part.groups.size());
  for (size_t b = 0; b < part.bands.size(); ++b) {
    band_map[b] = all_.bands.Add(part.bands.Name(static_cast<uint32_t>(b)));
    if (band_map[b] == all_.band_info.size()) all_.band_info.emplace_back();
    all_.band_info[band_map[b]].count += part.band_info[b].count;
    all_.band_info[band_map[b]].slots.Merge(part.band_info[b].slots);
  }
  for (uint32_t c = 0; c < part.calls.size(); ++c) call_map[c] = all_.calls.Add(part.calls.Name(c));
  all_.group_of.Reserve(all_.groups.size() + part.groups.size());
  bool same_ids = true;
  for (size_t g = 0; g < part.groups.size(); ++g) {
    const Group& pg = part.groups[g];
    const uint32_t id = all_.group(call_map[pg.call], band_map[pg.band]);
    all_.groups[id].count += pg.count;
    group_map[g] = id;
    same_ids = same_ids && id == g;
  }
  if (!same_ids) {
    auto retag = [&](size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) {
        if (tag_[i] != kNone) tag_[i] = group_map[tag_[i]];
      }
    };
    const size_t mid = from + (to - from) / 2;
    Parallel([&] { retag(from, mid); }, [&] { retag(mid, to); });
  }
  for (size_t i = 0; i < part.bc.size(); ++i) {
    all_.bc.push_back(part.bc[i]);
    all_.bc_call.push_back(all_.beacon_calls.Add(part.beacon_calls.Name(part.bc_call[i])));
    all_.bc_band.push_back(band_map[part.bc_band[i]]);
  }
  if (part.n > 0) {
    all_.sorted = all_.sorted && part.sorted && (all_.n == 0 || all_.last_t <= part.first_t);
    if (all_.n == 0) all_.first_t = part.first_t;
    all_.last_t = part.last_t;
    all_.n += part.n;
  }
}

void IndexBuilder::gather() {
  tag_ = HugeArray<uint32_t>(spots_.size());
  // Two halves, each with ids of its own; the first's become the index's and
  // the second's are joined to them, so that ids still follow the order in
  // which names are first met.
  const size_t mid = spots_.size() / 2;
  Stretch second;
  Parallel([&] { gatherStretch(0, mid, all_); },
           [&] { gatherStretch(mid, spots_.size(), second); });
  merge(second, mid, spots_.size());
  all_.group_of = {};
  ix_.bands_ = std::move(all_.bands);
  ix_.calls_ = std::move(all_.calls);
  ix_.bc_calls_ = std::move(all_.beacon_calls);
}

void IndexBuilder::callTables() {
  // Each call's groups by band, laid out call after call: the groups in call
  // order (a counting sort), then each call's few groups by band.
  const size_t n_calls = ix_.calls_.size();
  const std::vector<Group>& groups = all_.groups;
  std::vector<uint32_t> call_of(groups.size()), order, first;
  for (size_t g = 0; g < groups.size(); ++g) call_of[g] = groups[g].call;
  countingSort(call_of, n_calls, order, first);
  for (size_t c = 0; c < n_calls; ++c) {
    std::sort(order.begin() + first[c], order.begin() + first[c + 1],
              [&](uint32_t a, uint32_t b) { return groups[a].band < groups[b].band; });
  }
  ix_.call_start_.assign(n_calls + 1, 0);
  ix_.cb_key_start_ = std::move(first);
  ix_.cb_keys_.reserve(groups.size());
  // What the scatter below needs of a spot's group and call, each in one
  // place: its call and its next free place; the call's start and next free
  // place in ByCall.
  struct GroupCursor {
    uint32_t call, next;
  };
  struct CallCursor {
    uint32_t start, next;
  };
  std::vector<GroupCursor> group_at(groups.size());
  std::vector<CallCursor> call_at(n_calls);
  uint32_t at = 0;
  for (uint32_t c = 0; c < n_calls; ++c) {
    ix_.call_start_[c] = at;
    call_at[c] = {at, at};
    for (uint32_t k = ix_.cb_key_start_[c]; k < ix_.cb_key_start_[c + 1]; ++k) {
      const Group& g = groups[order[k]];
      ix_.cb_keys_.push_back({g.band, {at, g.count}});
      group_at[order[k]] = {c, at};
      at += g.count;
    }
  }
  ix_.call_start_[n_calls] = at;

  // In input order: ByCall keeps it, and each group gets its entries in it.
  // The cursors lie scattered over tables larger than the cache: a group's
  // is fetched some spots ahead, and its call's a few spots after that.
  const size_t n = all_.n;
  ix_.by_call_ = HugeArray<const Spot*>(n);
  ix_.cb_ts_ = HugeArray<int64_t>(n);
  ix_.cb_pos_ = HugeArray<uint32_t>(n);
  constexpr size_t kAhead = 16;
  for (size_t j = 0; j < spots_.size(); ++j) {
    if (j + kAhead < spots_.size() && tag_[j + kAhead] != kNone)
      __builtin_prefetch(&group_at[tag_[j + kAhead]]);
    if (j + kAhead / 2 < spots_.size() && tag_[j + kAhead / 2] != kNone) {
      __builtin_prefetch(&call_at[group_at[tag_[j + kAhead / 2]].call]);
    }
    const uint32_t g = tag_[j];
    if (g == kNone) continue;
    const Spot* s = spots_[j];
    GroupCursor& gc = group_at[g];
    CallCursor& cc = call_at[gc.call];
    const uint32_t p = cc.next++;
    ix_.by_call_[p] = s;
    const uint32_t d = gc.next++;
    ix_.cb_ts_[d] = Nanos(s->T);
    ix_.cb_pos_[d] = p - cc.start;
  }
  if (all_.sorted) return;
  // Spots out of time order: each group sorted by time, then by pos.
  std::vector<std::pair<int64_t, uint32_t>> entries;
  for (const Index::Layout::Keyed& key : ix_.cb_keys_) {
    const size_t from = key.r.start, to = from + key.r.len;
    if (std::is_sorted(ix_.cb_ts_.begin() + from, ix_.cb_ts_.begin() + to)) continue;
    entries.clear();
    for (size_t k = from; k < to; ++k) entries.emplace_back(ix_.cb_ts_[k], ix_.cb_pos_[k]);
    std::sort(entries.begin(), entries.end());
    for (size_t k = from; k < to; ++k) std::tie(ix_.cb_ts_[k], ix_.cb_pos_[k]) = entries[k - from];
  }
}

void IndexBuilder::bandTables() {
  const size_t n_bands = all_.band_info.size();
  ix_.band_start_.assign(n_bands + 1, 0);
  for (size_t k = 0; k < n_bands; ++k)
    ix_.band_start_[k + 1] = ix_.band_start_[k] + all_.band_info[k].count;

  // The "CQ" spots in time order (stable), as (time, place in the input).
  std::vector<std::pair<int64_t, uint32_t>> by_time;
  if (!all_.sorted) {
    by_time.reserve(all_.n);
    for (uint32_t j = 0; j < spots_.size(); ++j) {
      if (tag_[j] != kNone) by_time.emplace_back(Nanos(spots_[j]->T), j);
    }
    std::sort(by_time.begin(), by_time.end());
  }
  auto each = [&](auto visit) {
    if (all_.sorted) {
      for (uint32_t j = 0; j < spots_.size(); ++j) {
        if (tag_[j] != kNone) visit(j);
      }
    } else {
      for (const auto& [t, j] : by_time) visit(j);
    }
  };

  // The buckets' counts, gathered already, turned into places.
  ix_.bk_key_start_.assign(n_bands + 1, 0);
  for (size_t k = 0; k < n_bands; ++k) {
    ix_.bk_key_start_[k] = static_cast<uint32_t>(ix_.bk_keys_.size());
    all_.band_info[k].slots.Place(ix_.band_start_[k], [&](int64_t b, uint32_t at, uint32_t count) {
      ix_.bk_keys_.push_back({b, {at, count}});
    });
  }
  ix_.bk_key_start_[n_bands] = static_cast<uint32_t>(ix_.bk_keys_.size());

  // In time order, each band's list and its buckets fill up in it. The
  // groups' bands are copied close together: each spot looks its up.
  std::vector<uint32_t> band_next(ix_.band_start_.begin(), ix_.band_start_.end() - 1);
  std::vector<uint32_t> band_of(all_.groups.size());
  for (size_t g = 0; g < band_of.size(); ++g) band_of[g] = all_.groups[g].band;
  ix_.by_band_ = HugeArray<const Spot*>(all_.n);
  ix_.bk_ts_ = HugeArray<int64_t>(all_.n);
  ix_.bk_pos_ = HugeArray<uint32_t>(all_.n);
  each([&](uint32_t j) {
    const Spot* s = spots_[j];
    const uint32_t k = band_of[tag_[j]];
    const uint32_t p = band_next[k]++;
    ix_.by_band_[p] = s;
    const uint32_t d = all_.band_info[k].slots.At(bucketOf(s->Khz))++;
    ix_.bk_ts_[d] = Nanos(s->T);
    ix_.bk_pos_[d] = p - ix_.band_start_[k];
  });
}

void IndexBuilder::beaconTables() {
  // Per (call, band) in input order, plus a time-sorted view.
  std::vector<uint32_t> bc_key(all_.bc.size());
  std::unordered_map<uint64_t, uint32_t> bc_slot;
  std::vector<uint64_t> bc_names;
  for (size_t i = 0; i < all_.bc.size(); ++i) {
    uint64_t key = beaconKey(all_.bc_call[i], all_.bc_band[i]);
    auto [it, fresh] = bc_slot.try_emplace(key, static_cast<uint32_t>(bc_names.size()));
    if (fresh) bc_names.push_back(key);
    bc_key[i] = it->second;
  }
  std::vector<uint32_t> order, bc_start;
  countingSort(bc_key, bc_names.size(), order, bc_start);
  ix_.bc_list_.resize(all_.bc.size());
  ix_.bc_ts_.resize(all_.bc.size());
  ix_.bc_pos_.resize(all_.bc.size());
  for (size_t i = 0; i < order.size(); ++i) ix_.bc_list_[i] = all_.bc[order[i]];
  for (size_t g = 0; g < bc_names.size(); ++g) {
    uint32_t from = bc_start[g], to = bc_start[g + 1];
    ix_.bc_groups_.emplace(bc_names[g], Index::Layout::Range{from, to - from});
    std::vector<uint32_t> pos(to - from);
    for (uint32_t i = 0; i < pos.size(); ++i) pos[i] = i;
    sortByTime(pos.begin(), pos.end(), [&](uint32_t p) { return ix_.bc_list_[from + p]->T; });
    for (uint32_t i = 0; i < pos.size(); ++i) {
      ix_.bc_pos_[from + i] = pos[i];
      ix_.bc_ts_[from + i] = Nanos(ix_.bc_list_[from + pos[i]]->T);
    }
  }
}

Index Build(const spots::SpotList& spots) {
  Index ix;
  ix.layout_->stores_ = spots.Stores;
  {
    IndexBuilder builder(*ix.layout_, spots);
    builder.gather();
    Parallel(
        [&] {
          builder.callTables();
          builder.beaconTables();
        },
        [&] { builder.bandTables(); });
  }  // the builder's lists are freed before the index is handed over
  return ix;
}

int Index::BandId(std::string_view name) const { return layout_->bands_.Find(name); }

int Index::CallId(std::string_view base) const { return layout_->calls_.Find(base); }

std::span<const Spot* const> Index::ByCall(std::string_view base) const {
  return ByCall(CallId(base));
}

std::span<const Spot* const> Index::ByCall(int c) const {
  const Layout& l = *layout_;
  if (c < 0) return {};
  return std::span<const Spot* const>(l.by_call_)
      .subspan(l.call_start_[c], l.call_start_[c + 1] - l.call_start_[c]);
}

Timed Index::CallBand(std::string_view base, std::string_view band_name) const {
  return CallBand(CallId(base), BandId(band_name));
}

Timed Index::CallBand(int c, int k) const {
  const Layout& l = *layout_;
  if (c < 0 || k < 0) return {};
  for (uint32_t i = l.cb_key_start_[c]; i < l.cb_key_start_[c + 1]; ++i) {
    if (l.cb_keys_[i].key != static_cast<uint32_t>(k)) continue;
    Layout::Range r = l.cb_keys_[i].r;
    return {std::span<const int64_t>(l.cb_ts_).subspan(r.start, r.len),
            std::span<const uint32_t>(l.cb_pos_).subspan(r.start, r.len), ByCall(c)};
  }
  return {};
}

Timed Index::Bucket(std::string_view band_name, int64_t b) const {
  return Bucket(BandId(band_name), b);
}

Timed Index::Bucket(int k, int64_t b) const {
  const Layout& l = *layout_;
  if (k < 0) return {};
  auto first = l.bk_keys_.begin() + l.bk_key_start_[k],
       last = l.bk_keys_.begin() + l.bk_key_start_[k + 1];
  auto it = std::lower_bound(first, last, b,
                             [](const Layout::BucketKey& key, int64_t v) { return key.b < v; });
  if (it == last || it->b != b) return {};
  std::span<const Spot* const> band_list =
      std::span<const Spot* const>(l.by_band_)
          .subspan(l.band_start_[k], l.band_start_[k + 1] - l.band_start_[k]);
  return {std::span<const int64_t>(l.bk_ts_).subspan(it->r.start, it->r.len),
          std::span<const uint32_t>(l.bk_pos_).subspan(it->r.start, it->r.len), band_list};
}

Timed Index::BeaconGroup(std::string_view base, std::string_view band_name) const {
  const Layout& l = *layout_;
  const int c = l.bc_calls_.Find(base);
  const int k = BandId(band_name);
  if (c < 0 || k < 0) return {};
  auto g = l.bc_groups_.find(beaconKey(static_cast<uint32_t>(c), static_cast<uint32_t>(k)));
  if (g == l.bc_groups_.end()) return {};
  Layout::Range r = g->second;
  return {std::span<const int64_t>(l.bc_ts_).subspan(r.start, r.len),
          std::span<const uint32_t>(l.bc_pos_).subspan(r.start, r.len),
          std::span<const Spot* const>(l.bc_list_).subspan(r.start, r.len)};
}

size_t Index::Bytes() const {
  const Layout& l = *layout_;
  auto vec = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  size_t n = vec(l.call_start_) + l.by_call_.Bytes() + vec(l.cb_key_start_) + vec(l.cb_keys_) +
             l.cb_ts_.Bytes() + l.cb_pos_.Bytes() + vec(l.band_start_) + l.by_band_.Bytes() +
             vec(l.bk_key_start_) + vec(l.bk_keys_) + l.bk_ts_.Bytes() + l.bk_pos_.Bytes() +
             vec(l.bc_list_) + vec(l.bc_ts_) + vec(l.bc_pos_);
  // Hash tables: a node with its key per entry, plus the bucket array.
  n += l.calls_.Bytes();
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
  std::sort(scratch.begin(), scratch.end(),
            [](const Entry& a, const Entry& b) { return a.pos < b.pos; });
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
    if (roundTo(std::fabs(spots[i]->Khz - khz), 1000) <= kZeroBeatKhz)
      by_call[bases[i]].all.insert(spots[i]->Spotter);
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
  std::stable_sort(out.begin(), out.end(),
                   [](const Spot* a, const Spot* b) { return a->T < b->T; });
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
