// The report's spot lists: the Potential Junk and Unique to Node tables, the
// class lists of the reduced check, the image or spur section and the beacon
// spots, each as the Markdown body of its section.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quality/engine/own.h"
#include "quality/engine/score.h"
#include "quality/texts/decoder_text.h"
#include "report/report.h"

namespace kdv::quality {

// What a spot failing the gate is: "busted call", "caller spotted as CQ",
// "image or spur", "re-spot" (kNone reads as the first).
std::string_view junkKind(Gate gate);
// The same in the plural: "busted calls", "callers spotted as CQ", ...
std::string_view junkKinds(Gate gate);

// Rows of one band, call and gate: the first of them and how many there are.
// `row` points into the rows given to junkGroups.
struct junkGroup {
  const Row* row = nullptr;
  int64_t n = 0;
};

// The Potential Junk rows (`junk`) or the Unique to Node rows (not junk, class
// "unproven") grouped by band, call and gate; by gate rank, then the similar
// call's skimmers, the group's size (both most first) and the first time.
std::vector<junkGroup> junkGroups(std::span<const Row> rows, bool junk);

// The body of the "Potential Junk" (`junk`) or "Unique to Node" section. With
// decoder `lines` (a local run's), every row shows the decoder's text.
std::string junkText(std::span<const junkGroup> groups, std::span<const DecoderLine> lines,
                     bool junk);

// The reduced check's list of the rows of class `cls` grouped by band and call,
// titled "<title> (N spots)"; none when no row has that class.
std::optional<report::Section> classList(std::span<const Row> rows, SpotClass cls,
                                         std::string_view title);

// The "Image or spur spots (N)" section, also without images. `reduced`: the
// images are reported, not judged.
report::Section imageSection(std::span<const Image> images, bool reduced);

// The "Beacons heard" summary line: counts of beacon spots, beacons and
// confirmed spots, or "none.".
std::string beaconLine(std::span<const Beacon> beacons);

// The body of the "Beacon spots" section: spots per beacon and band.
std::string beaconText(std::span<const Beacon> beacons);

}  // namespace kdv::quality
