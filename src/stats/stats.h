// Small statistics over lists of measurements: the median, and the mean with
// the half-width of its 95 % confidence interval.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace kdv::stats {

// A mean and the half-width of its 95 % confidence interval (mean ± CI).
struct MeanWithCI {
  size_t N = 0;
  double Mean = 0;
  double CI = 0;  // 0 for fewer than 2 values
};

// The median of `values` (the mean of the two middle ones for an even count),
// or none for an empty list. `values` is left untouched.
std::optional<double> Median(std::span<const double> values);
// The same, reordering `values` instead of copying them (for hot loops with
// a buffer of their own).
std::optional<double> MedianInPlace(std::span<double> values);

// The count, the mean and 1.96 × sample standard deviation / √n.
MeanWithCI MeanCI(std::span<const double> values);

}  // namespace kdv::stats
