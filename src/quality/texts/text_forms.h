// The number and table forms every section text of the quality report shares:
// printf-style formatting, shares, a count with its share, the cut of long
// tables and the skew in ppm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quality/rules.h"

namespace kdv::quality {

// printf into a string.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 100 × part ÷ whole with one decimal and a percent sign: "3.4%"; "0.0%" when
// the whole is 0.
std::string fmtPct(int64_t part, int64_t whole);

// A count with its share of `whole`: "12 (3.4%)".
std::string countPct(int64_t n, int64_t whole);

// Appends the line that says how many of `total` items did not fit the table,
// after an empty line, when `total` is above kMaxTableRows.
void addMoreLine(std::vector<std::string>& lines, size_t total);

// The lines joined with single newlines.
std::string joinLines(const std::vector<std::string>& lines);

// A value from outside (a call, a band, a spotter, a feed field) as the texts
// write it: report::Inline, and "|" escaped so that it stays in its table
// cell. Well-formed values come back as they are.
std::string shown(std::string_view text);

// The first byte upper-cased, the rest unchanged.
std::string upperFirst(std::string_view text);

// A skew as "+1.23 ppm", or "n/a" when absent.
std::string ppmText(std::optional<double> ppm);

}  // namespace kdv::quality
