/*
 * Folds the scored parts of a run into one Summary and renders it as JSON. Summing::Add gathers
 * rows, counters and sets of calls part by part; Done consumes the accumulator and derives the
 * totals at the end, because a call's standing depends on the whole run and not on one part.
 * Summarize is both steps in a single call. Spot percentages are taken over the checked spots
 * only.
 */
#include "quality/summary.h"

#include <algorithm>
#include <set>

#include "pyfmt/pyfmt.h"
#include "quality/json_text.h"
#include "stats/stats.h"

namespace kdv::quality {
namespace {

constexpr double kLateSecs = 60;

// Percent, 0 to 100: 3 of 8 gives 37.5. An empty total gives 0, not a division by zero.
double share(int64_t n, int64_t total) { return total == 0 ? 0 : static_cast<double>(n) * 100 / total; }

template <typename T>
std::string list(const std::vector<T>& items) {
  JSONList l;
  for (const T& item : items) l.Raw(item.JSON());
  return l.Done();
}

// null keeps a figure that could not be computed apart from a measured 0.
std::string optional(const std::optional<double>& x) { return x ? floatJSON(*x) : "null"; }

}  // namespace

// The mean needs one value and its confidence interval two; below that the field stays unset and
// reaches the JSON as null.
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

void Summing::Add(const Part& p) {
  s_.Rows.insert(s_.Rows.end(), p.Rows.begin(), p.Rows.end());
  for (const std::string& key : p.Classes.Keys) s_.SpotClasses.Add(key, p.Classes.Get(key));
  // With lists the whole measurement record is merged. Without them just the delays and ppm values
  // are kept, as Done needs these for its median and skew either way.
  if (lists_) {
    fields_.add(p.Fields);
  } else {
    fields_.Lag.insert(fields_.Lag.end(), p.Fields.Lag.begin(), p.Fields.Lag.end());
    for (const BandPPM& b : p.Fields.PPMBand) ppm_.push_back(b.PPM);
  }
  // A BandCall present in several parts counts once, unlike the counters below, which add up.
  all_.insert(p.CallSet.begin(), p.CallSet.end());
  bust_.insert(p.BustCalls.begin(), p.BustCalls.end());
  heard_.insert(p.HeardCalls.begin(), p.HeardCalls.end());
  unproven_.insert(p.UnprovenCalls.begin(), p.UnprovenCalls.end());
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
  // A call heard on one day is not unproven for the run.
  std::erase_if(unproven_, [&](const BandCall& c) { return heard_.contains(c); });

  // Unchecked spots stay out of SpotN and so out of the spot percentages: 100 spots with 4
  // unchecked are judged as 96.
  const int64_t not_checked = s.SpotClasses.Get("not checked");
  s.SpotN = s.SpotClasses.Total() - not_checked;
  s.CallsConfirmed = static_cast<int64_t>(heard_.size());
  // A call both heard and busted counts as confirmed alone. With heard {A}, bust {A, B} and
  // unproven {B, C}: 1 confirmed, 1 junk, 2 unproven, but 3 calls, because B is not added twice.
  s.JunkCalls = std::count_if(bust_.begin(), bust_.end(), [&](const BandCall& c) { return !heard_.contains(c); });
  s.UnprovenCalls = static_cast<int64_t>(unproven_.size());
  // The calls judged are those heard, busted or unproven, each counted once
  // (unproven calls were never heard, by the cut above).
  s.Calls = s.CallsConfirmed + s.JunkCalls +
            std::count_if(unproven_.begin(), unproven_.end(), [&](const BandCall& c) { return !bust_.contains(c); });
  s.CallsUnique = s.Calls - s.CallsConfirmed;

  std::set<std::string> bands;
  for (const BandCall& c : all_) bands.insert(c.Band);
  s.Bands.assign(bands.begin(), bands.end());

  s.SpotsHeard = s.SpotClasses.Get("confirmed");
  s.SpotsNotHeard = s.SpotN - s.SpotsHeard;
  s.SpotsUnchecked = not_checked;
  s.SpotJunk = s.SpotClasses.Get("bust");
  s.SpotUnproven = s.SpotClasses.Get("unproven");
  s.SpotsHeardPct = share(s.SpotsHeard, s.SpotN);
  s.SpotJunkPct = share(s.SpotJunk, s.SpotN);
  s.SpotUnprovenPct = share(s.SpotUnproven, s.SpotN);

  // PPMBand is filled only with lists; otherwise Add has put the values in ppm_ already, so each
  // is counted once.
  for (const BandPPM& b : fields_.PPMBand) ppm_.push_back(b.PPM);
  Skew k = skew(ppm_);
  s.PPMMedian = k.Mean;
  s.PPMCI = k.CI;
  s.PPMN = k.N;

  s.LagN = static_cast<int64_t>(fields_.Lag.size());
  s.LagMedian = stats::Median(fields_.Lag);
  s.LagLatePct = share(std::count_if(fields_.Lag.begin(), fields_.Lag.end(), [](double v) { return v > kLateSecs; }),
                       s.LagN);

  // Parts need not arrive in time order; beacons with equal times keep the order they were added
  // in.
  std::stable_sort(s.Beacons.begin(), s.Beacons.end(), [](const Beacon& a, const Beacon& b) { return a.T < b.T; });
  // Moved last, as the delay and ppm figures above still read fields_.
  if (lists_) s.Fields = std::move(fields_);
  return s;
}

// The keys from km on, and beacons, rows and fields, are written only when set, so a reader must
// allow for their absence. Km is written even at 0, while Days is left out at 0.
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
  if (Fields) o.Raw("fields", Fields->JSON());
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
    for (const auto& p : Peers) peers.Raw(p ? p->JSON() : "null");
    o.Raw("peers", peers.Done());
  }
  return o.Done();
}

}  // namespace kdv::quality
