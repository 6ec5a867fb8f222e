// The ordered counter of spot classes, the measurement lists of confirmed
// spots and the per-band skew value, with the JSON text they write themselves
// so that key order and number form are the same in every report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kdv::quality {

// A count per key that keeps the order in which keys were first added.
struct Counter {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, int64_t, Hash, std::equal_to<>>;

  std::vector<std::string> Keys;  // first-added order
  Table N;                        // a key is here exactly when it is in Keys

  // Adds `n` to the count of `key`, appending the key when it is new.
  void Add(std::string_view key, int64_t n);
  // The count of `key`, 0 (and nothing added) when it was never added.
  int64_t Get(std::string_view key) const;
  // The sum of all counts.
  int64_t Total() const;
  // A plain copy of the table.
  Table Map() const;
  // {"confirmed": 12, "unproven": 3} in key order; {} when empty.
  std::string JSON() const;
};

// The frequency skew of one confirmed spot with the band it was on.
struct BandPPM {
  std::string Band;
  double PPM = 0;

  // ["20m", -0.25]
  std::string JSON() const;
};

// The measurements of confirmed spots, one value per spot that has it.
struct Fields {
  std::vector<double> DKhz;      // "dkhz": offset from the others' median, kHz
  std::vector<double> PPM;       // "ppm": the same offset in ppm of the frequency
  std::vector<BandPPM> PPMBand;  // "ppm_band": offsets of at most 0.3 kHz, by band
  std::vector<double> DWPM;      // "dwpm": speed minus the others' median, WPM
  std::vector<double> DT;        // "dt": time minus the nearest other report's, s
  std::vector<double> Lag;       // "lag": time minus the others' median within ±120 s
  std::vector<double> DDB;       // "ddb": SNR minus the others' median, dB

  // Appends every list of `other` to this one's, list by list.
  void add(const Fields& other);
  // An object of the non-empty lists in the order above, on one line with
  // ", " and ": " separators; {} when every list is empty.
  std::string JSON() const;
};

// `x` as the reports' JSON writer prints a 64-bit float: the shortest decimal
// that reads back, with an exponent only below 1e-6 or from 1e21 on
// (0.25, -3, 1e-7, 1e+21).
std::string floatJSON(double x);
// floatJSON(x) appended to `out`.
void AppendFloatJSON(std::string& out, double x);

}  // namespace kdv::quality
