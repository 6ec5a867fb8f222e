// Small test days for the scoring engine: spots made from a compact table
// (spotter, kHz, call, clock time, kind, SNR, speed), all on 2026-10-19 UTC.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"
#include "spots/spot.h"

namespace kdv::quality::testing {

struct SpotRow {
  std::string_view Spotter;
  double Khz;
  std::string_view Dx;
  std::string_view Clock;  // "HH:MM:SS" on the test day
  std::string_view Kind = "CQ";
  std::optional<int> DB = std::nullopt;
  std::optional<int> WPM = std::nullopt;
};

// The band of a frequency, as the network names it.
inline std::string_view BandOf(double khz) {
  if (khz >= 1800 && khz <= 2000) return "160m";
  if (khz >= 3500 && khz <= 4000) return "80m";
  if (khz >= 7000 && khz <= 7300) return "40m";
  if (khz >= 10100 && khz <= 10150) return "30m";
  if (khz >= 14000 && khz <= 14350) return "20m";
  if (khz >= 18068 && khz <= 18168) return "17m";
  if (khz >= 21000 && khz <= 21450) return "15m";
  if (khz >= 28000 && khz <= 29700) return "10m";
  return "";
}

// The test day at a clock time, "HH:MM:SS".
inline Time At(std::string_view clock) {
  auto num = [&](size_t at) { return (clock[at] - '0') * 10 + (clock[at + 1] - '0'); };
  return FromCivil(2026, 10, 19, num(0), num(3), num(6));
}

// A day of spots owned by one store; List() is what a reader would hand over.
class Day {
 public:
  Day() : store_(std::make_shared<spots::SpotStore>()), interner_(store_->Texts()) {
    list_.Keep(store_);
  }
  Day(std::initializer_list<SpotRow> rows) : Day() { Add(rows); }
  Day(const Day&) = delete;
  Day& operator=(const Day&) = delete;

  void Add(std::initializer_list<SpotRow> rows) {
    for (const SpotRow& r : rows) Add(r);
  }
  const spots::Spot* Add(const SpotRow& r, Duration shift = Duration::zero()) {
    spots::Spot s;
    s.Spotter = interner_.Of(r.Spotter);
    s.DeCont = interner_.LabelOf("NA");
    s.Khz = r.Khz;
    s.Band = interner_.LabelOf(BandOf(r.Khz));
    s.Dx = interner_.Of(r.Dx);
    s.Kind = interner_.LabelOf(r.Kind);
    if (r.DB) s.DB = {*r.DB, true};
    if (r.WPM) s.WPM = {*r.WPM, true};
    s.T = At(r.Clock) + shift;
    s.Mode = interner_.LabelOf("CW");
    const spots::Spot* at = store_->Add(s);
    list_.Spots.push_back(at);
    return at;
  }

  const spots::SpotList& List() const { return list_; }
  // The spots of one spotter, in input order.
  spots::SpotList Of(std::string_view spotter) const {
    spots::SpotList out;
    out.Keep(store_);
    for (const spots::Spot* s : list_) {
      if (s->Spotter == spotter) out.Spots.push_back(s);
    }
    return out;
  }

 private:
  std::shared_ptr<spots::SpotStore> store_;
  spots::Interner interner_;
  spots::SpotList list_;
};

}  // namespace kdv::quality::testing
