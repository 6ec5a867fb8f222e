/*
 * Scores a station's last hours from a spot lookup that is asked one query after another.
 * RunLookup takes the station's own spots through nodeSpots, keeps the CQ ones inside the window
 * and groups them by base call. It then asks for each spotted form who else sent it, and joins
 * those answers with the station's spots into the context that Score judges against. Answers cut
 * short are noted in capped, which Score gets as well. The first failed query ends the run with
 * its error and no partial result.
 */
#include "quality/runs/lookup_run.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "calls/calls.h"
#include "quality/engine/index.h"
#include "quality/rules.h"
#include "quality/texts/text_forms.h"

namespace kdv::quality {
namespace {

static_assert(static_cast<size_t>(kLookupCap) == lookup::kMaxSpots,
              "the texts name the lookup's own cap");

constexpr int kCW = 1;
constexpr int kSayEvery = 20;

// The network's client behind the runners' interface.
class client final : public Lookup {
 public:
  explicit client(lookup::Lookup l) : l_(std::move(l)) {}
  Result<lookup::Answer> Query(int64_t max_age, std::string_view spotter, std::string_view dx,
                               std::string_view band, int mode) override {
    return l_.Query(max_age, spotter, dx, band, mode);
  }
  const std::vector<std::string>& BandCodes() const override { return l_.BandCodes(); }
  bool HasBand(std::string_view name) const override { return l_.HasBand(name); }
  int64_t QueryCount() const override { return l_.QueryCount(); }

 private:
  lookup::Lookup l_;
};

std::string hm(Time t) { return FormatClock(t).substr(0, 5); }

}  // namespace

void noteOthers(std::vector<std::string>& notes, std::string_view spotter, size_t others) {
  if (others == 0) return;
  notes.push_back(
      Sprintf("the lookup answered %zu spot%s of other spotters to the query for %s; "
              "left out",
              others, others == 1 ? "" : "s", std::string(spotter).c_str()));
}

namespace {

// The node's spots of the last `max_age` seconds: one query, or one per band
// when that answer was cut, with a note for each band cut again.
Result<spots::SpotList> nodeSpots(Lookup& l, std::string_view spotter, int64_t max_age,
                                  std::vector<std::string>& notes) {
  Result<lookup::Answer> all = l.Query(max_age, spotter, "", "", kCW);
  if (!all) return std::unexpected(std::move(all.error()));
  if (all->Complete) {
    noteOthers(notes, spotter, all->Others);
    return std::move(all->Spots);
  }
  // The cut answer is dropped whole and each band asked anew, so its spots are not joined twice
  // and others counts the band answers alone.
  spots::SpotList joined;
  size_t others = 0;
  for (const std::string& band : l.BandCodes()) {
    Result<lookup::Answer> a = l.Query(max_age, spotter, "", band, kCW);
    if (!a) return std::unexpected(std::move(a.error()));
    if (!a->Complete) {
      notes.push_back(band + ": the station's spots were capped at " + std::to_string(kLookupCap) +
                      "; only back to " + hm(oldest(a->Spots.Spots)) + "Z");
    }
    others += a->Others;
    joined.Append(a->Spots);
  }
  noteOthers(notes, spotter, others);
  return joined;
}

}  // namespace

// RunLookup makes its Lookup by calling this variable, so setting it changes where the answers
// come from.
std::function<Result<std::unique_ptr<Lookup>>()> NewLookup =
    []() -> Result<std::unique_ptr<Lookup>> {
  Result<lookup::Lookup> l = lookup::New();
  if (!l) return std::unexpected(std::move(l.error()));
  return std::make_unique<client>(std::move(*l));
};

Result<LookupResult> RunLookup(std::string_view spotter, std::string_view reference, int hours,
                               Time now, const std::function<bool(std::string_view)>& keep,
                               const Say& say, const Progress& progress) {
  Result<std::unique_ptr<Lookup>> made = NewLookup();
  if (!made) return std::unexpected(std::move(made.error()));
  Lookup& l = **made;
  const Time from = now - std::chrono::hours(hours);
  const int64_t max_age = int64_t{hours} * 3600;

  LookupResult out;
  Result<spots::SpotList> answer = nodeSpots(l, spotter, max_age, out.Notes);
  if (!answer) return std::unexpected(std::move(answer.error()));
  spots::SpotList node;
  node.Stores = answer->Stores;
  for (const Spot* s : *answer) {
    // The query is bounded by age alone, so the window is checked again here, counted back from
    // now.
    if (s->Kind == "CQ" && s->T >= from) node.Spots.push_back(s);
  }
  if (say) say("lookup: " + std::to_string(node.size()) + " CQ spots from " + std::string(spotter));

  // Base call -> the spotted forms of it, both in byte order.
  std::map<std::string_view, std::set<std::string_view>> calls;
  // The forms are views into the spots' texts, so node has to keep its stores to the end. K1ABC
  // and K1ABC/P are one call here but two queries.
  for (const Spot* s : node) calls[calls::Base(s->Dx)].insert(s->Dx.view());
  size_t queries = 0;
  for (const auto& [base, forms] : calls) queries += forms.size();
  // The lookup answers one query a second: the wait is known, and only
  // shrinks as the queries go.
  const auto wait = [](size_t left) {
    const auto seconds = static_cast<long long>(left);
    // 135 queries left read 2m15s, and 45 read 45s.
    return seconds >= 60 ? Sprintf("%lldm%02llds", seconds / 60, seconds % 60)
                         : Sprintf("%llds", seconds);
  };
  if (say && queries > 0) {
    say(std::string(kNote) +
        Sprintf("%zu queries to go, one a second: about %s", queries, wait(queries).c_str()));
  }

  spots::SpotList context = node;
  Capped capped;
  size_t k = 0;
  size_t asked = 0;
  for (const auto& [base, forms] : calls) {
    for (std::string_view form : forms) {
      ++asked;
      // One more window of confirmation before the hours, so that their first
      // spots can be confirmed too.
      Result<lookup::Answer> a = l.Query(max_age + kConfirmSeconds, "", form, "", kCW);
      if (!a) return std::unexpected(std::move(a.error()));
      // context outlives this answer, so it has to keep the stores its new pointers lead into.
      for (const auto& store : a->Spots.Stores) context.Keep(store);
      for (const Spot* s : a->Spots) {
        // The node's own spots are in context already; taking them again would double them.
        if (s->Spotter != spotter && (!keep || keep(s->Spotter))) context.Spots.push_back(s);
      }
      // The cut counts every spot answered, also those keep leaves out: the
      // lookup shows nothing older of the call, whoever spotted it.
      if (!a->Complete && !a->Spots.empty()) {
        const Time t = oldest(a->Spots.Spots);
        auto [it, added] = capped.try_emplace(std::string(base), t);
        // With several forms cut, the latest time holds: if K1ABC reaches back to 14:10 and
        // K1ABC/P to 15:00, the base call is complete only from 15:00.
        if (!added) it->second = std::max(it->second, t);
      }
    }
    ++k;
    // The first tenth is left for fetching the node's own spots. After 10 of 40 calls this gives
    // 0.1 + 0.9 * 0.25 = 0.325.
    if (progress) progress(0.1 + 0.9 * static_cast<double>(k) / static_cast<double>(calls.size()));
    if (say && k % kSayEvery == 0) {
      say("lookup: " + std::to_string(k) + " of " + std::to_string(calls.size()) + " calls" +
          Sprintf(" (%zu of %zu queries, about %s left)", asked, queries,
                  wait(queries - asked).c_str()));
    }
  }

  if (!node.empty()) {
    const Index index = Build(context);
    out.Parts.push_back(Score(spotter, reference, node.Spots, index, false, capped));
  }
  // Recorded even when no spot was found. The day is that of the window's start, though the window
  // may run past midnight.
  out.Covered.push_back(Coverage{DayOf(from), from, now, std::string(kLookup), {}});
  // This also holds the queries for the node's own spots, so it is more than the number announced
  // above.
  out.Queries = l.QueryCount();
  return out;
}

}  // namespace kdv::quality
