// The index of a test's spots: every "CQ" and beacon spot of the hours, grouped
// so that each window question is two binary searches over a plain list of
// times inside one small group. Built once on one thread, then read by any
// number of threads at once without locks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/time.h"
#include "spots/spot.h"

namespace kdv::quality {

using spots::Spot;

// One spot found by a window query, with its place in the list it is reported
// from (its base call's ByCall list, its band's time-ordered list, or its
// beacon group in input order); sorting by pos restores that list's order.
struct Entry {
  uint32_t pos = 0;
  const Spot* s = nullptr;
};

// One time-ordered group of the index: the spot times (nanoseconds since the
// epoch) for the binary search, and beside them the positions into `list`.
struct Timed {
  std::span<const int64_t> ts;
  std::span<const uint32_t> pos;
  std::span<const Spot* const> list;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

class Index {
 public:
  // Spotter ID -> locator of each skimmer as far as known. Filled by the
  // runner after Build, before any scoring starts; read-only afterwards.
  StringMap<std::string> Grids;

  // Every "CQ" spot of base call `base`, in input order; empty when none.
  std::span<const Spot* const> ByCall(std::string_view base) const;
  // The "CQ" spots of (base, band) in time order, equal times in ByCall order.
  Timed CallBand(std::string_view base, std::string_view band) const;
  // The "CQ" spots of the band's whole kHz `b`, in the band's time order.
  Timed Bucket(std::string_view band, int64_t b) const;
  // The beacon spots of (base, band) in time order, equal times in input order.
  Timed BeaconGroup(std::string_view base, std::string_view band) const;
  // Bytes the index holds beside the spots themselves (lists, tables, keys).
  size_t Bytes() const;

  // The dense id of a base call of the "CQ" spots, or of a band, -1 when the
  // index has none. The scorer looks each text up once and then asks by id.
  int CallId(std::string_view base) const;
  int BandId(std::string_view band) const;
  std::span<const Spot* const> ByCall(int call) const;
  Timed CallBand(int call, int band) const;
  Timed Bucket(int band, int64_t b) const;

  Index();
  Index(Index&&) noexcept;
  Index& operator=(Index&&) noexcept;
  ~Index();

 private:
  friend Index Build(const spots::SpotList& spots);
  friend class IndexBuilder;
  struct Layout;  // the lists and tables, laid out in index.cc

  std::unique_ptr<Layout> layout_;  // never null
};

// Builds the index of `spots` (any order). The index keeps their stores alive.
Index Build(const spots::SpotList& spots);

// The spot time as a signed count of nanoseconds since 1970-01-01 UTC.
inline int64_t Nanos(Time t) { return t.time_since_epoch().count(); }

// The entries of `g` whose time lies in [t - secs, t + secs] and whose
// frequency lies within `tol` kHz of `khz` (both ends included), in time order.
std::vector<Entry> pick(const Timed& g, Time t, double khz, double tol, int secs);

// Calls visit(pos, spot) for each entry that pick would return, in its order,
// without making a list: the scorer's hot path.
template <typename Visit>
void eachIn(const Timed& g, Time t, double khz, double tol, int secs, Visit visit) {
  const int64_t span = int64_t{secs} * 1'000'000'000;
  const int64_t at = Nanos(t);
  const size_t lo =
      static_cast<size_t>(std::lower_bound(g.ts.begin(), g.ts.end(), at - span) - g.ts.begin());
  const size_t hi = static_cast<size_t>(
      std::upper_bound(g.ts.begin() + static_cast<std::ptrdiff_t>(lo), g.ts.end(), at + span) -
      g.ts.begin());
  // The spots of a group lie scattered over the day's store: each is a cache
  // miss, so the ones a few entries ahead are fetched while this one is read.
  constexpr size_t kAhead = 8;
  auto fetch = [&](size_t i) { __builtin_prefetch(g.list[g.pos[i]]); };  // a spot is one cache line
  for (size_t i = lo; i < hi && i < lo + kAhead; ++i) fetch(i);
  for (size_t i = lo; i < hi; ++i) {
    if (i + kAhead < hi) fetch(i + kAhead);
    const uint32_t pos = g.pos[i];
    const Spot* s = g.list[pos];
    if (std::fabs(s->Khz - khz) <= tol) visit(pos, s);
  }
}
// The entries' spots sorted by pos (stable).
std::vector<const Spot*> byPos(std::vector<Entry> entries);

// The "CQ" spots of base call `base` on `band` in the window, in ByCall order.
std::vector<const Spot*> Heard(const Index& index, std::string_view base, std::string_view band,
                               Time t, int secs, double khz, double tol);
// Every "CQ" spot on `band` in the window, whatever its call, in time order.
std::vector<const Spot*> Window(const Index& index, std::string_view band, Time t, int secs,
                                double khz, double tol);
// The same for the band with id `band`, into `out`, sorting in `scratch`: the
// scorer's buffers, reused from spot to spot.
void Window(const Index& index, int band, Time t, int secs, double khz, double tol,
            std::vector<Entry>& scratch, std::vector<const Spot*>& out);

struct Busiest {
  std::string Call;
  int Skimmers = 0;
  double Distance = 0;  // kHz, unrounded
  bool Found = false;
};

// The number of distinct skimmers within 1000 km of `node` that spotted base
// call `call` among `spots`. The node's locator (Grids) must be valid.
int heardNear(const Index& index, std::span<const Spot* const> spots, std::string_view call,
              std::string_view node);

struct ZeroBeat {
  std::string Call;  // empty when nothing was found
  int Near = 0;  // skimmers within 1000 km of the node that spotted it
  int All = 0;  // skimmers at any distance that spotted it within 0.15 kHz
};
// The other call spotted within 0.15 kHz of `khz` that the most skimmers near
// the node heard; ties go to the first in text order, a count of 0 never wins.
ZeroBeat zeroBeatHeard(const Index& index, std::span<const Spot* const> spots,
                       std::string_view base, std::string_view node, double khz);

// Whether a skimmer's locator (Grids) lies within 1000 km of the node's,
// memoised per spotter; false when either is unknown or not a valid locator.
class NearNode {
 public:
  NearNode(const Index& index, std::string_view node);
  bool operator()(std::string_view spotter);

 private:
  const Index& index_;
  std::string node_grid_;
  std::unordered_map<std::string_view, bool> memo_;
};

// heardNear, zeroBeatHeard and busiest with the spots' base calls given
// (bases[i] of spots[i]) and the near test kept by the caller: the scorer
// works each out once, not once per question.
int heardNear(std::span<const Spot* const> spots, std::span<const std::string_view> bases,
              std::string_view call, NearNode& near);
ZeroBeat zeroBeatHeard(std::span<const Spot* const> spots, std::span<const std::string_view> bases,
                       std::string_view base, NearNode& near, double khz);
Busiest busiest(std::span<const Spot* const> spots, std::span<const std::string_view> bases,
                std::string_view base, double khz);

// A copy of `spots` sorted by time (stable).
std::vector<const Spot*> byTime(std::span<const Spot* const> spots);

// Whether a spot by `spotter` can confirm a spot of the node under test: never
// one of the station's own skimmers (same base call), except the named
// reference node, which confirms every node but itself.
bool Confirms(std::string_view spotter, std::string_view node, std::string_view ref);

// "1 skimmer", "0 skimmers", "3 skimmers".
std::string skimmers(int64_t n);

// The other call spotted nearest in frequency to `khz` (at 0.1 kHz), more
// skimmers breaking ties, then text order.
Busiest busiest(std::span<const Spot* const> spots, std::string_view base, double khz);

}  // namespace kdv::quality
