#include "stats/stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kdv::stats {

std::optional<double> Median(std::span<const double> values) {
  std::vector<double> copy(values.begin(), values.end());
  return MedianInPlace(copy);
}

std::optional<double> MedianInPlace(std::span<double> values) {
  if (values.empty()) return std::nullopt;
  // Most medians are of a spot's few confirmers, one per confirmed spot: an
  // insertion sort beats a selection's partitioning there.
  constexpr size_t kFew = 24;
  if (values.size() <= kFew) {
    for (size_t i = 1; i < values.size(); ++i) {
      const double v = values[i];
      size_t j = i;
      for (; j > 0 && v < values[j - 1]; --j) values[j] = values[j - 1];
      values[j] = v;
    }
    const size_t half = values.size() / 2;
    if (values.size() % 2 == 1) return values[half];
    return (values[half - 1] + values[half]) / 2;
  }
  // A partial sort is enough: only the middle one or two values are needed.
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (values.size() % 2 == 1) return *mid;
  return (*std::max_element(values.begin(), mid) + *mid) / 2;
}

MeanWithCI MeanCI(std::span<const double> values) {
  const size_t n = values.size();
  if (n == 0) return {};
  double sum = 0;
  for (double x : values) sum += x;
  const double mean = sum / static_cast<double>(n);
  if (n == 1) return {1, mean, 0};
  double squares = 0;
  for (double x : values) squares += (x - mean) * (x - mean);
  const double s = std::sqrt(squares / static_cast<double>(n - 1));
  return {n, mean, 1.96 * s / std::sqrt(static_cast<double>(n))};
}

}  // namespace kdv::stats
