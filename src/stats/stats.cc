#include "stats/stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kdv::stats {

std::optional<double> Median(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  // A partial sort is enough: only the middle one or two values are needed.
  std::vector<double> copy(values.begin(), values.end());
  const auto mid = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
  std::nth_element(copy.begin(), mid, copy.end());
  if (copy.size() % 2 == 1) return *mid;
  return (*std::max_element(copy.begin(), mid) + *mid) / 2;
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
