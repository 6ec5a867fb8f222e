/*
 * Keeps counts and measurement lists and appends them as JSON text to one growing string. Counter
 * pairs a hash table for lookup with a key list for order, and new keys must enter both through
 * Add. The doubles of Fields and BandPPM all go through AppendFloatJSON, so one number has the
 * same form wherever it appears.
 */
#include "quality/engine/counter.h"

#include <cmath>
#include <string>
#include <string_view>

#include "pyfmt/pyfmt.h"

namespace kdv::quality {
namespace {

// Expects `out` to hold the opening brace and nothing before it: a length above 1 then means an
// earlier list was written and a comma is due. An empty list leaves no key at all.
template <typename T, typename Write>
void appendList(std::string& out, std::string_view key, const std::vector<T>& items, Write write) {
  if (items.empty()) return;
  if (out.size() > 1) out += ", ";
  out += pyfmt::Quote(key);
  out += ": [";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    write(out, items[i]);
  }
  out += "]";
}

void appendFloat(std::string& out, double x) { AppendFloatJSON(out, x); }

void appendBand(std::string& out, const BandPPM& b) {
  out += '[';
  out += pyfmt::Quote(b.Band);
  out += ", ";
  AppendFloatJSON(out, b.PPM);
  out += ']';
}

template <typename T>
void appendAll(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void Counter::Add(std::string_view key, int64_t n) {
  auto it = N.find(key);
  // The table is searched by view, so a string is built only for a new key. Adding 0 still
  // registers the key, which then shows in the JSON with a count of 0.
  if (it == N.end()) {
    Keys.emplace_back(key);
    it = N.emplace(Keys.back(), 0).first;
  }
  it->second += n;
}

int64_t Counter::Get(std::string_view key) const {
  const auto it = N.find(key);
  return it == N.end() ? 0 : it->second;
}

int64_t Counter::Total() const {
  int64_t total = 0;
  for (const std::string& key : Keys) total += Get(key);
  return total;
}

// The copy has no key order; that lives in Keys alone.
Counter::Table Counter::Map() const { return N; }

std::string Counter::JSON() const {
  std::string out = "{";
  for (size_t i = 0; i < Keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += pyfmt::Quote(Keys[i]);
    out += ": ";
    out += std::to_string(Get(Keys[i]));
  }
  return out + "}";
}

std::string BandPPM::JSON() const {
  std::string out;
  appendBand(out, *this);
  return out;
}

void Fields::add(const Fields& other) {
  appendAll(DKhz, other.DKhz);
  appendAll(PPM, other.PPM);
  appendAll(PPMBand, other.PPMBand);
  appendAll(DWPM, other.DWPM);
  appendAll(DT, other.DT);
  appendAll(Lag, other.Lag);
  appendAll(DDB, other.DDB);
}

std::string Fields::JSON() const {
  // Sized once for the few hundred thousand numbers of a long run.
  std::string out;
  // An estimate that spares regrowth; a longer text still fits, as the string grows.
  out.reserve(24 * (DKhz.size() + PPM.size() + DWPM.size() + DT.size() + Lag.size() + DDB.size()) +
              40 * PPMBand.size() + 128);
  out += '{';
  appendList(out, "dkhz", DKhz, appendFloat);
  appendList(out, "ppm", PPM, appendFloat);
  appendList(out, "ppm_band", PPMBand, appendBand);
  appendList(out, "dwpm", DWPM, appendFloat);
  appendList(out, "dt", DT, appendFloat);
  appendList(out, "lag", Lag, appendFloat);
  appendList(out, "ddb", DDB, appendFloat);
  out += '}';
  return out;
}

void AppendFloatJSON(std::string& out, double x) {
  // JSON has no word for these; null keeps the report readable.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (x == 0) {
    out += '0';  // negative zero too, as a JSON writer prints it
    return;
  }
  const pyfmt::Decimal d = pyfmt::Shortest(x);
  const std::string_view digits = d.Digits;
  const int k = static_cast<int>(digits.size());
  // n is where the decimal point falls, counted from the first digit, and k the number of digits;
  // the two choose the form.
  const int n = d.Exponent + 1;  // x = 0.Digits × 10^n
  if (d.Negative) out += '-';
  if (k <= n && n <= 21) {
    // A whole number, padded with zeros: 1500 has digits "15" and n = 4, so two zeros follow.
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12.5 has "125" and n = 2.
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Zeros go between point and digits: 0.00025 has "25" and n = -3, so three. The smallest n
    // here is -5, as for 0.000001.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // Exponent form, with one digit before the point: 1.5e-7 has "15" and n = -6, and the exponent
    // written is n - 1. A single digit gets no point, as in 1e+21.
    out += digits.substr(0, 1);
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
}

std::string floatJSON(double x) {
  std::string out;
  AppendFloatJSON(out, x);
  return out;
}

}  // namespace kdv::quality
