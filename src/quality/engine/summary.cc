/*
 * Adds up the scored parts of one node into a Summary and writes that as one JSON object. Add puts
 * plain counts straight into s_, packs rows into bytes and reduces each distinct band and call to
 * one byte of flags. Done then unpacks the rows and derives what depends on the whole run: shares,
 * medians and distinct-call counts. With lists_ set the measurements are kept and end up in
 * Fields; without it the delays survive only as a count per value, from which the same lag figures
 * are worked out.
 */
#include "quality/engine/summary.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "pyfmt/pyfmt.h"
#include "quality/engine/json_text.h"
#include "quality/rules.h"
#include "stats/stats.h"

namespace kdv::quality {
namespace {

// Which of a part's call sets held a (band, call).
constexpr uint8_t kAll = 1, kBust = 2, kHeard = 4, kUnproven = 8;

// A percentage; an empty total gives 0 instead of dividing by zero, so 3 of 12 is 25 and 0 of 0 is
// 0.
double share(int64_t n, int64_t total) {
  return total == 0 ? 0 : static_cast<double>(n) * 100 / static_cast<double>(total);
}

template <typename T>
std::string list(const std::vector<T>& items) {
  JSONList l;
  for (const T& item : items) l.Raw(item.JSON());
  return l.Done();
}

std::string optional(const std::optional<double>& x) { return x ? floatJSON(*x) : "null"; }

// The value at position `k` of the counted values in ascending order.
double nth(const std::map<double, int64_t>& counts, int64_t k) {
  // `k` counts from 0 and is used up value by value: with {1.0: 2, 5.0: 3} and k = 3, the first
  // value takes 2 and leaves 1, and 1 < 3 returns 5.0.
  for (const auto& [v, n] : counts) {
    if (k < n) return v;
    k -= n;
  }
  // Reached only when `k` is not below the total count. The map must not be empty here, which
  // medianOf ensures by returning early when `n` is 0.
  return counts.rbegin()->first;
}

// Rows as Summing keeps them: their texts and numbers one after another, each
// text behind its length, about a third of a Row's size.
template <typename T>
void packRaw(std::deque<char>& out, const T& v) {
  // Copies the object's own bytes, so T must be trivially copyable, and the result is only fit for
  // reading back as the same type in the same program.
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  out.insert(out.end(), bytes, bytes + sizeof v);
}

void packText(std::deque<char>& out, std::string_view text) {
  packRaw(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Nothing in the bytes marks where a field starts, so the order and types here must match
// rowReader::Next exactly; a new Row field has to be added to both.
void packRow(std::deque<char>& out, const Row& r) {
  for (const std::string* text : {&r.T, &r.Band, &r.Call, &r.Real, &r.Why, &r.Busy}) {
    packText(out, *text);
  }
  packRaw(out, r.Class);
  packRaw(out, r.Gate);
  packRaw(out, r.Khz);
  packRaw(out, r.Skimmers);
  packRaw(out, r.RealSkimmers);
  packRaw(out, r.Junk);
}

// Reads forward with no check for the end, so the caller must ask for no more rows than were
// packed. It holds an iterator into the deque, which must not change while rows are being read.
class rowReader {
 public:
  explicit rowReader(const std::deque<char>& in) : at_(in.begin()) {}
  Row Next() {
    Row r;
    for (std::string* text : {&r.T, &r.Band, &r.Call, &r.Real, &r.Why, &r.Busy}) {
      const auto n = raw<uint32_t>();
      text->assign(at_, at_ + n);
      at_ += n;
    }
    r.Class = raw<SpotClass>();
    r.Gate = raw<Gate>();
    r.Khz = raw<double>();
    r.Skimmers = raw<int64_t>();
    r.RealSkimmers = raw<int64_t>();
    r.Junk = raw<bool>();
    return r;
  }

 private:
  template <typename T>
  T raw() {
    // A value may straddle two blocks of the deque and lie at any alignment, so its bytes are
    // gathered first and then copied into a T.
    char bytes[sizeof(T)];
    std::copy(at_, at_ + sizeof(T), bytes);
    at_ += sizeof(T);
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  std::deque<char>::const_iterator at_;
};

// The median of `n` counted values, as stats::Median gives it for the list.
std::optional<double> medianOf(const std::map<double, int64_t>& counts, int64_t n) {
  // `n` must be the sum of the counts. For {2.0: 2, 4.0: 2} it is 4, so positions 1 and 2 are
  // read, giving 2.0 and 4.0 and a median of 3.0.
  if (n == 0) return std::nullopt;
  if (n % 2 == 1) return nth(counts, n / 2);
  return (nth(counts, n / 2 - 1) + nth(counts, n / 2)) / 2;
}

}  // namespace

Skew skew(std::span<const double> values) {
  stats::MeanWithCI m = stats::MeanCI(values);
  Skew out;
  out.N = static_cast<int64_t>(m.N);
  if (m.N > 0) out.Mean = m.Mean;
  if (m.N > 1) out.CI = m.CI;
  return out;
}

Summary Summarize(std::string_view spotter, std::span<const Part> parts) {
  Summing sum(spotter);
  for (const Part& p : parts) sum.Add(p);
  return std::move(sum).Done();
}

// Rows and images stay in the order the parts are added, as nothing sorts them later; beacons are
// sorted by time in Done.
void Summing::Add(const Part& p) {
  for (const Row& r : p.Rows) packRow(rows_, r);
  rowCount_ += p.Rows.size();
  for (const std::string& key : p.Classes.Keys) s_.SpotClasses.Add(key, p.Classes.Get(key));
  const Fields& f = p.Fields;
  if (lists_) {
    dkhz_.insert(dkhz_.end(), f.DKhz.begin(), f.DKhz.end());
    ppm_.insert(ppm_.end(), f.PPM.begin(), f.PPM.end());
    dwpm_.insert(dwpm_.end(), f.DWPM.begin(), f.DWPM.end());
    dt_.insert(dt_.end(), f.DT.begin(), f.DT.end());
    lag_.insert(lag_.end(), f.Lag.begin(), f.Lag.end());
    ddb_.insert(ddb_.end(), f.DDB.begin(), f.DDB.end());
    // Entry i here belongs to entry i of bandPPM_, which is filled below from the same list; Done
    // pairs the two by index.
    for (const BandPPM& b : f.PPMBand) bandPPMBand_.push_back(bands_.Add(b.Band));
    for (const HourSpots& h : p.Hours) {
      // try_emplace leaves an existing hour alone, so two parts with 10 and 5 spots in one hour
      // add up to 15.
      HourSpots& sum = hours_.try_emplace(h.Hour, HourSpots{h.Hour}).first->second;
      sum.Spots += h.Spots;
      sum.Confirmed += h.Confirmed;
    }
  } else {
    for (double v : f.Lag) ++lagCounts_[v];
    lagN_ += static_cast<int64_t>(f.Lag.size());
  }
  for (const BandPPM& b : f.PPMBand) bandPPM_.push_back(b.PPM);
  const auto mark = [&](const BandCalls& set, uint8_t flag) {
    for (const BandCall& c : set) {
      // The zero byte separates band from call, and Done cuts the band off at the first one.
      key_.assign(c.Band).push_back('\0');
      key_.append(c.Call);
      const uint32_t id = calls_.Add(key_);
      // Relies on new names getting consecutive ids from 0: an id equal to the table's size is a
      // name not met before.
      if (id == callFlags_.size()) callFlags_.push_back(0);
      callFlags_[id] |= flag;
    }
  };
  mark(p.CallSet, kAll);
  mark(p.BustCalls, kBust);
  mark(p.HeardCalls, kHeard);
  mark(p.UnprovenCalls, kUnproven);
  s_.Spots += p.Spots;
  s_.Images.insert(s_.Images.end(), p.Own.Images.begin(), p.Own.Images.end());
  s_.DupN += p.Own.DupN;
  s_.SNRN += p.Own.SNRN;
  s_.SNRZero += p.Own.SNRZero;
  s_.SNRHigh += p.Own.SNRHigh;
  s_.OwnCall += p.Own.OwnCall;
  s_.Beacons.insert(s_.Beacons.end(), p.Beacons.begin(), p.Beacons.end());
}

Summary Summing::Done() && {
  Summary s = std::move(s_);
  s.Rows.reserve(rowCount_);
  rowReader rows(rows_);
  for (size_t i = 0; i < rowCount_; ++i) s.Rows.push_back(rows.Next());
  // The reader's iterator points into rows_, so this must wait until the last row is out.
  rows_ = {};
  for (auto& [hour, h] : hours_) s.Hours.push_back(h);
  // A call heard on one day is neither junk nor unproven for the run; the
  // calls judged are those heard, busted or unproven, each counted once.
  std::set<std::string> bands;
  int64_t unprovenOnly = 0;
  for (uint32_t id = 0; id < callFlags_.size(); ++id) {
    const uint8_t flags = callFlags_[id];
    if (flags & kAll) {
      const std::string_view key = calls_.Name(id);
      bands.emplace(key.substr(0, key.find('\0')));
    }
    // Heard wins over the other flags. Flags 1|2|4 count only as confirmed; 1|2|8 count as junk
    // and as unproven, yet once in Calls, because unprovenOnly skips busted calls.
    if (flags & kHeard) {
      ++s.CallsConfirmed;
      continue;
    }
    if (flags & kBust) ++s.JunkCalls;
    if (flags & kUnproven) {
      ++s.UnprovenCalls;
      if (!(flags & kBust)) ++unprovenOnly;
    }
  }
  calls_ = {};
  callFlags_ = {};
  s.Calls = s.CallsConfirmed + s.JunkCalls + unprovenOnly;
  s.CallsUnique = s.Calls - s.CallsConfirmed;
  s.Bands.assign(bands.begin(), bands.end());

  const int64_t not_checked = s.SpotClasses.Get(Name(SpotClass::kNotChecked));
  // Unchecked spots are left out of the base of the shares: of 10 spots with 6 confirmed, 1 bust,
  // 1 unproven and 2 not checked, SpotN is 8 and SpotsHeardPct is 75.
  s.SpotN = s.SpotClasses.Total() - not_checked;
  s.SpotsHeard = s.SpotClasses.Get(Name(SpotClass::kConfirmed));
  s.SpotsNotHeard = s.SpotN - s.SpotsHeard;
  s.SpotsUnchecked = not_checked;
  s.SpotJunk = s.SpotClasses.Get(Name(SpotClass::kBust));
  s.SpotUnproven = s.SpotClasses.Get(Name(SpotClass::kUnproven));
  s.SpotsHeardPct = share(s.SpotsHeard, s.SpotN);
  s.SpotJunkPct = share(s.SpotJunk, s.SpotN);
  s.SpotUnprovenPct = share(s.SpotUnproven, s.SpotN);

  const std::vector<double> bandPPM(bandPPM_.begin(), bandPPM_.end());
  Skew k = skew(bandPPM);
  // The figure stored here is the mean that skew returns; it is absent when there are no values.
  s.PPMMedian = k.Mean;
  s.PPMCI = k.CI;
  s.PPMN = k.N;

  if (lists_) {
    s.LagN = static_cast<int64_t>(lag_.size());
    // The median is taken on a copy, because lag_ must still go into Fields in the order added.
    std::vector<double> lag(lag_.begin(), lag_.end());
    s.LagMedian = stats::MedianInPlace(lag);
    s.LagLatePct = share(
        std::count_if(lag_.begin(), lag_.end(), [](double v) { return v > kLateSeconds; }), s.LagN);
  } else {
    s.LagN = lagN_;
    s.LagMedian = medianOf(lagCounts_, lagN_);
    int64_t late = 0;
    // upper_bound starts at the first value strictly above the limit, matching the `>` test of the
    // branch with lists.
    for (auto it = lagCounts_.upper_bound(kLateSeconds); it != lagCounts_.end(); ++it)
      late += it->second;
    s.LagLatePct = share(late, s.LagN);
  }

  // Stable, so beacons of equal time keep the order in which they were added.
  std::stable_sort(s.Beacons.begin(), s.Beacons.end(),
                   [](const Beacon& a, const Beacon& b) { return a.T < b.T; });
  if (lists_) {
    quality::Fields f;
    f.DKhz.assign(dkhz_.begin(), dkhz_.end());
    f.PPM.assign(ppm_.begin(), ppm_.end());
    f.PPMBand.reserve(bandPPM.size());
    for (size_t i = 0; i < bandPPM.size(); ++i)
      f.PPMBand.push_back({std::string(bands_.Name(bandPPMBand_[i])), bandPPM[i]});
    f.DWPM.assign(dwpm_.begin(), dwpm_.end());
    f.DT.assign(dt_.begin(), dt_.end());
    f.Lag.assign(lag_.begin(), lag_.end());
    f.DDB.assign(ddb_.begin(), ddb_.end());
    s.Fields = std::move(f);
  }
  return s;
}

std::string Summary::JSON() const {
  JSONList bands;
  for (const std::string& b : Bands) bands.Raw(pyfmt::Quote(b));
  JSONObject o;
  o.Str("spotter", Spotter).Int("spots", Spots).Int("spot_n", SpotN).Int("calls", Calls);
  o.Raw("bands", bands.Done()).Raw("spot_classes", SpotClasses.JSON());
  o.Int("spots_heard", SpotsHeard).Float("spots_heard_pct", SpotsHeardPct);
  o.Int("spots_not_heard", SpotsNotHeard).Int("spots_unchecked", SpotsUnchecked);
  o.Int("calls_confirmed", CallsConfirmed).Int("calls_unique", CallsUnique);
  o.Int("spot_junk", SpotJunk).Int("junk_calls", JunkCalls).Float("spot_junk_pct", SpotJunkPct);
  o.Int("spot_unproven", SpotUnproven).Int("unproven_calls", UnprovenCalls);
  o.Float("spot_unproven_pct", SpotUnprovenPct);
  o.Raw("ppm_median", optional(PPMMedian)).Raw("ppm_ci", optional(PPMCI)).Int("ppm_n", PPMN);
  o.Raw("lag_median", optional(LagMedian)).Int("lag_n", LagN).Float("lag_late_pct", LagLatePct);
  o.Raw("images", list(Images));
  o.Int("dup_n", DupN).Int("snr_n", SNRN).Int("snr_zero", SNRZero).Int("snr_high", SNRHigh);
  o.Int("own_call", OwnCall);
  if (!Beacons.empty()) o.Raw("beacons", list(Beacons));
  if (!Rows.empty()) o.Raw("rows", list(Rows));
  // Tests whether Fields is present, not whether it holds anything, so empty lists still give a
  // "fields" key.
  if (Fields) o.Raw("fields", Fields->JSON());
  if (!Hours.empty()) o.Raw("hours", list(Hours));
  // Km is optional, so a distance of 0 is still written, whereas Days uses 0 to mean absent.
  if (Km) o.Int("km", *Km);
  if (Days != 0) o.Int("days", Days);
  if (Reference) o.Bool("reference", true);
  if (FromLog) o.Bool("from_log", true);
  if (!RefOnly.empty()) o.Raw("ref_only", list(RefOnly));
  if (!RefNode.empty()) o.Str("reference_node", RefNode);
  if (Matched) o.Bool("matched", true);
  if (ExcludedExperimental) o.Bool("exclude_experimental", true);
  if (HeadToHead) o.Raw("head_to_head", HeadToHead->JSON());
  if (!NodeOnly.empty()) o.Raw("node_only", list(NodeOnly));
  if (!SkVer.empty()) o.Str("sk_ver", SkVer);
  if (!AgVer.empty()) o.Str("ag_ver", AgVer);
  if (!Peers.empty()) {
    JSONList peers;
    // A null peer is written as null and keeps its place in the list. Peers are written by this
    // same method, so a Summary must not contain itself.
    for (const auto& p : Peers) peers.Raw(p ? p->JSON() : "null");
    o.Raw("peers", peers.Done());
  }
  return o.Done();
}

}  // namespace kdv::quality
