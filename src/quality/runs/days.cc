#include "quality/runs/days.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>
#include <utility>

#include "archive/archive.h"
#include "paths/paths.h"
#include "pyfmt/pyfmt.h"
#include "quality/quality.h"
#include "spots/csv.h"

namespace kdv::quality {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

constexpr Duration kDay = hours(24);
// Recorded stretches this close together count as one: a short break of the
// recording costs nothing.
constexpr Duration kBridge = telnet::kGapLimit;
constexpr int64_t kMaxLast = 876000;

constexpr std::string_view kLastHelp = "use a number of hours or days, e.g. 6h, 1d, 7d, 30d";

spots::SpotList kept(spots::SpotList spots, const std::function<bool(std::string_view)>& keep) {
  if (!keep) return spots;
  std::erase_if(spots.Spots, [&](const spots::Spot* s) { return !keep(s->Spotter.view()); });
  return spots;
}

// A stretch of data before merging: ra and rb tell that its start, or its
// end, is an end of the recording rather than of an archive day.
struct edge {
  Time a;
  Time b;
  bool ra = false;
  bool rb = false;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `n` digits at the start of `s`, consumed.
std::optional<int> digits(std::string_view& s, size_t n) {
  if (s.size() < n) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return v;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// HH:MM (the hour may have one digit) as hours and minutes; the rest of `s`
// must be empty.
std::optional<std::pair<int, int>> clock(std::string_view s) {
  size_t hourDigits = s.size() > 1 && isDigit(s[1]) ? 2 : 1;
  std::optional<int> h = digits(s, hourDigits);
  if (!h || !take(s, ':')) return std::nullopt;
  std::optional<int> m = digits(s, 2);
  if (!m || !s.empty() || *h > 23 || *m > 59) return std::nullopt;
  return std::pair{*h, *m};
}

// YYYY-MM-DD HH:MM, UTC.
std::optional<Time> dateClock(std::string_view s) {
  std::optional<int> y = digits(s, 4);
  if (!y || !take(s, '-')) return std::nullopt;
  std::optional<int> mo = digits(s, 2);
  if (!mo || !take(s, '-')) return std::nullopt;
  std::optional<int> d = digits(s, 2);
  if (!d || !take(s, ' ')) return std::nullopt;
  std::optional<std::pair<int, int>> hm = clock(s);
  if (!hm) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*y),
                                  std::chrono::month(static_cast<unsigned>(*mo)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  return FromCivil(*y, *mo, *d, hm->first, hm->second);
}

// One bound of a local run's part; the zero time when `text` is empty.
Result<Time> bound(std::string_view flag, std::string_view text, Time start, Time end) {
  if (text.empty()) return kZeroTime;
  std::string_view s = trim(text);
  if (std::optional<Time> t = dateClock(s)) return *t;
  if (std::optional<std::pair<int, int>> hm = clock(s)) {
    Time t = DayOf(start) + hours(hm->first) + minutes(hm->second);
    // A clock before the run's start means the next day, while that is still inside the run.
    if (t < start && t + kDay <= end) return t + kDay;
    return t;
  }
  return FailUser(std::string(flag) + " " + pyfmt::Quote(text) +
                  ": give HH:MM or YYYY-MM-DD HH:MM, UTC");
}

}  // namespace

std::string MinuteText(Time t) { return FormatDateTime(t).substr(0, 16); }

std::string SourceName(std::string_view source) {
  if (source == kArchive) return "archive";
  if (source == kTelnet) return "telnet recording";
  if (source.empty()) return "not published yet";
  return std::string(source);
}

std::string ReadName(const DaySpots& read) {
  if (read.Unread().empty()) return SourceName(read.Source);
  const std::string failed =
      (read.Damage.empty() ? "archive could not be read (" : "archive damaged (") + read.Unread() +
      ")";
  return read.Source.empty() ? failed : SourceName(read.Source) + ", " + failed;
}

DaySpots Days::Read(Time day, Time since, Time until) {
  judgedOK_ = false;
  const spots::Filter filter{"CW", since, until};
  DaySpots out;
  if (Archive) {
    // Any failure (not published yet, no network, a damaged file) falls back
    // to the recording; a failure that is not the network's word that the
    // day is not there is told, so it is not taken for a day to come.
    Result<spots::SpotList> got = Archive(day, filter);
    if (got) {
      archived_.insert(day);
      out.Spots = kept(std::move(*got), Keep);
      out.Source = kArchive;
      return out;
    }
    if (got.error().kind == Error::Kind::kDamaged) {
      out.Damage = std::move(got.error().Message);
    } else if (got.error().kind != Error::Kind::kAbsent) {
      out.Unfetched = std::move(got.error().Message);
    }
  }
  if (RecordedDay) {
    // A day file that stopped reading part-way still gives what it holds.
    telnet::DayRead got = RecordedDay(day, Folder, filter);
    if (got.Found) {
      recordedUsed_ = true;
      out.Spots = kept(std::move(got.Spots), Keep);
      out.Source = kTelnet;
    }
  }
  return out;
}

const std::vector<Span>& Days::Judged() {
  if (judgedOK_) return judged_;
  std::vector<edge> edges;
  for (Time day : archived_) edges.push_back({day, day + kDay, false, false});
  if (recordedUsed_) {
    for (const Span& s : Recording()) edges.push_back({s.A, s.B, true, true});
  }
  std::sort(edges.begin(), edges.end(), [](const edge& x, const edge& y) {
    return std::tie(x.a, x.b, x.ra, x.rb) < std::tie(y.a, y.b, y.ra, y.rb);
  });
  std::vector<edge> merged;
  for (const edge& e : edges) {
    if (!merged.empty() && e.a <= merged.back().b + kBridge) {
      edge& m = merged.back();
      // Where an archive day and a recorded span end together, the archive's end wins.
      if (e.b > m.b || (e.b == m.b && !e.rb)) {
        m.b = e.b;
        m.rb = e.rb;
      }
      continue;
    }
    merged.push_back(e);
  }
  judged_.clear();
  for (const edge& m : merged) {
    Time a = m.ra ? m.a + kMargin : m.a;
    Time b = m.rb ? m.b - kMargin : m.b;
    if (b > a) judged_.push_back({a, b});
  }
  judgedOK_ = true;
  return judged_;
}

bool Days::Judgeable(Time t) {
  const std::vector<Span>& spans = Judged();
  // The first span that ends after t is the only one that can hold it.
  auto it = std::upper_bound(spans.begin(), spans.end(), t,
                             [](Time v, const Span& s) { return v < s.B; });
  return it != spans.end() && it->A <= t;
}

std::vector<Span> Days::Gaps(Time from, Time to) {
  std::vector<Span> gaps;
  Time cursor = from;
  for (const Span& s : Judged()) {
    if (s.B <= cursor || s.A >= to) continue;
    if (s.A > cursor) gaps.push_back({cursor, s.A});
    cursor = s.B;
  }
  if (cursor < to) gaps.push_back({cursor, to});
  return gaps;
}

double Days::RecordedShare(Time from, Time to) {
  Duration covered{};
  for (const Span& s : Recording()) {
    Duration d = std::min(to, s.B - kMargin) - std::max(from, s.A + kMargin);
    if (d > Duration::zero()) covered += d;
  }
  using Seconds = std::chrono::duration<double>;
  return Seconds(covered).count() / std::max(1.0, Seconds(to - from).count());
}

const std::vector<Span>& Days::Recording() {
  if (!rawRead_) {
    if (Recorded) raw_ = Recorded(Folder);
    rawRead_ = true;
  }
  return raw_;
}

Days newDays(std::function<bool(std::string_view spotter)> keep) {
  Days days;
  days.Folder = paths::Telnet();
  days.Archive = archive::ReadDay;
  days.Recorded = telnet::recorded;
  days.RecordedDay = telnet::readDay;
  days.Keep = std::move(keep);
  return days;
}

std::vector<Seg> segments(Time from, Time to) {
  std::vector<Seg> out;
  for (Time d = DayOf(from); d < to; d += kDay) {
    out.push_back({d, std::max(from, d), std::min(to, d + kDay)});
  }
  return out;
}

Result<Time> lastArchiveDay(Time now, const std::function<void(const std::string&)>& say) {
  // The network publishes a day early the next UTC day: yesterday, or the
  // day before while yesterday's file is not out yet.
  std::vector<std::string> why;
  for (int k = 1; k <= 2; ++k) {
    Time day = DayOf(now) - k * kDay;
    Result<std::string> zip = archive::ZipPath(day);
    if (zip) return day;
    why.push_back(std::string(kNote) + "Kestrel archive " + archive::URL(day) + ": " +
                  zip.error().Message);
  }
  // What each address answered, before the error that sums it up.
  if (say) {
    for (const std::string& line : why) say(line);
  }
  return Fail("can't reach the Kestrel archive");
}

Time oldest(std::span<const spots::Spot* const> spots) {
  Time t = spots.front()->T;
  for (const spots::Spot* s : spots) t = std::min(t, s->T);
  return t;
}

Result<Duration> ParseLast(std::string_view text) {
  std::string_view s = trim(text);
  size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  std::string_view number = s.substr(0, n);
  std::string_view unit = trim(s.substr(n));
  if (number.empty() || unit.size() != 1) return FailUser(std::string(kLastHelp));
  char u = unit.front();
  if (u != 'h' && u != 'H' && u != 'd' && u != 'D') return FailUser(std::string(kLastHelp));
  int64_t v = 0;
  for (char c : number) {
    v = v * 10 + (c - '0');
    if (v > kMaxLast) return FailUser(std::string(kLastHelp));
  }
  if (v < 1) return FailUser(std::string(kLastHelp));
  return (u == 'h' || u == 'H') ? Duration(hours(v)) : Duration(hours(v * 24));
}

Result<Bounds> window(std::string_view fromText, std::string_view toText, Time start, Time end) {
  Result<Time> from = bound("--from", fromText, start, end);
  if (!from) return std::unexpected(from.error());
  Result<Time> to = bound("--to", toText, start, end);
  if (!to) return std::unexpected(to.error());
  if (!IsZero(*from) && !IsZero(*to) && *from >= *to) {
    return FailUser("--from " + MinuteText(*from) + " is not before --to " + MinuteText(*to));
  }
  return Bounds{*from, *to};
}

}  // namespace kdv::quality
