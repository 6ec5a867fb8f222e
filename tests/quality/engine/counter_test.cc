/*
 * Checks the small value types that collect counts and measurements, and the number format their
 * JSON relies on. Counter and Fields are filled step by step and compared with exact text, which
 * fixes key order and the handling of empty content. The number format is tested twice, by a table
 * of chosen edge cases and then by thousands of doubles sent through node, whose own output serves
 * as the expected text.
 */
#include "quality/engine/counter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/python_reference.h"

namespace kdv::quality {
namespace {

TEST(CounterTest, KeepsFirstAddedOrder) {
  Counter c;
  EXPECT_EQ(c.JSON(), "{}");
  EXPECT_EQ(c.Total(), 0);
  c.Add("bust", 2);
  // Adding zero still creates the key, so it shows up in the JSON with the value 0.
  c.Add("unproven", 0);
  EXPECT_EQ(c.JSON(), R"({"bust": 2, "unproven": 0})");
  c.Add("confirmed", 12);
  c.Add("bust", 1);  // an existing key keeps its place
  EXPECT_EQ(c.JSON(), R"({"bust": 3, "unproven": 0, "confirmed": 12})");
  EXPECT_EQ(c.Keys, (std::vector<std::string>{"bust", "unproven", "confirmed"}));
  EXPECT_EQ(c.Total(), 15);
  EXPECT_EQ(c.Get("confirmed"), 12);
  EXPECT_EQ(c.Get("not checked"), 0);  // and asking adds nothing
  EXPECT_EQ(c.Keys.size(), 3u);
  EXPECT_EQ(c.N.size(), 3u);
  // The map is taken as a copy: the later add of 10 must leave its "bust" at 3.
  const Counter::Table copy = c.Map();
  c.Add("bust", 10);
  EXPECT_EQ(copy.at("bust"), 3);
  EXPECT_EQ(copy.size(), 3u);
}

TEST(CounterTest, KeysAreQuoted) {
  Counter c;
  c.Add("not checked", 1);
  c.Add("a\"b\xc3\xa9", -4);
  EXPECT_EQ(c.JSON(), R"({"not checked": 1, "a\"b\u00e9": -4})");
}

TEST(BandPPMTest, JSON) {
  struct Case {
    BandPPM value;
    std::string want;
  };
  const Case cases[] = {
      {{"20m", 1.5}, R"(["20m", 1.5])"},
      {{"40m", -0.25}, R"(["40m", -0.25])"},
      {{"160m", 0}, R"(["160m", 0])"},
      {{"6m", 1e-7}, R"(["6m", 1e-7])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.JSON(), c.want);
  }
}

TEST(FieldsTest, AddAndJSON) {
  Fields f;
  EXPECT_EQ(f.JSON(), "{}");
  Fields a;
  a.DKhz = {0.1};
  a.PPMBand = {{"20m", 7.5}};
  a.Lag = {3};
  Fields b;
  b.DKhz = {-0.05, 0.2};
  b.PPM = {2.5};
  b.DWPM = {1};
  b.DT = {-2};
  b.DDB = {6};
  f.add(a);
  f.add(b);
  EXPECT_EQ(f.DKhz, (std::vector<double>{0.1, -0.05, 0.2}));
  EXPECT_EQ(f.PPMBand.size(), 1u);
  // Values are appended in the order of the add calls, but the keys follow a fixed order: ppm
  // precedes ppm_band although only the second add brought it.
  EXPECT_EQ(f.JSON(), R"({"dkhz": [0.1, -0.05, 0.2], "ppm": [2.5], "ppm_band": [["20m", 7.5]], )"
                      R"("dwpm": [1], "dt": [-2], "lag": [3], "ddb": [6]})");
  // Empty lists are left out.
  EXPECT_EQ(a.JSON(), R"({"dkhz": [0.1], "ppm_band": [["20m", 7.5]], "lag": [3]})");
}

TEST(FloatJSONTest, Forms) {
  struct Case {
    double x;
    std::string want;
  };
  // The plain form runs from 0.000001 up to below 1e21; outside that range an exponent is used,
  // with a plus sign when it is positive. Negative zero loses its sign, and infinity and NaN
  // become null because JSON has no number for them.
  const Case cases[] = {
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {0.25, "0.25"},
      {-3, "-3"},
      {0, "0"},
      {-0.0, "0"},
      {1.5e-10, "1.5e-10"},
      {-1.2345e25, "-1.2345e+25"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(floatJSON(c.x), c.want);
  }
}

// Many doubles (fixed seed): random bit patterns, subnormals, powers of ten
// around both ends of the plain form, halves and short decimals, compared with
// node's String(x).
TEST(FloatJSONTest, AgreesWithNode) {
  std::mt19937_64 rng(99);
  std::vector<double> values;
  for (int i = 0; i < 6000; ++i) {
    const double x = std::bit_cast<double>(rng());
    // Non-finite patterns are skipped since the two sides differ there by design: null here,
    // Infinity or NaN from String(x).
    if (std::isfinite(x)) values.push_back(x);
  }
  // The mask keeps only the 52 fraction bits; with sign and exponent zero, the value is subnormal
  // or zero.
  for (int i = 0; i < 1000; ++i)
    values.push_back(std::bit_cast<double>(rng() & 0x000FFFFFFFFFFFFFull));
  // The range overshoots both ends: 1e-330 parses to 0, whose upper neighbour is the smallest
  // subnormal, and 1e309 parses to infinity and is skipped.
  for (int e = -330; e <= 310; ++e) {
    const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    if (!std::isfinite(p)) continue;
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, HUGE_VAL));
  }
  std::uniform_int_distribution<int64_t> ints(-5000000, 5000000);
  for (int i = 0; i < 3000; ++i) {
    values.push_back(static_cast<double>(ints(rng)) + 0.5);
    values.push_back(static_cast<double>(ints(rng)) /
                     std::pow(10.0, static_cast<double>(rng() % 12)));
  }
  std::string input;
  for (double x : values) {
    char line[32];
    // Sending the bits as 16 hex digits, highest first, matches readDoubleBE and keeps decimal
    // parsing out of the comparison.
    std::snprintf(line, sizeof line, "%016llx\n",
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(x)));
    input += line;
  }
  int status = 0;
  const std::vector<std::string> want = testing::RunReference(
      "node -e \"const lines = require('fs').readFileSync(process.argv[1], "
      "'utf8').trim().split('\\n');"
      "process.stdout.write(lines.map(h => String(Buffer.from(h, "
      "'hex').readDoubleBE(0))).join('\\n') + '\\n');\"",
      input, status);
  ASSERT_EQ(status, 0);
  // Must stop the test on failure, because the loop below indexes want by positions in values.
  ASSERT_EQ(want.size(), values.size());
  int mismatches = 0;
  // Gives up after 20 mismatches so that a broken format doesn't flood the log.
  for (size_t i = 0; i < values.size() && mismatches < 20; ++i) {
    if (floatJSON(values[i]) != want[i]) {
      ++mismatches;
      ADD_FAILURE() << "got " << floatJSON(values[i]) << ", node " << want[i];
    }
  }
}

}  // namespace
}  // namespace kdv::quality
