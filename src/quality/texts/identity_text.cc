/*
 * Writes the Markdown list that shows how a node appears in the feed, or a single sentence when it
 * has no entry. identityText lays out the list and leaves the ID's form, the presence, the SCP
 * flag and the band limits to the helpers above it. Absent fields become words in brackets or a
 * question mark, so a gap in the feed stays visible.
 */
#include "quality/texts/identity_text.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "calls/calls.h"
#include "feed/feed.h"
#include "quality/texts/text_forms.h"

namespace kdv::quality {
namespace {

// How the ID names the station's skimmer: one node, node N or call area N.
std::string idForm(std::string_view spotter) {
  // An ID that does not parse, or has another form, falls through to "one node".
  const std::optional<calls::SpotterID> id = calls::ParseSpotter(spotter);
  if (id && id->Form == "node") return "node " + id->Node;
  if (id && id->Form == "area") return "call area " + id->Area;
  return "one node";
}

std::string presence(const pyfmt::Value& entry) {
  // Ages of "2 days" and "3 years" give "last seen 2 days; first seen 3 years"; "online" is kept
  // as it is, and with neither age the text is "listed".
  std::string text = shown(entry.Get("lst_age").Or(""));
  if (!text.empty() && text != "online") text = "last seen " + text;
  const std::string first = shown(entry.Get("fst_age").Or(""));
  if (!first.empty()) text += "; first seen " + first;
  return text.empty() ? "listed" : text;
}

std::string scpFilter(const pyfmt::Value& entry) {
  const std::string flag = entry.Get("agg_f").Or("");
  if (flag == "t") return "on";
  if (flag == "f") return "off";
  if (flag.empty()) return "?";
  // An unexpected flag is shown as the feed gives it instead of being forced into on or off.
  return shown(flag);
}

std::string bandLimits(const pyfmt::Value& entry) {
  const std::vector<feed::Band> bands = feed::Bands(entry);
  if (bands.empty()) return "none published";
  std::set<std::string> modes;
  for (const feed::Band& b : bands) modes.insert(b.Mode);
  // Holds pointers into bands, so that vector must not change while they are in use. The search
  // keeps first appearances in feed order, and two entries are the same only when mode, band and
  // both limits agree.
  std::vector<const feed::Band*> distinct;
  for (const feed::Band& b : bands) {
    const auto same = [&](const feed::Band* d) {
      return std::tie(d->Mode, d->Band, d->Lo, d->Hi) == std::tie(b.Mode, b.Band, b.Lo, b.Hi);
    };
    if (std::none_of(distinct.begin(), distinct.end(), same)) distinct.push_back(&b);
  }
  std::string text;
  for (const feed::Band* b : distinct) {
    if (!text.empty()) text += ", ";
    // With several modes each limit carries its own; with one, the mode is written once in
    // brackets at the end.
    if (modes.size() > 1) text += shown(b->Mode) + " ";
    text += shown(b->Band) + " " + pyfmt::G(b->Lo) + "~" + pyfmt::G(b->Hi);
  }
  if (modes.size() == 1) text += " (" + shown(*modes.begin()) + ")";
  if (bands.size() > distinct.size()) {
    text += Sprintf("; %zu entries for %zu limits, so some are listed more than once", bands.size(),
                    distinct.size());
  }
  return text;
}

}  // namespace

std::string identityText(std::string_view spotter, const pyfmt::Value* entry, size_t count) {
  if (entry == nullptr) {
    return Sprintf(
        "Not in Kestrel's node feed now (%zu nodes listed): offline for over an hour, not yet "
        "posting, or posting under another spotter ID.",
        count);
  }
  feed::Setting setting;
  // Without options the default setting stays, and its empty texts are written as "(empty)" and
  // "(no spot option)" below.
  if (entry->Get("sk_opt").Truthy()) setting = feed::Options(*entry);
  const std::string id(spotter);
  return joinLines({
      "- **Spotter ID:** " + shown(id) + " (" + idForm(spotter) + "), " + presence(*entry),
      "- **Software:** `" + shown(entry->Get("sk_ver").Or("(empty)")) + "` / `" +
          shown(entry->Get("ag_ver").Or("(empty)")) +
          "` (the skimmer and Aggregator version fields)",
      "- **Location:** " + shown(entry->Get("grid").Or("(no grid)")) + ", " +
          shown(entry->Get("cont").Or("(no continent)")),
      "- **Settings:** validation " +
          (setting.Validation.empty() ? std::string("(empty)") : shown(setting.Validation)) + "; " +
          (setting.SpotOption.empty() ? std::string("(no spot option)")
                                      : shown(setting.SpotOption)) +
          "; SCP filter " + scpFilter(*entry),
      "- **Bands:** " + bandLimits(*entry),
      "",
      "Only Kestrel sees the rest of the ID message: the sign-in, operator name and QTH, clock "
      "fields, fingerprint, the version on each spot post, and whether it accepts the node.",
  });
}

}  // namespace kdv::quality
