// What a local run's decoder read: finding the decoder line that held a
// listed spot's call, to show it beside the spot in the report.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/time.h"

namespace kdv::quality {

struct Row;

// One raw decoder line of a run log: when, where and what the decoder read.
struct DecoderLine {
  Time T;
  double Khz = 0;
  std::string Text;
};

// `word` (never empty) stands in `text`, upper-cased, as a whole call: not
// preceded or followed by a letter A to Z, a digit or "/".
bool hasWord(std::string_view text, std::string_view word);

// The text of the decoder line nearest in time to the row's spot within 120 s
// and 0.5 kHz that holds the row's call as a whole word, cut to 70 characters
// and made safe for a table cell; empty when none does or the row's time does
// not read. `lines` are all decoder lines of all runs, in order.
std::string decoderText(std::span<const DecoderLine> lines, const Row& row);

}  // namespace kdv::quality
