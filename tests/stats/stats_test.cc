#include "stats/stats.h"

#include <cmath>
#include <optional>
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
      {{}, std::nullopt},
      {{7}, 7},
      {{3, 1, 2}, 2},
      {{4, 1, 3, 2}, 2.5},
      {{-1, -1, 5, 5}, 2},
      {{10, 61, 75}, 61},
      {{2, 2, 2, 1}, 2},
      {{0.5, -0.25}, 0.125},
  };
  for (const Case& c : cases) {
    std::vector<double> input = c.values;
    EXPECT_EQ(Median(input), c.want);
    EXPECT_EQ(input, c.values);  // the caller's order is left alone
    EXPECT_EQ(MedianInPlace(input), c.want);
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
