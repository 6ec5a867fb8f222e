/*
 * Writes the Markdown bodies that compare this run with a reference node. Each body grows as a
 * vector of lines, with empty ones to part paragraphs from tables, and joinLines turns it into one
 * string at the end. The two-sided facts table serves both the side-by-side text and the log
 * comparison, and the latter also embeds the whole text on unpaired spots as a single entry. Lists
 * are cut at kMaxTableRows, with the remainder stated below them.
 */
#include "quality/texts/reference_text.h"

#include <algorithm>
#include <vector>

#include "pyfmt/pyfmt.h"
#include "quality/rules.h"
#include "quality/texts/text_forms.h"

namespace kdv::quality {
namespace {

// The table rows of both sides' facts, with `ref` naming the reference's columns.
void addFactsTable(std::vector<std::string>& lines, const Summary& node, const Summary& ref,
                   std::string_view ref_name) {
  // Sprintf's %s needs a zero-terminated string, which a string_view doesn't promise.
  const std::string name(ref_name);
  lines.push_back(Sprintf("| | This run spots | This run calls | %s spots | %s calls |",
                          name.c_str(), name.c_str()));
  lines.push_back("| --- | --- | --- | --- | --- |");
  const std::array<std::string, 6> n = facts(node), r = facts(ref);
  const char* labels[] = {"**Total emitted**", "Confirmed", "Not confirmed"};
  for (size_t i = 0; i < 3; ++i) {
    // facts() alternates spots and calls, so row i takes entries 2i and 2i + 1 of each side:
    // "Confirmed" (i = 1) reads 2 and 3. No empty line follows the last row, because
    // sideBySideText adds its skew row straight to this table.
    lines.push_back(Sprintf("| %s | %s | %s | %s | %s |", labels[i], n[2 * i].c_str(),
                            n[2 * i + 1].c_str(), r[2 * i].c_str(), r[2 * i + 1].c_str()));
  }
}

// "4 (40.0%), 2 not checked yet": the list's spots heard by other skimmers.
std::string heardCount(std::span<const Unpaired> list) {
  const auto others =
      std::count_if(list.begin(), list.end(), [](const Unpaired& u) { return u.Others; });
  const auto unchecked =
      std::count_if(list.begin(), list.end(), [](const Unpaired& u) { return u.NotChecked; });
  // Unchecked spots stay in the whole, so the share can still rise: of 10 spots with 4 heard and 2
  // unchecked, it is 40.0%, not 4 of 8. An empty list gives "0 (0.0%)".
  std::string text = countPct(others, static_cast<int64_t>(list.size()));
  if (unchecked > 0) text += Sprintf(", %lld not checked yet", static_cast<long long>(unchecked));
  return text;
}

// Appends a titled table of one side's spots, or "None." when there are none. The empty line it
// starts with keeps the title from running into the table or paragraph before it.
void addList(std::vector<std::string>& lines, const std::string& title,
             std::span<const Unpaired> list, bool decoded_column) {
  lines.emplace_back();
  lines.push_back("**" + title + "**");
  lines.emplace_back();
  if (list.empty()) {
    lines.push_back("None.");
    return;
  }
  if (decoded_column) {
    lines.push_back("| UTC | Band | kHz | Call | Heard by others | Decoded by this run |");
    lines.push_back("| --- | --- | --- | --- | --- | --- |");
  } else {
    lines.push_back("| UTC | Band | kHz | Call | Heard by others |");
    lines.push_back("| --- | --- | --- | --- | --- |");
  }
  for (size_t i = 0; i < list.size() && i < kMaxTableRows; ++i) {
    const Unpaired& u = list[i];
    // Others wins over NotChecked: a spot already known to be heard reads "Yes" even if its check
    // is still open.
    const char* heard = u.Others ? "Yes" : u.NotChecked ? "Not checked" : "No";
    std::string line = Sprintf("| %s | %s | %.1f | %s | %s |", u.T.c_str(), shown(u.Band).c_str(),
                               u.Khz, shown(u.Call).c_str(), heard);
    // The row already ends in "|", so this only adds the sixth cell, matching the wider header
    // above.
    if (decoded_column) line += " " + upperFirst(u.Decoded) + " |";
    lines.push_back(std::move(line));
  }
  // Takes the full size, not the rows written, since addMoreLine works out the remainder itself.
  addMoreLine(lines, list.size());
}

// MM-DD HH:MM, UTC.
std::string monthDayClock(Time t) {
  const Civil c = ToCivil(t);
  return Sprintf("%02d-%02d %02d:%02d", c.Month, c.Day, c.Hour, c.Minute);
}

std::string clock(Time t) {
  const Civil c = ToCivil(t);
  return Sprintf("%02d:%02d", c.Hour, c.Minute);
}

}  // namespace

std::array<std::string, 6> facts(const Summary& summary) {
  // Each share is taken of its own kind's total, spots of SpotN and calls of Calls. addFactsTable
  // picks entries by position, so the order here must stay spots, then calls, in each pair.
  return {
      std::to_string(summary.SpotN),
      std::to_string(summary.Calls),
      countPct(summary.SpotsHeard, summary.SpotN),
      countPct(summary.CallsConfirmed, summary.Calls),
      countPct(summary.SpotsNotHeard, summary.SpotN),
      countPct(summary.CallsUnique, summary.Calls),
  };
}

std::string sideBySideText(const Summary& node, const Summary& ref, bool local, bool match) {
  std::vector<std::string> lines;
  addFactsTable(lines, node, ref, ref.Spotter);
  // Continues the facts table, so it must come before any empty line. A skew belongs to a side as
  // a whole, hence the blank cells under calls.
  lines.push_back(Sprintf("| Frequency skew | %s | | %s | |", ppmText(node.PPMMedian).c_str(),
                          ppmText(ref.PPMMedian).c_str()));
  lines.emplace_back();
  // `local` is tested first, so `match` has no effect on a local run's wording.
  const char* scope = local   ? "spans and hours"
                      : match ? "bands, frequency range and time on each band"
                              : "hours and bands";
  lines.push_back(ref.Spotter + " scored the same way, on the same " + scope + " as this run" +
                  (ref.FromLog ? ", from the spots its Aggregator log shows it sent." : "."));
  return joinLines(lines);
}

std::string unpairedText(std::string_view ref, std::span<const Unpaired> ref_only,
                         std::span<const Unpaired> node_only, bool decodes,
                         std::string_view where) {
  const std::string name(ref);
  const std::string ref_title = "Only " + name + " (we missed)";
  const std::string node_title = "Only this node (" + name + " missed)";
  std::vector<std::string> lines = {"| | Spots | Heard by other skimmers |", "| --- | --- | --- |"};
  lines.push_back(Sprintf("| %s | %zu | %s |", ref_title.c_str(), ref_only.size(),
                          heardCount(ref_only).c_str()));
  lines.push_back(Sprintf("| %s | %zu | %s |", node_title.c_str(), node_only.size(),
                          heardCount(node_only).c_str()));
  lines.emplace_back();
  lines.push_back(Sprintf(
      "A spot is only on one side when the other has no spot of the same call within %s kHz and %d "
      "minutes, %s. Heard by other skimmers: a real call the other side missed; heard by none: a "
      "lead for a bust.",
      pyfmt::G(kPairKhz).c_str(), kPairMinutes, std::string(where).c_str()));
  if (decodes) {
    // Only the exact value "yes" counts as decoded; the rest make up the second number, so the two
    // add up to the list: 3 of 10 decoded leaves 7.
    const auto decoded = std::count_if(ref_only.begin(), ref_only.end(),
                                       [](const Unpaired& u) { return u.Decoded == "yes"; });
    lines.emplace_back();
    lines.push_back(Sprintf(
        "Of the %zu unique to %s, this run decoded %lld without spotting them (the call in its "
        "decoder's text within %s kHz and %d minutes) and never decoded %lld.",
        ref_only.size(), name.c_str(), static_cast<long long>(decoded),
        pyfmt::G(kDecodeKhz).c_str(), kDecodeMinutes,
        static_cast<long long>(static_cast<int64_t>(ref_only.size()) - decoded)));
  }
  addList(lines, ref_title, ref_only, decodes);
  // No decoder column here: the decoder is checked only for calls the reference alone sent.
  addList(lines, node_title, node_only, false);
  return joinLines(lines);
}

std::string h2hText(std::string_view ref, const HeadToHead& h) {
  const std::string name(ref);
  std::vector<std::string> lines = {
      Sprintf("This run against the spots %s's Aggregator log shows it sent, only where both were "
              "listening: the run inside its spans and outside its outages, and %s's log not "
              "silent for over %d s, decoding on the band within %d minutes, and inside the range "
              "it decoded there within %d minutes of the spot.",
              name.c_str(), name.c_str(), kSilentSeconds, kDecodingMinutes, kDecodingMinutes),
      "",
  };
  if (!h.Bands.empty()) {
    lines.push_back("| Band | Range decoded | Hours compared |");
    lines.push_back("| --- | --- | --- |");
    for (const H2HBand& b : h.Bands) {
      lines.push_back(
          Sprintf("| %s | %.1f to %.1f kHz | %.1f |", shown(b.Band).c_str(), b.Lo, b.Hi, b.Hours));
    }
  } else {
    // The stretches left out are still listed after this sentence, as they can show why nothing
    // was compared.
    lines.push_back(name + " never decoded inside the run's spans while both were listening.");
  }
  if (!h.Left.empty()) {
    lines.emplace_back();
    lines.push_back("Left out, while the run was listening:");
    lines.emplace_back();
    for (size_t i = 0; i < h.Left.size() && i < kMaxTableRows; ++i) {
      const LeftOut& left = h.Left[i];
      // Only the start carries the date: "05-03 14:05 to 14:20Z".
      lines.push_back("- " + left.What + ", " + monthDayClock(left.A) + " to " + clock(left.B) +
                      "Z");
    }
    addMoreLine(lines, h.Left.size());
  }
  // Without a shared band there is nothing to count, pair or time, so the text ends here.
  if (h.Bands.empty()) return joinLines(lines);
  lines.emplace_back();
  lines.push_back(Sprintf("Compared: %lld spots from this run, %lld from %s.",
                          static_cast<long long>(h.NodeSpots), static_cast<long long>(h.RefSpots),
                          name.c_str()));
  // Both summaries are dereferenced for the table, so it needs both; the pairing below doesn't
  // depend on them.
  if (h.Node && h.Ref) {
    lines.emplace_back();
    addFactsTable(lines, *h.Node, *h.Ref, name);
    lines.emplace_back();
    std::string scored =
        "Both sides scored the same way on the compared spots, against every other station's "
        "spots.";
    if (h.NotJudged > 0) {
      scored += Sprintf(
          " Not scored yet, as Kestrel's data doesn't cover their whole window (±%d min): %lld of "
          "the compared spots; they're still paired below.",
          kConfirmMinutes, static_cast<long long>(h.NotJudged));
    }
    lines.push_back(std::move(scored));
  }
  lines.emplace_back();
  // This entry holds many lines itself. That works because joinLines puts newlines only between
  // entries and unpairedText ends without one.
  lines.push_back(
      unpairedText(name, h.RefOnly, h.NodeOnly, h.Decodes, "where both were listening"));
  if (h.Lookup) {
    lines.emplace_back();
    lines.push_back(Sprintf(
        "Heard by others comes from the Kestrel spot lookup here (at most %d spots per call, "
        "newest first): a No for an older spot of a busy call can be the cap.",
        kLookupCap));
  }
  // With no shared call there is no first spot to compare, so the sentence is dropped rather than
  // filled with zeros.
  if (h.Shared > 0) {
    lines.emplace_back();
    // The comparison sets the lead whenever calls are shared.
    lines.push_back(Sprintf(
        "First spot on the %lld calls both spotted (per band): this run first %lld, %s first %lld, "
        "tie %lld; median lead %+.0f s (+ is this run first).",
        static_cast<long long>(h.Shared), static_cast<long long>(h.NodeFirst), name.c_str(),
        static_cast<long long>(h.RefFirst), static_cast<long long>(h.Tie), h.LeadS.value_or(0)));
  }
  return joinLines(lines);
}

}  // namespace kdv::quality
