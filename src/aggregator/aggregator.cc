/*
 * Turns the text of an Aggregator log into its decoded and sent spots and the stretches in which
 * the log fell silent. ReadBytes and Read differ only in how they cut lines: both pass each line
 * in order to one reader, then call its Finish once. The log's stamps are local time, so the
 * reader learns the offset to UTC from the spot lines, which carry both clocks. Stamps met before
 * the first spot line wait until that offset is known.
 */
#include "aggregator/aggregator.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "calls/upper.h"
#include "common/in_file.h"
#include "runlog/text.h"
#include "spots/csv.h"

namespace kdv::aggregator {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

constexpr Duration kHalfHour = minutes(30);

std::string baseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string_view view(re2::StringPiece p) { return {p.data(), p.size()}; }

// No check for digits or overflow: callers pass only regex groups of two digits or slices of a
// matched stamp, four digits at most.
int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// MM/DD/YYYY HH:MM:SS read as if it were UTC; nullopt when it is no time.
std::optional<Time> localStamp(std::string_view s) {
  const int month = num(s.substr(0, 2)), day = num(s.substr(3, 2)), year = num(s.substr(6, 4));
  const int hour = num(s.substr(11, 2)), minute = num(s.substr(14, 2)),
            second = num(s.substr(17, 2));
  // ok() refuses days the calendar lacks, such as 02/30/2025, which the digit pattern lets
  // through.
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // A year a time cannot hold is no time (it would overflow).
  if (!ymd.ok() || year < kFirstYear || year > kLastYear || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  return FromCivil(year, month, day, hour, minute, second);
}

// Good for one log only: Finish moves the result out. Line order matters, since a stamp takes the
// offset of the latest spot line before it.
class reader {
 public:
  reader(std::string_view spotter, Time from, Time to)
      : store_(std::make_shared<spots::SpotStore>()),
        intern_(store_->Texts()),
        spotter_(intern_.Of(spotter)),
        cw_(intern_.LabelOf("CW")),
        from_(from),
        to_(to) {}

  void Line(std::string_view line) {
    static const RE2 kSpot(
        R"(DX de \S+?:\s+(\d+(?:\.\d+)?)\s+(\S+)\s+(-?\d+) dB\s+(\d+) WPM\s+([A-Z]*)\s*(\d\d)(\d\d)Z, ([+-]).*?,(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d))");
    static const RE2 kStamp(R"((\d\d/\d\d/\d{4} \d\d:\d\d:\d\d))");
    const re2::StringPiece text(line.data(), line.size());
    re2::StringPiece khz, call, db, wpm, kind, hh, mm, mark, stamp;
    // The plain searches here and below spare most lines a regex run. A "DX de" line that does not
    // match the spot pattern can still count as a sign of activity through its stamp.
    if (line.find("DX de ") != std::string_view::npos &&
        RE2::PartialMatch(text, kSpot, &khz, &call, &db, &wpm, &kind, &hh, &mm, &mark, &stamp)) {
      spot(view(khz), view(call), view(db), view(wpm), view(kind), num(view(hh)), num(view(mm)),
           view(mark) == "+", view(stamp));
      return;
    }
    if (line.find('/') == std::string_view::npos || !RE2::PartialMatch(text, kStamp, &stamp))
      return;
    const std::optional<Time> local = localStamp(view(stamp));
    if (!local) return;
    if (spotted_) {
      active_.push_back(*local + offset_);
    } else {
      held_.push_back(*local);
    }
  }

  Result<Log> Finish(const std::string& path) {
    if (!spotted_) return Fail(baseName(path) + ": no Aggregator spot lines");
    // Offsets can change from one spot line to the next, so the shifted times need not be in
    // order, and the gap search compares neighbours.
    std::sort(active_.begin(), active_.end());
    // The window's ends count as marks, so silence at its edges shows too: with a window of 12:00
    // to 13:00 and a last stamp at 12:10, the pair 12:10 to 13:00 is tested. A zero bound adds no
    // mark.
    std::vector<Time> marks;
    if (!IsZero(from_)) marks.push_back(from_);
    for (Time t : active_) {
      if (inWindow(t)) marks.push_back(t);
    }
    if (!IsZero(to_)) marks.push_back(to_);
    for (size_t i = 1; i < marks.size(); ++i) {
      if (MoreThanApart(marks[i - 1], marks[i], kSilence))
        log_.Silent.push_back({marks[i - 1], marks[i]});
    }
    log_.Sent.Keep(store_);
    log_.Decoded.Keep(store_);
    return std::move(log_);
  }

 private:
  // Both ends belong to the window; a zero bound leaves that side open.
  bool inWindow(Time t) const { return (IsZero(from_) || t >= from_) && (IsZero(to_) || t <= to_); }

  void spot(std::string_view khz, std::string_view call, std::string_view db, std::string_view wpm,
            std::string_view kind, int hour, int minute, bool sent, std::string_view stamp) {
    if (hour > 23 || minute > 59) return;
    const std::optional<Time> local = localStamp(stamp);
    if (!local) return;
    // The spot's UTC hour and minute against the log's local clock give the offset.
    const Time day = DayOf(*local);
    const Time base = std::chrono::floor<minutes>(*local);
    const Time target = day + hours(hour) + minutes(minute);
    // Taking the UTC time on the local date can miss by a day, so the difference is wrapped into
    // -12 h up to, but not including, 12 h. Local 20:00 with 0100Z gives -19 h, which becomes +5
    // h.
    Duration d = target - base;
    while (d < -hours(12)) d += hours(24);
    while (d >= hours(12)) d -= hours(24);
    // Rounding absorbs a lag between the spot's minute and the log's: local 07:01 with 1200Z gives
    // 4 h 59 min, which becomes 5 h.
    offset_ = RoundTo(d, kHalfHour);
    const Time t = *local + offset_;
    if (!spotted_) {
      for (Time held : held_) active_.push_back(held + offset_);
      held_.clear();
      spotted_ = true;
    }
    // Recorded before the window test, so a log whose spots all lie outside the window still
    // succeeds, with empty lists.
    active_.push_back(t);
    if (!inWindow(t)) return;
    spots::Spot s;
    s.Spotter = spotter_;
    s.Khz = spots::ParseFloat(khz).value_or(0);
    s.Band = intern_.LabelOf(runlog::BandOf(s.Khz));
    s.Dx = intern_.Of(calls::Upper(call));
    s.Kind = intern_.LabelOf(kind);
    s.DB = spots::ParseOpt(db);
    s.T = t;
    s.WPM = spots::ParseOpt(wpm);
    s.Mode = cw_;
    const spots::Spot* added = store_->Add(s);
    log_.Decoded.Spots.push_back(added);
    if (sent) log_.Sent.Spots.push_back(added);
  }

  // The declaration order matters: intern_ is built from store_, and spotter_ and cw_ from
  // intern_.
  std::shared_ptr<spots::SpotStore> store_;
  spots::Interner intern_;
  spots::Text spotter_;
  spots::Label cw_;
  Time from_, to_;
  Log log_;
  bool spotted_ = false;
  Duration offset_{};
  std::vector<Time> held_;    // timestamps met before the first spot line, local
  std::vector<Time> active_;  // UTC
};

// One line of the log: its LF and a CR before it dropped, invalid UTF-8 replaced.
void feed(reader& r, std::string_view line, std::string& storage) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  r.Line(runlog::ValidUTF8(line, storage));
}

Error tooLong(const std::string& path) {
  return Error{baseName(path) + ": a line is longer than 4 MiB"};
}

}  // namespace

Result<Log> ReadBytes(const std::string& path, std::string_view bytes, std::string_view spotter,
                      Time from, Time to) {
  reader r(spotter, from, to);
  std::string storage;
  for (size_t at = 0; at < bytes.size();) {
    size_t nl = bytes.find('\n', at);
    const size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    if (end - at > kMaxLine) return std::unexpected(tooLong(path));
    feed(r, bytes.substr(at, end - at), storage);
    // Without a final LF, end is the size and this steps past it, ending the loop; with one, no
    // empty last line is fed.
    at = end + 1;
  }
  return r.Finish(path);
}

Result<Log> Read(const std::string& path, std::string_view spotter, Time from, Time to) {
  Result<InFile> in = InFile::Open(path);
  if (!in) return std::unexpected(std::move(in.error()));
  reader r(spotter, from, to);
  // Read in pieces; a line may span pieces but never grows past kMaxLine.
  constexpr size_t kPiece = 1 << 16;
  std::string carry, storage;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  for (;;) {
    Result<size_t> n = in->Read(buf.get(), kPiece);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    std::string_view piece(buf.get(), *n);
    for (;;) {
      const size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) {
        // Tested before appending, so carry stays within kMaxLine even when no LF ever comes.
        if (carry.size() + piece.size() > kMaxLine) return std::unexpected(tooLong(path));
        carry.append(piece);
        break;
      }
      if (carry.size() + nl > kMaxLine) return std::unexpected(tooLong(path));
      if (carry.empty()) {
        feed(r, piece.substr(0, nl), storage);
      } else {
        carry.append(piece.substr(0, nl));
        feed(r, carry, storage);
        carry.clear();
      }
      piece.remove_prefix(nl + 1);
    }
  }
  // The last line may lack its LF.
  if (!carry.empty()) feed(r, carry, storage);
  return r.Finish(path);
}

}  // namespace kdv::aggregator
