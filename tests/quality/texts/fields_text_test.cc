/*
 * Checks the wording of a summary's measured fields: frequency skew, report delay, the table of
 * fields and the full section text. Each test fills just the members that its function reads and
 * compares complete strings, so rounding, signs and punctuation are all fixed. The sentence from
 * frequency is passed on to freqLine. The last test builds its expected text from the result of
 * fieldsTable, whose own wording is checked separately in the test before it.
 */
#include "quality/texts/fields_text.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kdv::quality {
namespace {

// A summary whose per-band skews hold `n` values of `ppm` for each band given.
Summary withBands(std::vector<std::tuple<std::string, int, double>> bands) {
  Summary s;
  // Fields is optional; emplace makes it present but empty, so an empty band list differs from a
  // summary that has no Fields at all.
  s.Fields.emplace();
  for (const auto& [band, n, ppm] : bands) {
    // Values go in band by band in the order given, which the case on equal counts depends on.
    for (int i = 0; i < n; ++i) s.Fields->PPMBand.push_back({band, ppm});
  }
  return s;
}

// Turns each row into text with three decimals, so that computed means and margins compare without
// exact equality of doubles.
std::vector<std::string> rowTexts(const std::vector<bandRow>& rows) {
  std::vector<std::string> out;
  for (const bandRow& r : rows) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %lld %.3f %.3f", r.band.c_str(), static_cast<long long>(r.n),
                  r.mean, r.ci);
    out.push_back(buf);
  }
  return out;
}

TEST(FrequencyTest, SentenceAndBandRows) {
  // The median, margin and count are set apart from the band values. The sentence takes its
  // numbers from these three, while the rows are worked out from the values.
  struct Case {
    std::string name;
    Summary summary;
    std::optional<double> median, ci;
    int64_t n;
    std::string text;
    std::vector<std::string> rows;
  };
  // Stands for a margin that could not be computed; it is neither absent nor 0, so the sentence
  // still shows it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A band needs 50 spots to enter the range, and the range needs two such bands. With 50 at +1,
  // 60 at -2 and 10 at +9, the last is left out and the range is -2.00 to +1.00. All bands still
  // get a row, whatever their count.
  const Case cases[] = {
      {"no skew: rows are still returned",
       withBands({{"20m", 1, 2.0}}),
       std::nullopt,
       0.1,
       0,
       "no heard spots to compare.",
       {"20m 1 2.000 0.000"}},
      {"margin written; bands by count, most first",
       [] {
         Summary s = withBands({{"40m", 1, 2.0}});
         // With 1 and 3 the mean is 2 and the sample deviation is the root of 2. The margin is
         // 1.96 times that deviation over the root of 2 values, so 1.960. A single value, as on
         // 40m, has no spread and gives 0.
         s.Fields->PPMBand.push_back({"20m", 1.0});
         s.Fields->PPMBand.push_back({"20m", 3.0});
         return s;
       }(),
       1.234,
       0.1,
       120,
       "+1.23 ppm ±0.10 over 120 heard spots.",
       {"20m 2 2.000 1.960", "40m 1 2.000 0.000"}},
      {"a margin of 0 is not written",
       withBands({}),
       -0.5,
       0.0,
       1,
       "-0.50 ppm over 1 heard spots.",
       {}},
      {"no margin", withBands({}), 0.5, std::nullopt, 1, "+0.50 ppm over 1 heard spots.", {}},
      {"a margin that is not a number is written",
       withBands({}),
       0.5,
       nan,
       3,
       "+0.50 ppm ±nan over 3 heard spots.",
       {}},
      {"only one band reaches 50 spots: no band range",
       withBands({{"40m", 49, 1.0}, {"20m", 500, 2.0}}),
       1.9,
       0.01,
       549,
       "+1.90 ppm ±0.01 over 549 heard spots.",
       {"20m 500 2.000 0.000", "40m 49 1.000 0.000"}},
      {"two bands of 50 or more give the range",
       withBands({{"20m", 50, 1.0}, {"40m", 60, -2.0}, {"15m", 10, 9.0}}),
       -0.5,
       0.2,
       120,
       "-0.50 ppm ±0.20 over 120 heard spots; bands -2.00 to +1.00.",
       {"40m 60 -2.000 0.000", "20m 50 1.000 0.000", "15m 10 9.000 0.000"}},
      {"equal counts keep their first order",
       withBands({{"80m", 2, 0.0}, {"10m", 2, 0.0}}),
       std::nullopt,
       std::nullopt,
       0,
       "no heard spots to compare.",
       {"80m 2 0.000 0.000", "10m 2 0.000 0.000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Summary s = c.summary;
    s.PPMMedian = c.median;
    s.PPMCI = c.ci;
    s.PPMN = c.n;
    // Returns the sentence together with the band rows; the rows come back even when there is no
    // median to write about.
    const auto [text, rows] = frequency(s);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(rowTexts(rows), c.rows);
  }
  Summary absent;  // no Fields at all reads as no measurement
  EXPECT_EQ(frequency(absent).first, "no heard spots to compare.");
  EXPECT_TRUE(frequency(absent).second.empty());
}

// A nearby node with just the two members that the timing sentence takes from peers: the median
// delay, which may be absent, and the number of spots behind it.
std::shared_ptr<Summary> peer(std::optional<double> lag, int64_t n) {
  auto s = std::make_shared<Summary>();
  s->LagMedian = lag;
  s->LagN = n;
  return s;
}

TEST(TimingTest, DelaySentence) {
  struct Case {
    std::string name;
    std::optional<double> lag;
    std::vector<std::shared_ptr<Summary>> peers;
    std::string want;
  };
  // Closes each measured sentence; the unmeasured one ends without it.
  const std::string tail = ". Delay to Kestrel, not clock error.";
  // Halves round to even, so 0.5 becomes 0 and reads as level, while 0.6 becomes 1. The nearby
  // figure is the median over peers with a delay and at least 100 spots: 2 and 3 give 2.5, written
  // +2. Had the peer with 99 spots counted, the median would be 3. Without a delay of its own, the
  // node gets no nearby figure either.
  const Case cases[] = {
      {"not measured",
       std::nullopt,
       {peer(3, 500)},
       "not measured: no spots with 2+ other reports of the same call within 2 minutes."},
      {"+0.5 s is level",
       0.5,
       {},
       "0 s level with other skimmers (10 spots), 20.0% over 60 s" + tail},
      {"+0.6 s is behind", 0.6, {}, "1 s behind other skimmers (10 spots), 20.0% over 60 s" + tail},
      {"-0.6 s is ahead, written as a magnitude",
       -0.6,
       {},
       "1 s ahead of other skimmers (10 spots), 20.0% over 60 s" + tail},
      {"nearby nodes under 100 spots don't count",
       4.2,
       {peer(9, 99), peer(std::nullopt, 500)},
       "4 s behind other skimmers (10 spots), 20.0% over 60 s" + tail},
      {"nearby median rounded halves to even",
       4.2,
       {peer(2, 100), peer(3, 900), peer(9, 99)},
       "4 s behind other skimmers (10 spots), 20.0% over 60 s; nearby nodes +2 s" + tail},
      {"a negative nearby median",
       4.2,
       {peer(-1.5, 100)},
       "4 s behind other skimmers (10 spots), 20.0% over 60 s; nearby nodes -2 s" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Summary s;
    s.LagMedian = c.lag;
    // The limit of 100 spots applies to the peers only; the node's own delay is written with 10.
    s.LagN = 10;
    s.LagLatePct = 20;
    EXPECT_EQ(timing(s, c.peers), c.want);
  }
}

TEST(SkewNoteTest, VerdictWordsAndLine) {
  struct Case {
    std::optional<double> ppm;
    std::string note;
    bool strong;
    std::string line;
  };
  // The limits apply to the size of the skew, whatever its sign. Below 3 is on frequency, 3.0 up
  // to and including 5.0 is within the standard, and 5.01 is over it. Only the last group is
  // strong and asks for calibration.
  const Case cases[] = {
      {std::nullopt, "", false, "No heard spots to compare."},
      {2.99, "On frequency: no calibration needed", false, "+2.99 ppm over 7 heard spots."},
      {3.0, "+3.00 ppm: within Kestrel's 5 ppm standard; under 3 ppm is ideal", false,
       "+3.00 ppm over 7 heard spots."},
      {-5.0, "-5.00 ppm: within Kestrel's 5 ppm standard; under 3 ppm is ideal", false,
       "-5.00 ppm over 7 heard spots."},
      {5.01, "Off by +5.01 ppm, over Kestrel's 5 ppm standard: calibrate the reference clock", true,
       "+5.01 ppm over 7 heard spots: over Kestrel's 5 ppm standard, calibrate the reference "
       "clock."},
      {-7.5, "Off by -7.50 ppm, over Kestrel's 5 ppm standard: calibrate the reference clock", true,
       "-7.50 ppm over 7 heard spots: over Kestrel's 5 ppm standard, calibrate the reference "
       "clock."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Summary s;
    s.PPMMedian = c.ppm;
    s.PPMN = 7;
    EXPECT_EQ(skewNote(s), c.note);
    // The line starts from the sentence made by frequency, with its first letter raised. Over 5
    // ppm, the final full stop gives way to the advice.
    const report::Line line = freqLine(s, frequency(s).first);
    EXPECT_EQ(line.Label, "Frequency");
    EXPECT_EQ(line.Status, "");
    // No jump is set at this stage; the one to the fields section is seen on the assembled report
    // in the assembly test.
    EXPECT_EQ(line.Goto, "");
    EXPECT_EQ(line.Strong, c.strong);
    EXPECT_EQ(line.Text, c.line);
  }
}

TEST(FieldsTableTest, MeasuredAndEmpty) {
  Summary s;
  s.Fields.emplace();
  // Only the number of these values reaches the table; the skew beside it comes from PPMMedian and
  // PPMCI.
  s.Fields->DKhz = {0.01, -0.02, 0.0};
  // 0, 1 and 2 lie within 2 WPM, so 3 of 4 is 75%. The median of an even count is the mean of the
  // middle two, here 0.5.
  s.Fields->DWPM = {-3, 0, 1, 2};
  // The limit of 60 s is inclusive and applies to the size: 0, 30 and 60 count, -61 and 90 do not,
  // so 3 of 5 is 60%.
  s.Fields->Lag = {-61, 0, 30, 60, 90};
  s.Fields->DDB = {-2, 4};
  s.PPMMedian = 1.5;
  s.PPMCI = 0.25;
  s.SNRZero = 2;
  s.SNRHigh = 1;
  EXPECT_EQ(
      fieldsTable(s),
      "| Field | Measured | Offset | Note |\n"
      "| --- | --- | --- | --- |\n"
      "| Frequency | 3 heard spots | +1.50 ppm ±0.25 (skew) | On frequency: no calibration "
      "needed |\n"
      "| Speed | 75% of 4 within 2 WPM | +0.5 WPM (median) | Reported only |\n"
      "| Time | 60% of 5 within 60 s | +30 s (median) | Reported only; positive is later "
      "(Timing below) |\n"
      "| SNR | 2 at 0 dB, 1 at 60+ dB | +1.0 dB (median) | No common scale across skimmers |");

  Summary empty;
  // Fields is left absent here, so the shares and medians read n/a. The count of own calls is set
  // to show its extra words in the SNR cell, which the first table lacks because its count is 0.
  empty.OwnCall = 4;
  EXPECT_EQ(fieldsTable(empty),
            "| Field | Measured | Offset | Note |\n"
            "| --- | --- | --- | --- |\n"
            "| Frequency | 0 heard spots | n/a |  |\n"
            "| Speed | n/a within 2 WPM | n/a (median) | Reported only |\n"
            "| Time | n/a within 60 s | n/a (median) | Reported only; positive is later (Timing "
            "below) |\n"
            "| SNR | 0 at 0 dB, 0 at 60+ dB, 4 of its own call | n/a (median) | No common scale "
            "across skimmers |");
}

TEST(SpotFieldsTextTest, WholeBody) {
  // This paragraph is the same in both bodies below, with or without measurements.
  const std::string skew =
      "\n\n**Skew** is the mean offset from other skimmers' reports of the same call, in ppm with "
      "a 95% margin; spots more than 0.3 kHz off (another signal) are left out. Kestrel's "
      "standard is 5 ppm, under 3 ppm ideal (QUAL-4).";
  // With no band values the band table is left out, and the repeat share of a node without spots
  // is 0.0% instead of a division by zero.
  Summary empty;
  EXPECT_EQ(spotFieldsText(empty, {}),
            fieldsTable(empty) + skew +
                "\n\n**Timing:** Not measured: no spots with 2+ other reports of the same call "
                "within 2 minutes. Against the median time of other skimmers' reports of the same "
                "call within 2 minutes."
                "\n\n**Repeats:** 0.0% of spots repeat a call within 1 kHz and 10 min (0).");

  // Together with the value added below, 20m holds 1, 1 and 3: mean 1.67, sample deviation 1.155,
  // margin 1.96 * 1.155 / root of 3 = 1.31. The band with more spots is listed first, and 40m,
  // with one value, is written without a margin.
  Summary s = withBands({{"40m", 1, -1.0}, {"20m", 2, 1.0}});
  s.Fields->PPMBand.push_back({"20m", 3.0});
  s.PPMMedian = 1.0;
  s.PPMN = 4;
  s.LagMedian = 2.0;
  s.LagN = 150;
  s.LagLatePct = 1.0 / 3 * 100;
  s.Spots = 200;
  // 3 repeats in 200 spots give the 1.5% in the last paragraph.
  s.DupN = 3;
  // Exactly 100 spots, the smallest number with which a nearby node counts.
  const std::vector<std::shared_ptr<Summary>> peers = {peer(-1, 100)};
  EXPECT_EQ(spotFieldsText(s, peers),
            fieldsTable(s) +
                "\n\n| Band | Heard spots | Skew |\n"
                "| --- | --- | --- |\n"
                "| 20m | 3 | +1.67 ppm ±1.31 |\n"
                "| 40m | 1 | -1.00 ppm |" +
                skew +
                "\n\n**Timing:** 2 s behind other skimmers (150 spots), 33.3% over 60 s; nearby "
                "nodes -1 s. Delay to Kestrel, not clock error. Against the median time of other "
                "skimmers' reports of the same call within 2 minutes."
                "\n\n**Repeats:** 1.5% of spots repeat a call within 1 kHz and 10 min (3).");
}

}  // namespace
}  // namespace kdv::quality
