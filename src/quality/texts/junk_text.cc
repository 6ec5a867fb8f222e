/*
 * Builds the report's tables and lines on junk, unproven, image and beacon spots. Junk and
 * unproven spots take two steps: junkGroups folds the rows into sorted groups, then junkText
 * prints them, with decoder text when a run has any. classList and beaconText group and print in
 * one go, and imageSection lists its images one by one. The tables stop at kMaxTableRows, while
 * addMoreLine gets the full count. Groups and their keys point into the caller's rows, which must
 * stay alive and unmoved until the text is made.
 */
#include "quality/texts/junk_text.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "pyfmt/pyfmt.h"
#include "quality/engine/counter.h"
#include "quality/rules.h"
#include "quality/texts/text_forms.h"

namespace kdv::quality {
namespace {

// Indexed by Rank(gate), as is kKinds, so both lists must follow the rank order and a rank above 3
// would read past the end. junkText asks for a kind only when it prints junk groups.
constexpr std::string_view kKind[] = {"busted call", "caller spotted as CQ", "image or spur",
                                      "re-spot"};
constexpr std::string_view kKinds[] = {"busted calls", "callers spotted as CQ", "images or spurs",
                                       "re-spots"};

// A grouping key of up to three texts, viewed in the rows they come from so
// that grouping a busy day's rows allocates nothing per row.
using groupKey = std::array<std::string_view, 3>;
struct groupKeyHash {
  // Multiplying before mixing in each part makes the order count, so a band and call swapped
  // between places do not cancel out. Overflow simply wraps, as size_t is unsigned.
  size_t operator()(const groupKey& key) const {
    size_t h = 0;
    for (const std::string_view part : key) h = h * 1000003 ^ std::hash<std::string_view>{}(part);
    return h;
  }
};
using groupIndex = std::unordered_map<groupKey, size_t, groupKeyHash>;

// A reduced-check group: the first row, how many rows, and the similar calls
// its rows name.
struct group {
  const Row* row = nullptr;
  int64_t n = 0;
  Counter real;
};

// The key with the highest count, the earliest winning a tie; empty when none.
std::string mostCommon(const Counter& counter) {
  std::string best;
  int64_t best_n = 0;
  for (const std::string& k : counter.Keys) {
    // The strict comparison lets the earlier key keep a tie: counts of 2, 3 and 3 return the
    // second key.
    if (counter.Get(k) > best_n) {
      best = k;
      best_n = counter.Get(k);
    }
  }
  return best;
}

}  // namespace

std::string_view junkKind(Gate gate) { return kKind[Rank(gate)]; }

std::string_view junkKinds(Gate gate) { return kKinds[Rank(gate)]; }

std::vector<junkGroup> junkGroups(std::span<const Row> rows, bool junk) {
  std::vector<junkGroup> groups;
  groupIndex at;
  for (const Row& row : rows) {
    // With junk false this keeps only the unproven rows among those that passed, so spots of other
    // classes do not reach the table.
    if (row.Junk != junk || (!junk && row.Class != SpotClass::kUnproven)) continue;
    // The current size is the index the new group will get, so the push must follow directly on an
    // insertion. The gate is part of the key: one call on one band that failed two different
    // checks makes two groups.
    const auto [it, added] = at.try_emplace({row.Band, row.Call, Name(row.Gate)}, groups.size());
    if (added) groups.push_back({&row, 0});
    ++groups[it->second].n;
  }
  // Orders by gate rank, then by most skimmers behind the similar call, then by most spots, then
  // by earliest time. The first row stands for its group in these comparisons and in the table.
  // Times compare as text, which works because the year-first form sorts by date.
  std::stable_sort(groups.begin(), groups.end(), [](const junkGroup& a, const junkGroup& b) {
    const size_t rank_a = Rank(a.row->Gate), rank_b = Rank(b.row->Gate);
    if (rank_a != rank_b) return rank_a < rank_b;
    if (a.row->RealSkimmers != b.row->RealSkimmers)
      return a.row->RealSkimmers > b.row->RealSkimmers;
    if (a.n != b.n) return a.n > b.n;
    return a.row->T < b.row->T;
  });
  return groups;
}

std::string junkText(std::span<const junkGroup> groups, std::span<const DecoderLine> lines,
                     bool junk) {
  std::vector<std::string> out;
  if (junk) {
    out.push_back(
        "Unique spots that failed a check, with the evidence. A lead, not proof: confirm with the "
        "decoder text, a recording or a listen on the air.");
  } else {
    out.push_back(Sprintf(
        "Unique spots that passed every check. Closest to failing: what other skimmers spotted "
        "within %s kHz and %d minutes.",
        pyfmt::G(kConfirmKhz).c_str(), kConfirmMinutes));
  }
  // The empty line ends the paragraph, which Markdown needs before a table.
  out.emplace_back();
  std::string header = junk ? "| First | Band | kHz | Call | Spots | Issue | Evidence |"
                            : "| First | Band | kHz | Call | Spots | Closest to failing |";
  std::string rule = junk ? "| --- | --- | --- | --- | --- | --- | --- |"
                          : "| --- | --- | --- | --- | --- | --- |";
  // One flag governs the header, the rule and the rows, so the column counts stay equal. A row
  // without a matching line still gets its cell, left empty.
  const bool decoder = !lines.empty();
  if (decoder) {
    header += " Decoder text |";
    rule += " --- |";
  }
  out.push_back(std::move(header));
  out.push_back(std::move(rule));
  for (size_t i = 0; i < groups.size() && i < kMaxTableRows; ++i) {
    const Row& row = *groups[i].row;
    const long long n = groups[i].n;
    std::string line =
        junk
            ? Sprintf("| %s | %s | %.1f | %s | %lld | %s | %s |", row.T.c_str(),
                      shown(row.Band).c_str(), row.Khz, shown(row.Call).c_str(), n,
                      std::string(junkKind(row.Gate)).c_str(), shown(row.Why).c_str())
            : Sprintf("| %s | %s | %.1f | %s | %lld | %s |", row.T.c_str(), shown(row.Band).c_str(),
                      row.Khz, shown(row.Call).c_str(), n, shown(row.Why).c_str());
    if (decoder) line += " " + decoderText(lines, row) + " |";
    out.push_back(std::move(line));
  }
  addMoreLine(out, groups.size());
  return joinLines(out);
}

std::optional<report::Section> classList(std::span<const Row> rows, SpotClass cls,
                                         std::string_view title) {
  // Groups by band and call alone; the third part of the key stays empty. Each group also tallies
  // the likely real calls its rows name, so the table can show the most frequent one instead of
  // the first row's.
  std::vector<group> groups;
  groupIndex at;
  for (const Row& row : rows) {
    if (row.Class != cls) continue;
    const auto [it, added] = at.try_emplace({row.Band, row.Call, {}}, groups.size());
    if (added) groups.push_back({&row, 0, {}});
    group& g = groups[it->second];
    ++g.n;
    if (!row.Real.empty()) g.real.Add(row.Real, 1);
  }
  if (groups.empty()) return std::nullopt;
  std::stable_sort(groups.begin(), groups.end(), [](const group& a, const group& b) {
    if (a.n != b.n) return a.n > b.n;
    return a.row->T < b.row->T;
  });
  std::vector<std::string> out = {"| First | Band | kHz | Call | Spots | Likely real call | Why |",
                                  "| --- | --- | --- | --- | --- | --- | --- |"};
  int64_t total = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    const group& g = groups[i];
    total += g.n;
    // Goes on instead of stopping, because the title's total must include the groups beyond the
    // table. If groups of 5, 3 and 1 spots met a limit of two rows, the title would still say 9
    // spots.
    if (i >= kMaxTableRows) continue;
    out.push_back(Sprintf("| %s | %s | %.1f | %s | %lld | %s | %s |", g.row->T.c_str(),
                          shown(g.row->Band).c_str(), g.row->Khz, shown(g.row->Call).c_str(),
                          static_cast<long long>(g.n), shown(mostCommon(g.real)).c_str(),
                          shown(g.row->Why).c_str()));
  }
  addMoreLine(out, groups.size());
  return report::Section{Sprintf("%s (%lld spot%s)", std::string(title).c_str(),
                                 static_cast<long long>(total), pyfmt::Plural(total).c_str()),
                         joinLines(out)};
}

report::Section imageSection(std::span<const Image> images, bool reduced) {
  std::string offsets;
  // The offsets in the text are read from the rule table itself, so the explanation follows a
  // change to the rules.
  for (const ImageOffset& o : kImageOffsets) {
    if (!offsets.empty()) offsets += ", ";
    offsets += Sprintf("%s kHz (±%s)", pyfmt::G(o.Offset).c_str(), pyfmt::G(o.Tolerance).c_str());
  }
  const std::string closing = Sprintf(
      "Two spots of the same call on a band within %d s, one heard by other skimmers and one not, "
      "offset by %s: the unheard one is likely an image or spur. %s",
      kImageSeconds, offsets.c_str(),
      reduced ? "Reported, not judged." : "Each counts as Potential Junk (image or spur).");
  std::string title = Sprintf("Image or spur spots (%zu)", images.size());
  // The explanation is given even when nothing was found, so the reader learns what was looked
  // for.
  if (images.empty()) return {std::move(title), "None found.\n\n" + closing};
  std::vector<std::string> out = {"| Time | Band | Call | kHz | Heard at | Offset |",
                                  "| --- | --- | --- | --- | --- | --- |"};
  for (size_t i = 0; i < images.size() && i < kMaxTableRows; ++i) {
    const Image& image = images[i];
    out.push_back(Sprintf("| %s | %s | %s | %.1f | %.1f | %+.1f kHz |", image.T.c_str(),
                          shown(image.Band).c_str(), shown(image.Call).c_str(), image.Khz,
                          image.RightKhz, image.Offset));
  }
  addMoreLine(out, images.size());
  return {std::move(title), joinLines(out) + "\n\n" + closing};
}

std::string beaconLine(std::span<const Beacon> beacons) {
  // Returning here also keeps a zero total away from the percentage below.
  if (beacons.empty()) return "none.";
  std::unordered_set<std::string_view> calls;
  int64_t confirmed = 0;
  for (const Beacon& beacon : beacons) {
    // The set counts distinct calls whatever their band: five spots of two calls, three of them
    // confirmed, read as "5 beacon spots of 2 beacons" with 3 as the confirmed count.
    calls.insert(beacon.Call);
    if (beacon.Confirmed) ++confirmed;
  }
  const auto spots = static_cast<int64_t>(beacons.size());
  const auto distinct = static_cast<int64_t>(calls.size());
  return Sprintf(
      "%lld beacon spot%s of %lld beacon%s, %s confirmed by other skimmers. Not counted in the "
      "score above. Listed below.",
      static_cast<long long>(spots), pyfmt::Plural(spots).c_str(), static_cast<long long>(distinct),
      pyfmt::Plural(distinct).c_str(), countPct(confirmed, spots).c_str());
}

std::string beaconText(std::span<const Beacon> beacons) {
  struct beaconGroup {
    const Beacon* first;
    int64_t spots = 0;
    int64_t confirmed = 0;
  };
  std::vector<beaconGroup> groups;
  groupIndex at;
  for (const Beacon& beacon : beacons) {
    // Call and band form the key, so a beacon heard on two bands gets two rows.
    const auto [it, added] = at.try_emplace({beacon.Call, beacon.Band, {}}, groups.size());
    if (added) groups.push_back({&beacon});
    ++groups[it->second].spots;
    if (beacon.Confirmed) ++groups[it->second].confirmed;
  }
  // Sorting by call keeps a beacon's bands together, and the frequency of each group's first spot
  // puts them in ascending order, which band names sorted as text would not.
  std::stable_sort(groups.begin(), groups.end(), [](const beaconGroup& a, const beaconGroup& b) {
    if (a.first->Call != b.first->Call) return a.first->Call < b.first->Call;
    return a.first->Khz < b.first->Khz;
  });
  std::vector<std::string> out = {"| Beacon | Band | Spots | Confirmed | Not confirmed |",
                                  "| --- | --- | --- | --- | --- |"};
  for (size_t i = 0; i < groups.size() && i < kMaxTableRows; ++i) {
    const beaconGroup& g = groups[i];
    // The last column is what remains: 4 spots with 3 confirmed leave 1. It cannot go below zero,
    // since a confirmed spot is also counted in spots.
    out.push_back(Sprintf("| %s | %s | %lld | %lld | %lld |", shown(g.first->Call).c_str(),
                          shown(g.first->Band).c_str(), static_cast<long long>(g.spots),
                          static_cast<long long>(g.confirmed),
                          static_cast<long long>(g.spots - g.confirmed)));
  }
  addMoreLine(out, groups.size());
  return joinLines(out) + Sprintf(
                              "\n\nSpots Kestrel types as beacons (NCDXF B, BEACON) are not "
                              "counted in the score above. A "
                              "beacon spot is confirmed when another skimmer spotted the same call "
                              "as a beacon on the same "
                              "band within %s kHz and %d minutes.",
                              pyfmt::G(kConfirmKhz).c_str(), kConfirmMinutes);
}

}  // namespace kdv::quality
