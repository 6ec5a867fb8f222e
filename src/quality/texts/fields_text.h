// The report's texts on the spot fields of heard spots: the frequency skew in
// ppm against the network's standard, speed, timing and SNR, as sentences, the
// "Frequency" summary line and the "Spot fields (heard spots)" section body.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quality/engine/summary.h"
#include "report/report.h"

namespace kdv::quality {

// The skew of one band: how many heard spots, their mean ppm and its 95 %
// margin (0 from a single spot).
struct bandRow {
  std::string band;
  int64_t n = 0;
  double mean = 0;
  double ci = 0;
};

// The skew sentence ("+1.23 ±0.10 ppm over 120 heard spots.") and the bands'
// skews, most spots first.
std::pair<std::string, std::vector<bandRow>> frequency(const Summary& summary);

// The delay sentence against other skimmers, with the median of the nearby
// nodes' delays that rest on 100 spots or more.
std::string timing(const Summary& summary, std::span<const std::shared_ptr<Summary>> peers);

// The table of the four fields: frequency, speed, time and SNR.
std::string fieldsTable(const Summary& summary);

// The verdict words on the skew; empty without one.
std::string skewNote(const Summary& summary);

// The "Frequency" summary line from the skew sentence `text`; strong when the
// skew is over the network's standard.
report::Line freqLine(const Summary& summary, const std::string& text);

// The body of the "Spot fields (heard spots)" section.
std::string spotFieldsText(const Summary& summary, std::span<const std::shared_ptr<Summary>> peers);

}  // namespace kdv::quality
