// The day source of a test: each UTC day from the network's archive when it is
// published, else from this machine's telnet recording; which stretches of
// time can be judged; and the time helpers of the runners and the driver.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "quality/rules.h"
#include "spots/spot.h"
#include "telnet/telnet.h"

namespace kdv::quality {

using telnet::Span;

// Source keys of a day.
inline constexpr std::string_view kArchive = "archive";
inline constexpr std::string_view kTelnet = "telnet";
inline constexpr std::string_view kLookup = "lookup";

// The name a source goes by in progress messages: "archive", "telnet
// recording", and "not published yet" for a day without a source.
std::string SourceName(std::string_view source);

// What a test used for one UTC day.
struct Coverage {
  Time Day;
  Time From;  // the part of the window on that day (a local run: the run's span)
  Time To;
  std::string Source;      // kArchive, kTelnet, kLookup, or empty when neither had the day
  std::vector<Span> Gaps;  // stretches of [From, To) that cannot be judged
  // Why the archive's day could not be read, when it failed for another
  // reason than not being published (see DaySpots); empty otherwise.
  std::string Unread = {};
};

// A day a local run used; the driver makes it a Coverage with the run's span.
struct UsedDay {
  Time Day;
  std::string Source;
  std::vector<Span> Gaps;
};

// One day's read: the spots and where they came from (empty when nowhere).
struct DaySpots {
  spots::SpotList Spots;
  std::string Source;
  // Why the archive's day could not be read when it is there but damaged
  // (a damaged cached file); empty otherwise.
  std::string Damage;
  // Why the archive's day could not be fetched when the network did not say
  // it is not there: an error status, no connection, a time limit, a cache
  // that cannot keep it; empty otherwise.
  std::string Unfetched;

  // Damage or Unfetched: why the archive's day could not be read at all.
  const std::string& Unread() const { return Damage.empty() ? Unfetched : Damage; }
};

// The name a day's read goes by in progress messages: its source's name, and
// why the archive could not be read when it could not.
std::string ReadName(const DaySpots& read);

// The day source of one test, used from the runner's thread only. Read every
// day first; Judged, Judgeable and Gaps then see all days read so far.
class Days {
 public:
  // The telnet recording folder.
  std::string Folder;
  // Reads one archive day.
  std::function<Result<spots::SpotList>(Time day, const spots::Filter& filter)> Archive;
  // The spans the recording in a folder covers, sorted by start.
  std::function<std::vector<Span>(const std::string& folder)> Recorded;
  // Reads one day file of the recording.
  std::function<telnet::DayRead(Time day, const std::string& folder, const spots::Filter& filter)>
      RecordedDay;
  // When set, spots whose spotter it rejects are dropped from every day read.
  std::function<bool(std::string_view spotter)> Keep;

  // The CW spots of `day` with since <= T <= until (a zero bound is open):
  // from the archive, else from the recording's day file, else none.
  DaySpots Read(Time day, Time since, Time until);
  // The stretches where a spot's whole confirmation window lies inside the
  // data read: archive days whole, recorded spans less 10 minutes at their
  // outer ends, breaks of up to 5 minutes bridged. Sorted and disjoint.
  const std::vector<Span>& Judged();
  bool Judgeable(Time t);
  // The stretches of [from, to) outside Judged.
  std::vector<Span> Gaps(Time from, Time to);
  // The share of [from, to) that the recording covers judgeably (0 to 1).
  double RecordedShare(Time from, Time to);
  // The recorded spans, read on first use.
  const std::vector<Span>& Recording();

 private:
  std::set<Time> archived_;
  bool recordedUsed_ = false;
  std::vector<Span> raw_;
  bool rawRead_ = false;
  std::vector<Span> judged_;
  bool judgedOK_ = false;
};

// A fresh Days on the real readers and the telnet folder; `keep` may be empty.
Days newDays(std::function<bool(std::string_view spotter)> keep);

// One UTC-day piece [s0, s1) of a window, on day d.
struct Seg {
  Time d;
  Time s0;
  Time s1;
  friend bool operator==(const Seg&, const Seg&) = default;
};
// The UTC-day pieces of [from, to), in day order; none for an empty window.
std::vector<Seg> segments(Time from, Time to);

// The last day whose archive file can be had: yesterday or the day before.
// When neither can, `say` (if any) gets a note per day with its address and
// what it answered.
Result<Time> lastArchiveDay(Time now, const std::function<void(const std::string&)>& say = {});

// The earliest spot time of `spots` (never empty).
Time oldest(std::span<const spots::Spot* const> spots);

// `t` as YYYY-MM-DD HH:MM, the form the messages about windows use.
std::string MinuteText(Time t);

// A --last text: "6h", "1d", " 7 D "; from 1 to 876000 hours or days.
Result<Duration> ParseLast(std::string_view text);

// A local run's --from/--to clock texts read against the run's span
// [start, end): HH:MM (on the run's day, or the next when that falls inside
// the run) or YYYY-MM-DD HH:MM. An empty text leaves its bound zero.
struct Bounds {
  Time From;
  Time To;
};
Result<Bounds> window(std::string_view fromText, std::string_view toText, Time start, Time end);

}  // namespace kdv::quality
