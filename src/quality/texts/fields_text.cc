/*
 * Turns the figures already held in a Summary into the report's wording on frequency, speed, time
 * and SNR. spotFieldsText builds the whole section body from fieldsTable, the band rows of
 * frequency and the sentence of timing, while freqLine reworks a skew sentence handed to it into a
 * summary line. The optional medians steer the wording: without one, a sentence says that there is
 * nothing to compare or measure. The functions only read the summaries and share no changing
 * state.
 */
#include "quality/texts/fields_text.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "pyfmt/pyfmt.h"
#include "quality/rules.h"
#include "quality/texts/text_forms.h"
#include "stats/stats.h"

namespace kdv::quality {
namespace {

// A summary without Fields yields one shared empty object, so callers can loop over its lists and
// take their sizes without a null check. The reference otherwise points into the summary, which
// must outlive its use.
const Fields& fieldsOf(const Summary& summary) {
  static const Fields kNone;
  return summary.Fields ? *summary.Fields : kNone;
}

// " ±0.12" for a margin that is present and not 0 (a margin that is not a
// number is still written).
std::string margin(std::optional<double> ci) {
  return ci && *ci != 0 ? Sprintf(" ±%.2f", *ci) : "";
}

// "83% of 120": the share of `values` within ±`limit`; "n/a" without values.
std::string agreeing(const std::vector<double>& values, double limit) {
  if (values.empty()) return "n/a";
  // Both limits are inclusive. A value that is not a number fails the test but still counts in the
  // total, so it lowers the share.
  const auto within = std::count_if(values.begin(), values.end(),
                                    [&](double v) { return v >= -limit && v <= limit; });
  return Sprintf("%.0f%% of %zu",
                 pyfmt::Pct(static_cast<double>(within), static_cast<double>(values.size())),
                 values.size());
}

// The median of `values`, signed, with `decimals` and `unit`: "+1.5 WPM"; "n/a"
// without values.
std::string median(const std::vector<double>& values, int decimals, const char* unit) {
  // The plus flag writes the sign of positive values too, so a reader can tell later from earlier
  // or faster from slower.
  const std::optional<double> m = stats::Median(values);
  return m ? Sprintf("%+.*f %s", decimals, *m, unit) : "n/a";
}

}  // namespace

std::pair<std::string, std::vector<bandRow>> frequency(const Summary& summary) {
  // Keeps the bands in order of first appearance, which the unordered map would lose. The stable
  // sort below then leaves bands with equal spot counts in that order.
  std::vector<std::string> bands;
  std::unordered_map<std::string, std::vector<double>> values;
  for (const BandPPM& b : fieldsOf(summary).PPMBand) {
    auto [it, added] = values.try_emplace(b.Band);
    if (added) bands.push_back(b.Band);
    it->second.push_back(b.PPM);
  }
  std::vector<bandRow> rows;
  for (const std::string& band : bands) {
    const stats::MeanWithCI m = stats::MeanCI(values[band]);
    // A single spot has no spread to estimate a margin from; the 0 stored here makes margin()
    // write nothing in the table.
    rows.push_back({band, static_cast<int64_t>(m.N), m.Mean, m.N > 1 ? m.CI : 0});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const bandRow& a, const bandRow& b) { return a.n > b.n; });
  // The band rows are returned even without an overall median, so a caller that wants just the
  // table still gets them.
  if (!summary.PPMMedian) return {"no heard spots to compare.", std::move(rows)};
  std::string text = Sprintf("%+.2f ppm", *summary.PPMMedian) + margin(summary.PPMCI) +
                     Sprintf(" over %lld heard spots", static_cast<long long>(summary.PPMN));
  std::optional<double> lo, hi;
  int busy = 0;
  for (const bandRow& row : rows) {
    // Bands with few spots stay in the rows but out of the range, where one stray mean would widen
    // it. With busy means of -0.40, +0.10 and +0.90 the text ends "; bands -0.40 to +0.90"; a
    // single busy band gives no range.
    if (row.n < kBandRangeSpots) continue;
    ++busy;
    lo = lo ? std::min(*lo, row.mean) : row.mean;
    hi = hi ? std::max(*hi, row.mean) : row.mean;
  }
  if (busy >= 2 && lo && hi) text += Sprintf("; bands %+.2f to %+.2f", *lo, *hi);
  return {text + ".", std::move(rows)};
}

std::string timing(const Summary& summary, std::span<const std::shared_ptr<Summary>> peers) {
  if (!summary.LagMedian) {
    return Sprintf(
        "not measured: no spots with %d+ other reports of the same call within %d minutes.",
        kLagReports, kLagMinutes);
  }
  const double lag = *summary.LagMedian;
  // A lag of exactly plus or minus kLevelSeconds still reads "level with". The side carries the
  // direction, which is why the number is printed without its sign.
  const char* side = lag > kLevelSeconds    ? "behind"
                     : lag < -kLevelSeconds ? "ahead of"
                                            : "level with";
  std::string text = Sprintf("%.0f s %s other skimmers (%lld spots), %s over %d s", std::fabs(lag),
                             side, static_cast<long long>(summary.LagN),
                             Sprintf("%.1f%%", summary.LagLatePct).c_str(), kLateSeconds);
  std::vector<double> nearby;
  for (const std::shared_ptr<Summary>& peer : peers) {
    // Null peers and peers with too few timed spots are passed over. Each remaining node gives one
    // median, so a busy node weighs no more than a quiet one: 2, 3 and 10 s give "nearby nodes +3
    // s".
    if (!peer || peer->LagN < kPeerLagSpots) continue;
    if (const std::optional<double>& peerLag = peer->LagMedian) nearby.push_back(*peerLag);
  }
  if (const std::optional<double> m = stats::Median(nearby)) {
    text += Sprintf("; nearby nodes %+lld s", static_cast<long long>(pyfmt::Round(*m)));
  }
  return text + ". Delay to Kestrel, not clock error.";
}

std::string skewNote(const Summary& summary) {
  if (!summary.PPMMedian) return "";
  const double x = *summary.PPMMedian;
  // The order of the tests sets the bounds: a skew just at kIdealPPM is no longer ideal, while one
  // just at kStandardPPM is still within the standard. freqLine uses the same strict comparison
  // for its warning, so keep the two in step.
  if (std::fabs(x) < kIdealPPM) return "On frequency: no calibration needed";
  if (std::fabs(x) <= kStandardPPM) {
    return Sprintf("%+.2f ppm: within Kestrel's %s ppm standard; under %s ppm is ideal", x,
                   pyfmt::G(kStandardPPM).c_str(), pyfmt::G(kIdealPPM).c_str());
  }
  return Sprintf("Off by %+.2f ppm, over Kestrel's %s ppm standard: calibrate the reference clock",
                 x, pyfmt::G(kStandardPPM).c_str());
}

report::Line freqLine(const Summary& summary, const std::string& text) {
  report::Line line;
  line.Label = "Frequency";
  line.Text = upperFirst(text);
  if (summary.PPMMedian && std::fabs(*summary.PPMMedian) > kStandardPPM) {
    line.Strong = true;
    // The sentence from frequency() ends in a full stop, which must go before the colon: "...
    // heard spots." becomes "... heard spots: over Kestrel's ...".
    if (!line.Text.empty() && line.Text.back() == '.') line.Text.pop_back();
    line.Text += Sprintf(": over Kestrel's %s ppm standard, calibrate the reference clock.",
                         pyfmt::G(kStandardPPM).c_str());
  }
  return line;
}

std::string fieldsTable(const Summary& summary) {
  const Fields& fields = fieldsOf(summary);
  const std::string offset =
      summary.PPMMedian ? ppmText(summary.PPMMedian) + margin(summary.PPMCI) + " (skew)" : "n/a";
  std::string snr = Sprintf("%lld at 0 dB, %lld at %d+ dB", static_cast<long long>(summary.SNRZero),
                            static_cast<long long>(summary.SNRHigh), kHighSNR);
  if (summary.OwnCall > 0) {
    snr += Sprintf(", %lld of its own call", static_cast<long long>(summary.OwnCall));
  }
  return joinLines({
      "| Field | Measured | Offset | Note |",
      "| --- | --- | --- | --- |",
      Sprintf("| Frequency | %zu heard spots | %s | %s |", fields.DKhz.size(), offset.c_str(),
              skewNote(summary).c_str()),
      Sprintf("| Speed | %s within %d WPM | %s (median) | Reported only |",
              agreeing(fields.DWPM, kAgreeWPM).c_str(), kAgreeWPM,
              median(fields.DWPM, 1, "WPM").c_str()),
      Sprintf("| Time | %s within %d s | %s (median) | Reported only; positive is later (Timing "
              "below) |",
              agreeing(fields.Lag, kAgreeSeconds).c_str(), kAgreeSeconds,
              median(fields.Lag, 0, "s").c_str()),
      Sprintf("| SNR | %s | %s (median) | No common scale across skimmers |", snr.c_str(),
              median(fields.DDB, 1, "dB").c_str()),
  });
}

std::string spotFieldsText(const Summary& summary,
                           std::span<const std::shared_ptr<Summary>> peers) {
  std::string text = fieldsTable(summary);
  const std::vector<bandRow> rows = frequency(summary).second;
  // With a single band there is nothing to compare, so the table is left out.
  if (rows.size() >= 2) {
    std::vector<std::string> table = {"| Band | Heard spots | Skew |", "| --- | --- | --- |"};
    for (const bandRow& row : rows) {
      table.push_back(Sprintf("| %s | %lld | %+.2f ppm%s |", shown(row.band).c_str(),
                              static_cast<long long>(row.n), row.mean, margin(row.ci).c_str()));
    }
    text += "\n\n" + joinLines(table);
  }
  text += Sprintf(
      "\n\n**Skew** is the mean offset from other skimmers' reports of the same call, in ppm with "
      "a "
      "95%% margin; spots more than %s kHz off (another signal) are left out. Kestrel's standard "
      "is "
      "%s ppm, under %s ppm ideal (QUAL-4).",
      pyfmt::Repr(kSkewKhz).c_str(), pyfmt::G(kStandardPPM).c_str(), pyfmt::G(kIdealPPM).c_str());
  text += "\n\n**Timing:** " + upperFirst(timing(summary, peers));
  text += Sprintf(
      " Against the median time of other skimmers' reports of the same call within %d "
      "minutes.",
      kLagMinutes);
  // For an empty summary the total is passed as 1, so the share is not worked out against zero.
  text +=
      Sprintf("\n\n**Repeats:** %s of spots repeat a call within %s kHz and %d min (%lld).",
              fmtPct(summary.DupN, summary.Spots == 0 ? 1 : summary.Spots).c_str(),
              pyfmt::G(kConfirmKhz).c_str(), kRepeatMinutes, static_cast<long long>(summary.DupN));
  return text;
}

}  // namespace kdv::quality
