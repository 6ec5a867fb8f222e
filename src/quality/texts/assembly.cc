/*
 * Builds the written report of a node check from scored summaries. Assemble counts the node's rows
 * by gate once, and the headline, figures, lines and summary table draw on those counts, so they
 * agree; a reduced check uses the summary's class totals instead. Sections are added in a fixed
 * order, and only then can the top lines be linked to them. At the end it copies the node's
 * summary, attaches trimmed copies of the peers and the run's settings, and stores the result as
 * JSON, leaving the input untouched.
 */
#include "quality/texts/assembly.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include "pyfmt/pyfmt.h"
#include "quality/rules.h"
#include "quality/texts/fields_text.h"
#include "quality/texts/identity_text.h"
#include "quality/texts/junk_text.h"
#include "quality/texts/reference_text.h"
#include "quality/texts/text_forms.h"

namespace kdv::quality {
namespace {

// Used as section titles and, for the first two, as line labels. Assemble links lines to sections
// by exact text, so both sides must take it from these constants.
constexpr std::string_view kJunk = "Potential Junk";
constexpr std::string_view kUnique = "Unique to Node";
constexpr std::string_view kFields = "Spot fields (heard spots)";
constexpr std::string_view kBeacons = "Beacon spots";

// Rows not confirmed, as the full check splits them: U passed every gate,
// Gates[g] failed the gate of rank g; J4 is their sum.
struct split {
  int64_t U = 0;
  // One slot fewer than kGateNames has names; slot g stands for the gate with value g + 1, as
  // lines() casts it back.
  std::array<int64_t, kGateNames.size() - 1> Gates{};
  int64_t J4 = 0;
};

// Junk is tested first, so an unproven row that failed a gate counts under that gate and not in U.
// Rows that are neither junk nor unproven are not counted.
split splitRows(const Summary& s) {
  split out;
  for (const Row& row : s.Rows) {
    if (row.Junk) {
      // Requires a junk row to name the gate it failed, as the rank indexes the array directly.
      ++out.Gates[Rank(row.Gate)];
      ++out.J4;
    } else if (row.Class == SpotClass::kUnproven) {
      ++out.U;
    }
  }
  return out;
}

// int64_t is long on some platforms and long long on others, while %lld calls for long long.
long long ll(int64_t n) { return static_cast<long long>(n); }

// Takes a share already in percent: 37.5 gives "37.5%".
std::string pct(double share) { return Sprintf("%.1f%%", share); }

// "12 calls", "1 call".
std::string callCount(int64_t n) { return Sprintf("%lld call%s", ll(n), pyfmt::Plural(n).c_str()); }

std::string hm(Time t) { return FormatClock(t).substr(0, 5); }
std::string ymdhm(Time t) { return FormatDateTime(t).substr(0, 16); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The Data used table's name of a source.
std::string sourceName(std::string_view source) {
  return source == kArchive || source == kTelnet ? SourceName(source) : "no data";
}

// The reduced form reports everything not confirmed as one share, because the split by gate
// belongs to the full check.
std::string headline(const Summary& s, const split& c, bool reduced) {
  if (reduced) {
    return Sprintf("%lld spots: %s confirmed, %s not confirmed", ll(s.SpotN),
                   pct(s.SpotsHeardPct).c_str(), fmtPct(s.SpotsNotHeard, s.SpotN).c_str());
  }
  return Sprintf("%lld spots: %s confirmed, %s Unique to Node, %s Potential Junk", ll(s.SpotN),
                 pct(s.SpotsHeardPct).c_str(), fmtPct(c.U, s.SpotN).c_str(),
                 fmtPct(c.J4, s.SpotN).c_str());
}

// The reduced form shows calls beside spots. The full form has no figure of its own for confirmed
// spots, so their share goes with the total, and the other two figures split the rest by U and J4.
std::vector<report::Figure> figures(const Summary& s, const split& c, bool reduced) {
  const std::string total = Sprintf("%lld spots", ll(s.SpotN));
  if (reduced) {
    return {
        {"Total emitted", total, callCount(s.Calls), "", ""},
        {"Confirmed", Sprintf("%lld (%s)", ll(s.SpotsHeard), pct(s.SpotsHeardPct).c_str()),
         callCount(s.CallsConfirmed) + " (" + fmtPct(s.CallsConfirmed, s.Calls) + ")", "", ""},
        {"Not confirmed", countPct(s.SpotsNotHeard, s.SpotN),
         callCount(s.CallsUnique) + " (" + fmtPct(s.CallsUnique, s.Calls) + ")", "", ""},
    };
  }
  return {
      {"Total emitted", total, "Confirmed: " + countPct(s.SpotsHeard, s.SpotN), "", ""},
      {std::string(kUnique), countPct(c.U, s.SpotN), "Likely Good Spots", "", ""},
      {std::string(kJunk), countPct(c.J4, s.SpotN), "Likely Bad Spots", "", ""},
  };
}

// The labels matter beyond display: Assemble looks them up to link a line to its section.
std::vector<report::Line> lines(const Summary& s, const split& c, bool reduced) {
  std::vector<report::Line> out;
  if (!reduced) {
    report::Line unique{std::string(kUnique), "", "none.", "", false};
    if (c.U > 0)
      unique.Text = countPct(c.U, s.SpotN) + ", confirmed by the node's spot rule. Listed below.";
    out.push_back(std::move(unique));

    report::Line junk{std::string(kJunk), "", "none.", "", c.J4 > 0};
    if (c.J4 > 0) {
      std::vector<std::string> kinds;
      // Slot g maps back to gate g + 1, and gates with no rows are skipped. Counts of {2, 0, 1, 0}
      // give two entries, a plural for the first gate and a singular for the third, after a total
      // of 3.
      for (size_t g = 0; g < c.Gates.size(); ++g) {
        const int64_t n = c.Gates[g];
        const auto gate = static_cast<Gate>(g + 1);
        if (n == 1) kinds.push_back("1 " + std::string(junkKind(gate)));
        if (n > 1) kinds.push_back(Sprintf("%lld %s", ll(n), std::string(junkKinds(gate)).c_str()));
      }
      junk.Text = countPct(c.J4, s.SpotN) + ": " + join(kinds, ", ") + ". Listed below.";
    }
    out.push_back(std::move(junk));
  }
  out.push_back(freqLine(s, frequency(s).first));
  if (!reduced) out.push_back({"Beacons heard", "", beaconLine(s.Beacons), "", false});
  return out;
}

// Both forms share the opening sentence but take their counts from different places: the reduced
// table uses the summary's bust and unproven totals, the full one the gate counts from splitRows.
std::string summaryText(const Summary& s, const split& c, const ReportInput& in) {
  const std::string head = Sprintf(
      "%lld CQ spots (%lld calls), CW, %s UTC, bands %s. A spot is confirmed when another "
      "skimmer spotted the same call within %s kHz and %d minutes",
      ll(s.SpotN), ll(s.Calls), in.Window.c_str(), shown(join(s.Bands, ", ")).c_str(),
      pyfmt::G(kConfirmKhz).c_str(), kConfirmMinutes);
  std::vector<std::string> out;
  if (in.Reduced) {
    out = {head + ", and not confirmed when none did. The unique spots, by what was spotted there:",
           "",
           "| Unique spots | Spots | Calls |",
           "| --- | --- | --- |",
           Sprintf(
               "| Busted call: other skimmers spotted a similar call there (listed below) | %lld | "
               "%lld |",
               ll(s.SpotJunk), ll(s.JunkCalls)),
           Sprintf("| Nothing was spotted there (unproven, listed below) | %lld | %lld |",
                   ll(s.SpotUnproven), ll(s.UnprovenCalls))};
    // Unchecked spots are not part of SpotN, so this row comes on top of the total in the opening
    // sentence.
    if (s.SpotsUnchecked > 0) {
      out.push_back(
          Sprintf("| Not checked (lookup cap; left out) | %lld | |", ll(s.SpotsUnchecked)));
    }
    return joinLines(out);
  }
  // The row texts are tied to gate ranks by position: 0 busted call, 1 caller spotted as CQ, 2
  // image or spur, 3 re-spot. Reordering the gates means reordering these rows, and a further gate
  // needs a row of its own to show in the table.
  out = {
      head +
          ". The rest are Unique to Node when they pass every gate of the spot rule checked, "
          "and Potential Junk when they fail one:",
      "",
      "| Not confirmed | Spots |",
      "| --- | --- |",
      Sprintf("| %s: confirmed by the node's spot rule | %lld |", std::string(kUnique).c_str(),
              ll(c.U)),
      Sprintf("| Potential Junk: busted call, other skimmers spotted a similar call there | %lld |",
              ll(c.Gates[0])),
      Sprintf("| Potential Junk: caller spotted as CQ, a different station within %s kHz heard by "
              "more than %d skimmers within %d km | %lld |",
              pyfmt::G(kZeroBeatKhz).c_str(), kAgree, kNearKm, ll(c.Gates[1])),
      Sprintf("| Potential Junk: image or spur of a stronger spot | %lld |", ll(c.Gates[2])),
      Sprintf(
          "| Potential Junk: re-spot, the same call again within %s kHz and %d minutes | %lld |",
          pyfmt::G(kConfirmKhz).c_str(), kConfirmMinutes, ll(c.Gates[3]))};
  if (s.SpotsUnchecked > 0) {
    out.push_back(Sprintf("| Not checked (lookup cap; left out) | %lld |", ll(s.SpotsUnchecked)));
  }
  return joinLines(out);
}

// The versions of `spotter` from the node feed, "not listed" for both when it isn't there.
std::pair<std::string, std::string> versionsOf(const ReportInput& in, const std::string& spotter) {
  if (in.Versions) {
    if (auto it = in.Versions->find(spotter); it != in.Versions->end()) return it->second;
  }
  return {"not listed", "not listed"};
}

// The nearby nodes' table, the node first.
std::string nearbyText(const Summary& s, const ReportInput& in) {
  std::vector<std::string> out = {
      "| Node | Software | km | Spots | Confirmed | Unique to Node | Potential Junk | Freq skew |",
      "| --- | --- | --- | --- | --- | --- | --- | --- |"};
  // Builds the row the same way for the node and its peers, counting the gate split afresh from
  // each summary's rows. That needs peers that still have their rows, so the trimmed copies made
  // in Assemble would show zeros.
  const auto row = [&](const Summary& p, std::optional<int64_t> km) {
    std::string id = shown(p.Spotter);
    if (p.Spotter == in.Spotter) id = "**" + id + "**";
    if (in.Reference && p.Spotter == in.Reference->Spotter) id += " (reference)";
    const auto [sk, ag] = versionsOf(in, p.Spotter);
    const split c = splitRows(p);
    // The temporary strings behind c_str() live until the end of the full expression, so
    // formatting has to finish inside this statement.
    out.push_back(Sprintf("| %s | %s / %s | %s | %lld | %s | %s | %s | %s |", id.c_str(),
                          shown(sk).c_str(), shown(ag).c_str(),
                          km ? std::to_string(*km).c_str() : "None", ll(p.SpotN),
                          pct(p.SpotsHeardPct).c_str(), countPct(c.U, p.SpotN).c_str(),
                          countPct(c.J4, p.SpotN).c_str(), ppmText(p.PPMMedian).c_str()));
  };
  // The node itself is at distance 0; a peer without a distance shows None.
  row(s, 0);
  for (const auto& p : in.Peers) row(*p, p->Km);
  out.emplace_back();
  out.push_back(Sprintf(
      "The %zu nodes nearest the station that spotted on its bands, its own "
      "included, each scored the same way %s Software is skimmer / "
      "Aggregator as each node reports it in Kestrel's node feed now. %s and %s are "
      "each node's unique spots passing and failing the same checks. Delay, "
      "repeats and SNR figures for every node are in the JSON report.",
      in.Peers.size(), in.Runs.empty() ? "on the same days." : "on the run's spans and hours.",
      std::string(kUnique).c_str(), std::string(kJunk).c_str()));
  return joinLines(out);
}

// The local run's "Data used": its logs, what they were scored against, and
// what could not be judged yet.
std::string localDataUsedText(const ReportInput& in) {
  std::vector<std::string> out = {
      "| Run log | Span (kHz) | From (UTC) | To (UTC) | Spots | Outages |",
      "| --- | --- | --- | --- | --- | --- |"};
  for (const runlog::Run& run : in.Runs) {
    std::vector<std::string> spans;
    for (const runlog::SpanAt& span : run.Spans) {
      std::vector<std::string> ranges;
      for (const runlog::Range& r : span.Ranges)
        ranges.push_back(Sprintf("%.1f to %.1f", r.Lo, r.Hi));
      // Start times are needed only to tell several spans apart; a run with one span shows just
      // its ranges.
      spans.push_back((run.Spans.size() > 1 ? "from " + hm(span.Since) + " " : std::string()) +
                      join(ranges, " and "));
    }
    int64_t spots = 0;
    // Adds 1 for each spot inside the run, both ends included.
    for (const Spot* s : run.Spots) spots += s->T >= run.Start && s->T <= run.End;
    std::vector<std::string> outages;
    for (const runlog::Outage& o : run.Down) {
      // Outages that only touch the run's edge are dropped and the rest are clipped to it. For a
      // run from 10:00 to 12:00, an outage from 09:30 to 10:15 shows as 10:00-10:15, and one
      // ending at 10:00 is left out.
      if (o.B <= run.Start || o.A >= run.End) continue;
      outages.push_back(hm(std::max(o.A, run.Start)) + "-" + hm(std::min(o.B, run.End)));
    }
    out.push_back(Sprintf("| %s | %s | %s | %s | %lld | %s |",
                          shown(std::filesystem::path(run.Path).filename().string()).c_str(),
                          spans.empty() ? "not logged" : join(spans, ", ").c_str(),
                          ymdhm(run.Start).c_str(), ymdhm(run.End).c_str(), ll(spots),
                          outages.empty() ? "none" : join(outages, ", ").c_str()));
  }
  std::string sources;
  if (in.Reduced) {
    sources = "the Kestrel spot lookup (the day isn't in the archive yet)";
  } else {
    std::vector<std::string> each;
    const auto any = [&](std::string_view source) {
      return std::any_of(in.Coverage.begin(), in.Coverage.end(),
                         [&](const Coverage& c) { return c.Source == source; });
    };
    if (any(kArchive)) each.emplace_back("Kestrel's archive");
    if (any(kTelnet)) each.emplace_back("the recording of Kestrel's telnet feed by this machine");
    sources = join(each, " and ");
  }
  out.emplace_back();
  out.push_back("Scored against " + sources +
                " for the same hours. Nearby nodes and the reference are scored only inside the "
                "run's spans and "
                "hours, outside its outages.");
  std::vector<std::string> gaps;
  for (const Coverage& c : in.Coverage) {
    // The date is printed with the start only; the end is a bare clock time.
    for (const Span& g : c.Gaps) gaps.push_back(ymdhm(g.A) + "-" + hm(g.B));
  }
  if (!gaps.empty()) {
    out.emplace_back();
    out.push_back(
        Sprintf(
            "Not judged, as the telnet recording doesn't cover a spot's whole window (±%d min): ",
            kMarginMinutes) +
        join(gaps, ", ") + ".");
  }
  if (in.NodePart && in.NodePart->NotJudged > 0) {
    out.emplace_back();
    out.push_back(Sprintf(
        "%lld of the run's spots are left out of the totals for that reason: rerun once Kestrel "
        "publishes the day, or, for spots near the end of the recording, once it has recorded "
        "%d minutes past them.",
        ll(in.NodePart->NotJudged), kMarginMinutes));
  }
  return joinLines(out);
}

std::string dataUsedText(const ReportInput& in) {
  if (!in.Runs.empty()) return localDataUsedText(in);
  std::vector<std::string> out = {"| UTC day | From | To | Source | Gaps |",
                                  "| --- | --- | --- | --- | --- |"};
  for (const Coverage& c : in.Coverage) {
    // An end at midnight closes the piece's day, so it shows as 24:00 instead of 00:00. The first
    // test leaves a piece of no length at midnight as 00:00.
    const std::string to = c.To > c.From && c.To == DayOf(c.To) ? "24:00" : hm(c.To);
    std::string gaps = "whole span";
    // Without a source nothing in the piece was covered, so the whole span is the gap, whatever
    // c.Gaps holds.
    if (!c.Source.empty()) {
      std::vector<std::string> each;
      for (const Span& g : c.Gaps) each.push_back(hm(g.A) + "-" + hm(g.B));
      gaps = each.empty() ? "none" : join(each, ", ");
    }
    // The read error is shown only when no source covered the piece.
    const std::string source = c.Source.empty() && !c.Unread.empty()
                                   ? "could not be read: " + shown(c.Unread)
                                   : sourceName(c.Source);
    out.push_back(Sprintf("| %s | %s | %s | %s | %s |", FormatDate(c.Day).c_str(),
                          hm(c.From).c_str(), to.c_str(), source.c_str(), gaps.c_str()));
  }
  // Same condition as the Matched flag in the stored summary, so text and JSON agree.
  if (in.Match && !in.Reduced) {
    out.emplace_back();
    out.push_back(
        Sprintf("Matched: the reference and nearby nodes are scored only where the station "
                "was spotting each day: on its bands, within %s kHz of its frequency range "
                "on each band and within %d min of its spots there.",
                pyfmt::G(kConfirmKhz).c_str(), kConfirmMinutes));
  }
  return joinLines(out);
}

// Writes one Markdown bullet per limit that applies to the run. The bullets on confirmation,
// unique spots and figures without a bar are always there; the others depend on the input.
std::string limitsText(const ReportInput& in) {
  std::vector<std::string> out;
  if (in.Reduced) {
    out.push_back(Sprintf(
        "- **Reduced check (Kestrel spot lookup):** at most %d spots per query, so "
        "no bust search, image spots or nearby nodes.%s",
        kLookupCap,
        in.Runs.empty() ? "" : " Rerun once Kestrel publishes the run's day for the full check."));
    for (const std::string& note : in.LookupNotes) out.push_back("- " + note);
  }
  out.push_back(
      Sprintf("- Spots are confirmed when another node on Kestrel reports the same call "
              "within %d minutes and %s kHz of the reported spot. The station's own nodes "
              "(the same base call) don't count, except the named reference.",
              kConfirmMinutes, pyfmt::G(kConfirmKhz).c_str()));
  if (in.ExcludeExperimental) {
    out.push_back(Sprintf(
        "- Experimental skimmers excluded: only CW Skimmer and Skimmer Server nodes on Kestrel's "
        "node "
        "feed confirm, show similar calls or appear as nearby nodes, besides the named reference. "
        "Left out: %zu experimental or unknown spotter%s and %zu not on the node feed (offline). "
        "Versions are the node feed's now, not on the days scored: a node that changed software "
        "since is judged by what it runs today.",
        in.Experimental, in.Experimental == 1 ? "" : "s", in.Offline));
  }
  // Left out when peers were not wanted or the check is reduced, as the reduced bullet already
  // says there are no nearby nodes.
  if (in.Grid.empty() && !in.NoPeers && !in.Reduced) {
    out.push_back(
        "- Nearby nodes not compared: no grid set, and the node isn't in Kestrel's node "
        "feed (give --grid, or Grid in the app).");
  }
  if (in.Reference && in.Reference->FromLog) {
    out.push_back("- " + in.Reference->Spotter +
                  "'s spots come from its Aggregator log, so they show what it sent, not what "
                  "Kestrel accepted.");
  }
  // One telnet piece is enough for the note; the break keeps several days from repeating it.
  for (const Coverage& c : in.Coverage) {
    if (c.Source != kTelnet) continue;
    out.push_back(
        Sprintf("- A telnet recording counts only where it covers a spot's whole window "
                "(±%d min); Data used shows its gaps.",
                kMarginMinutes));
    break;
  }
  out.push_back(
      "- Unique spots mix stations only this node heard, callers spotted as CQ and misreads. "
      "A busted call is a lead, not proof: the similar call can be another real station.");
  // The full form leaves images out of this list, since there an image is one of the gates and
  // counts as junk.
  out.push_back(in.Reduced
                    ? "- Frequency skew, repeats, images, SNR, speed and timing are reported "
                      "with no pass/fail bar."
                    : "- Frequency skew, repeats, SNR, speed and timing are reported with no "
                      "pass/fail bar.");
  return joinLines(out);
}

// The stored Summary's JSON. Its peer list is written even when empty, so a
// reader always finds the key.
std::string dataJSON(const Summary& stored) {
  std::string json = stored.JSON();
  // Summary::JSON leaves the key out for an empty list, so the object is reopened: its closing
  // brace is dropped, then written again after the key. The leading comma is valid because the
  // object always has earlier members, such as the spotter.
  if (stored.Peers.empty()) {
    json.pop_back();
    json += ", \"peers\": []}";
  }
  return json;
}

}  // namespace

// Fills `report` and returns the summary stored in it. in.Node must be set, as it is read at once;
// without a reference, a head-to-head result or a feed entry, the sections built from them are
// left out.
Summary Assemble(report::Report& report, const ReportInput& in) {
  const Summary& s = *in.Node;
  const split c = splitRows(s);
  const bool full = !in.Reduced;
  const Summary* r = in.Reference.get();
  const std::shared_ptr<HeadToHead> h2h = in.NodePart ? in.NodePart->H2H : nullptr;

  report.Headline = headline(s, c, in.Reduced);
  report.Verdict = report.Headline;
  report.Figures = figures(s, c, in.Reduced);
  report.Lines = lines(s, c, in.Reduced);

  if (r) {
    report.Section("Side by side with the reference",
                   sideBySideText(s, *r, !in.Runs.empty(), in.Match));
    if (in.Match && full) {
      report.Section("Matched with the reference", unpairedText(r->Spotter, r->RefOnly, r->NodeOnly,
                                                                false, "on days both spotted"));
    }
  }
  if (h2h) report.Section("Matched with the reference", h2hText(in.Ref, *h2h));
  report.Section("Summary", summaryText(s, c, in));
  report.Section("Node identity", identityText(in.Spotter, in.Entry, in.FeedCount));
  if (!in.Peers.empty()) report.Section("Compared with nearby nodes", nearbyText(s, in));
  // The decoder lines of every run log, pooled for the junk and unique listings; empty when there
  // are no logs.
  std::vector<DecoderLine> decoder;
  for (const runlog::Run& run : in.Runs)
    decoder.insert(decoder.end(), run.Raws.begin(), run.Raws.end());
  // The full check lists rows by gate result, the reduced one by class. A group with no rows adds
  // no section, which also leaves its top line without a jump target.
  if (full) {
    const std::vector<junkGroup> junk = junkGroups(s.Rows, true);
    if (!junk.empty()) report.Section(std::string(kJunk), junkText(junk, decoder, true));
    const std::vector<junkGroup> unique = junkGroups(s.Rows, false);
    if (!unique.empty()) report.Section(std::string(kUnique), junkText(unique, decoder, false));
  } else {
    for (auto [cls, title] :
         {std::pair{SpotClass::kBust, "Busts"}, std::pair{SpotClass::kUnproven, "Unproven"}}) {
      if (auto list = classList(s.Rows, cls, title)) report.Section(list->Title, list->Body);
    }
  }
  if (auto list = classList(s.Rows, SpotClass::kNotChecked, "Not checked")) {
    report.Section(list->Title, list->Body);
  }
  // Before :: the name `report` means the namespace, even though the parameter hides it elsewhere
  // in the function, as lookup there ignores variables.
  report::Section images = imageSection(s.Images, in.Reduced);
  report.Section(images.Title, images.Body);
  report.Section(std::string(kFields), spotFieldsText(s, in.Peers));
  if (!s.Beacons.empty()) report.Section(std::string(kBeacons), beaconText(s.Beacons));
  report.Section("Data used", dataUsedText(in));
  report.Section("Limits", limitsText(in));
  if (in.Entry)
    report.Section("Node feed entry", "```json\n" + pyfmt::Dumps(*in.Entry, 1) + "\n```");

  // A line jumps to its section when the report has one.
  const std::pair<std::string_view, std::string_view> targets[] = {
      {kJunk, kJunk}, {kUnique, kUnique}, {"Frequency", kFields}, {"Beacons heard", kBeacons}};
  // Runs after the sections have been added, since it searches the finished list. A line whose
  // label isn't in the table, or whose section was left out, keeps the Goto it came with.
  for (report::Line& line : report.Lines) {
    for (const auto& [label, title] : targets) {
      if (line.Label != label) continue;
      for (const report::Section& section : report.Sections) {
        if (section.Title == title) line.Goto = title;
      }
    }
  }

  // A copy, so that settings and peers can be attached without changing the caller's summary.
  Summary stored = s;
  for (const auto& p : in.Peers) {
    // The peers are held by shared pointers, so trimming them in place would strip the summaries
    // the caller holds; each is copied first. The copy loses its rows, fields and hours and gains
    // the versions from the node feed.
    auto copy = std::make_shared<Summary>(*p);
    copy->Rows.clear();
    copy->Fields.reset();
    copy->Hours.clear();
    std::tie(copy->SkVer, copy->AgVer) = versionsOf(in, p->Spotter);
    stored.Peers.push_back(std::move(copy));
  }
  stored.RefNode = in.Ref;
  stored.Matched = in.Match && full;
  stored.ExcludedExperimental = in.ExcludeExperimental;
  if (r) {
    stored.RefOnly = r->RefOnly;
    stored.NodeOnly = r->NodeOnly;
  }
  // When both are present the head-to-head lists replace the reference's, so the stored lists
  // agree with the HeadToHead kept beside them.
  if (h2h) {
    stored.RefOnly = h2h->RefOnly;
    stored.NodeOnly = h2h->NodeOnly;
    stored.HeadToHead = h2h;
  }
  // Serialised last, since it has to include everything set above; the same summary is returned.
  report.Data = dataJSON(stored);
  return stored;
}

}  // namespace kdv::quality
