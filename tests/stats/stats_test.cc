#include "stats/stats.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kdv::stats {
namespace {

TEST(MedianTest, OddEvenAndEmpty) {
  struct Case {
    std::vector<double> values;
    std::optional<double> want;
  };
  const Case cases[] = {
      {{}, std::nullopt},  {{7}, 7},           {{3, 1, 2}, 2},    {{4, 1, 3, 2}, 2.5},
      {{-1, -1, 5, 5}, 2}, {{10, 61, 75}, 61}, {{2, 2, 2, 1}, 2}, {{0.5, -0.25}, 0.125},
  };
  for (const Case& c : cases) {
    std::vector<double> input = c.values;
    EXPECT_EQ(Median(input), c.want);
    EXPECT_EQ(input, c.values);  // the caller's order is left alone
    EXPECT_EQ(MedianInPlace(input), c.want);
  }
}

// Short and long inputs take different paths; both must agree with the
// middle of a full sort, repeated values included.
TEST(MedianTest, AgreesWithASortAtEverySize) {
  std::mt19937 rng(7);
  for (size_t n = 1; n <= 80; ++n) {
    std::vector<double> values(n);
    for (double& v : values) v = static_cast<double>(rng() % 50) / 4;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double want = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    EXPECT_EQ(MedianInPlace(values), want) << n;
  }
}

TEST(MeanCITest, CountMeanAndHalfWidth) {
  struct Case {
    std::vector<double> values;
    size_t n;
    double mean;
    double ci;
  };
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{5}, 1, 5, 0},
      {{1, 2, 3}, 3, 2, 1.96 * 1 / std::sqrt(3.0)},
      {{4, 4, 4, 4}, 4, 4, 0},
      // s = √((1 + 1) / 1) = √2 for two values one apart from their mean.
      {{-1, 1}, 2, 0, 1.96 * std::sqrt(2.0) / std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    const MeanWithCI got = MeanCI(c.values);
    EXPECT_EQ(got.N, c.n);
    EXPECT_DOUBLE_EQ(got.Mean, c.mean);
    EXPECT_DOUBLE_EQ(got.CI, c.ci);
  }
}

}  // namespace
}  // namespace kdv::stats
