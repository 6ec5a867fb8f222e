// Call signs: the base call of a spotted call or spotter ID, the parts of a
// spotter ID, and how a busted call relates to the call that was really sent.
// Base and Near remember every answer for the life of the process; both are
// safe to call from any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kdv::calls {

// The kinds Near returns; the empty text means "not near".
inline constexpr std::string_view kSplit = "split";
inline constexpr std::string_view kMerged = "merged";
inline constexpr std::string_view kEdit = "edit";

// The parts of a spotter ID (the name under which a skimmer node posts).
struct SpotterID {
  std::string Call;  // the station's call, upper-cased
  std::string Form;  // "node" (-N suffix), "area" (/N suffix) or "bare"
  std::string Node;  // the node number's digits, empty when none
  std::string Area;  // the area digit, empty when none
};

// The base call of `call`: upper-cased, trimmed, without a -N/-NN node suffix,
// and of its "/" pieces the longest call-shaped one (K1ABC for DL/K1ABC/P).
// The view points into a process-wide cache and stays valid for the life of
// the process.
std::string_view Base(std::string_view call);

// The parts of spotter ID `id`, or none when it is not of the form CALL,
// CALL-N, CALL-NN or CALL/N with a call-shaped CALL.
std::optional<SpotterID> ParseSpotter(std::string_view id);

// The Levenshtein distance between `a` and `b`, counted in Unicode code points
// of their UTF-8 text.
int EditDistance(std::string_view a, std::string_view b);

// How the node's call `a` relates to `b`, a call other skimmers spotted:
// kSplit (a is a part of b at its start or end), kMerged (a is b with text run
// on after it), kEdit (one character inserted, dropped or changed), or the
// empty view. Not symmetric. The view is one of the constants above.
std::string_view Near(std::string_view a, std::string_view b);

// How `real` could have been misread as `spotted`, in words
// ("Middle letter, T read as I"); empty when no simple description fits.
std::string Misread(std::string_view spotted, std::string_view real);

}  // namespace kdv::calls
