/*
 * Turns a run log into a Run: when it started and ended, what was decoded or posted, which
 * frequency ranges were listened to and when reception was down. Read checks the name, loads the
 * bytes within a size limit and passes them to ReadBytes, which takes the start from the name and
 * walks the lines once, giving each clocked line a UTC time and collecting its content in `lines`.
 * Only after the last line is the log's form known, and with it which collected parts go into the
 * Run. SpanAt and Covers then answer questions about the finished Run.
 */
#include "runlog/runlog.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "calls/upper.h"
#include "common/in_file.h"
#include "pyfmt/pyfmt.h"
#include "runlog/text.h"
#include "spots/csv.h"
#include "spots/csv_rows.h"

namespace kdv::runlog {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The step to which ReadBytes rounds the distance between the log's clock and UTC, so that the few
// seconds between the name's stamp and the first line do not enter the offset.
constexpr Duration kHalfHour = minutes(30);

std::string baseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// The blanks of the patterns' \s.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The run's start from the log's name: _YYYYMMDD_HHMM[SS]Z anywhere in it.
Result<Time> nameStart(const std::string& name) {
  // The clock group holds four or six digits, so both _20261020_1329Z and _20261020_132943Z match;
  // the length of `clock` later tells whether seconds were given.
  static const RE2 kName(R"(_(\d{8})_(\d{4}(?:\d\d)?)Z)");
  std::string date, clock;
  const auto refuse = [&] {
    return Fail(name + ": the name must end in _YYYYMMDD_HHMMZ.log or _HHMMSSZ.log");
  };
  if (!RE2::PartialMatch(name, kName, &date, &clock)) return refuse();
  // Needs no check of its characters, because the pattern lets only digits through.
  const auto num = [](std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
  };
  const int year = num(date.substr(0, 4)), month = num(date.substr(4, 2)),
            day = num(date.substr(6, 2));
  const int hour = num(clock.substr(0, 2)), minute = num(clock.substr(2, 2));
  const int second = clock.size() == 6 ? num(clock.substr(4, 2)) : 0;
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // The pattern checks the shape alone; this refuses dates and times that do not exist, such as
  // 20260230 or 2460.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return refuse();
  return FromCivil(year, month, day, hour, minute, second);
}

// [\d.]+ from `at`: its end, or `at` when there is none.
size_t digitsDots(std::string_view s, size_t at) {
  while (at < s.size() && (isDigit(s[at]) || s[at] == '.')) ++at;
  return at;
}
size_t digits(std::string_view s, size_t at) {
  while (at < s.size() && isDigit(s[at])) ++at;
  return at;
}
// `at` may equal the size, which gives false, but must not exceed it, since substr would throw.
// Callers keep to this by moving only past text they have already matched.
bool has(std::string_view s, size_t at, std::string_view what) {
  return s.substr(at, what.size()) == what;
}

// A whole decimal number; nullopt for anything else.
std::optional<double> number(std::string_view s) {
  double v = 0;
  // from_chars stops at the first character it cannot use, so the end must be compared too:
  // "1.2.3" passes digitsDots but stops at its second dot and gives nullopt.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The occurrences of `word` in `line` with a word boundary before them.
template <typename Each>
bool eachBounded(std::string_view line, std::string_view word, Each each) {
  // `each` gets the position just after the word. When it returns false the search goes on with
  // the next occurrence; true ends it. The boundary test keeps "XKESTREL: " from counting as
  // "KESTREL: ".
  for (size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
    if ((at == 0 || !isWord(line[at - 1])) && each(at + word.size())) return true;
  }
  return false;
}

// (.+?)\s*$ from `at`: the rest without its trailing blanks, at least one character.
std::optional<std::string_view> restOfLine(std::string_view line, size_t at) {
  if (at >= line.size()) return std::nullopt;
  std::string_view rest = line.substr(at);
  // The trimming stops at one character, as the pattern's (.+?) needs one: a rest of three blanks
  // comes back as a single blank, not as nullopt.
  size_t n = rest.size();
  while (n > 1 && isSpace(rest[n - 1])) --n;
  return rest.substr(0, n);
}

// YYYY-MM-DD HH:MM:SS in digits at `at`.
bool dateTimeShape(std::string_view s, size_t at) {
  // Only the shape is tested, so 2026-99-99 99:99:99 passes; whether the time exists is left to
  // spots::ParseTime.
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (at + kShape.size() > s.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !isDigit(s[at + i]) : s[at + i] != kShape[i]) return false;
  }
  return true;
}

// KOLMA raw ([\d.]+) kHz cost=[\d.]+(?: \w+=[^\s:]+)*: '(.*)'
bool rawLine(std::string_view line, double& khz, std::string_view& text) {
  static constexpr std::string_view kHead = "KOLMA raw ";
  // Each occurrence of the head is tried in turn, as a search with the pattern would do; a
  // `continue` gives up this occurrence, not the line.
  for (size_t at = line.find(kHead); at != std::string_view::npos; at = line.find(kHead, at + 1)) {
    size_t p = at + kHead.size();
    const size_t freq_end = digitsDots(line, p);
    if (freq_end == p || !has(line, freq_end, " kHz cost=")) continue;
    const std::string_view freq = line.substr(p, freq_end - p);
    // 10 is the length of " kHz cost=".
    p = freq_end + 10;
    size_t cost_end = digitsDots(line, p);
    if (cost_end == p) continue;
    p = cost_end;
    // Steps over the optional " name=value" pairs. `p` moves only after a complete pair, so a
    // break leaves it at the end of the last good one, where ": '" must follow. A value ends at
    // ":" so that it does not swallow that separator.
    while (p < line.size() && line[p] == ' ') {
      size_t q = p + 1;
      while (q < line.size() && isWord(line[q])) ++q;
      if (q == p + 1 || q >= line.size() || line[q] != '=') break;
      size_t v = ++q;
      while (v < line.size() && !isSpace(line[v]) && line[v] != ':') ++v;
      if (v == q) break;
      p = v;
    }
    if (!has(line, p, ": '")) continue;
    const size_t open = p + 3;
    // The last quote of the line closes the text, so quotes inside it are kept. When the opening
    // quote is the only one, `close` lies before `open` and the occurrence is refused; 'A'B' gives
    // A'B.
    const size_t close = line.rfind('\'');
    if (close == std::string_view::npos || close < open) continue;
    khz = number(freq).value_or(0);
    text = line.substr(open, close - open);
    return true;
  }
  return false;
}

// SPOT:\s+([\d.]+)(?: kHz)?\s+(\S+)\s+(-?\d+) dB\s+(\d+) WPM at `at`, just after "SPOT:".
struct decoderSpot {
  // These are views into the log line and hold only as long as its text does.
  std::string_view khz, call, db, wpm;
};
// Matches the part after the frequency, with " kHz" required or not looked for. On false `out` may
// be partly filled, so its fields count only after a true return.
bool spotTail(std::string_view line, size_t p, bool with_khz, decoderSpot& out) {
  const auto blanks = [&](size_t q) {
    while (q < line.size() && isSpace(line[q])) ++q;
    return q;
  };
  size_t q = p;
  if (with_khz) {
    if (!has(line, q, " kHz")) return false;
    q += 4;
  }
  size_t r = blanks(q);
  // Equal positions mean that no blank was found, and the pattern asks for at least one between
  // fields; the same test follows the call and the dB value.
  if (r == q) return false;
  size_t call_end = r;
  while (call_end < line.size() && !isSpace(line[call_end])) ++call_end;
  if (call_end == r) return false;
  out.call = line.substr(r, call_end - r);
  size_t s = blanks(call_end);
  if (s == call_end) return false;
  size_t n = s;
  if (n < line.size() && line[n] == '-') ++n;
  size_t db_end = digits(line, n);
  if (db_end == n || !has(line, db_end, " dB")) return false;
  out.db = line.substr(s, db_end - s);
  size_t w = blanks(db_end + 3);
  if (w == db_end + 3) return false;
  size_t wpm_end = digits(line, w);
  if (wpm_end == w || !has(line, wpm_end, " WPM")) return false;
  out.wpm = line.substr(w, wpm_end - w);
  return true;
}
bool spotLine(std::string_view line, decoderSpot& out) {
  for (size_t at = line.find("SPOT:"); at != std::string_view::npos;
       at = line.find("SPOT:", at + 1)) {
    size_t p = at + 5;
    size_t q = p;
    while (q < line.size() && isSpace(line[q])) ++q;
    if (q == p) continue;
    size_t freq_end = digitsDots(line, q);
    if (freq_end == q) continue;
    out.khz = line.substr(q, freq_end - q);
    // The two tries stand for the pattern's optional " kHz". The one with it comes first, because
    // the other would take "kHz" itself as the call.
    if (!spotTail(line, freq_end, true, out) && !spotTail(line, freq_end, false, out)) continue;
    // A match straight after "LOCAL " is passed over, and the search goes on to a later "SPOT:" in
    // the line.
    if (at >= 6 && line.substr(at - 6, 6) == "LOCAL ") continue;
    return true;
  }
  return false;
}

// sr=(\d+) center=(\d+) Hz
bool receiverLine(std::string_view line, Range& range) {
  for (size_t at = line.find("sr="); at != std::string_view::npos; at = line.find("sr=", at + 1)) {
    size_t p = at + 3;
    size_t sr_end = digits(line, p);
    if (sr_end == p || !has(line, sr_end, " center=")) continue;
    // 8 is the length of " center=".
    size_t c = sr_end + 8;
    size_t c_end = digits(line, c);
    if (c_end == c || !has(line, c_end, " Hz")) continue;
    const double sr = number(line.substr(p, sr_end - p)).value_or(0);
    const double center = number(line.substr(c, c_end - c)).value_or(0);
    // The range is half the sample rate to either side of the centre, turned from Hz to kHz:
    // sr=192000 center=14100000 gives 14004 to 14196.
    range = {(center - sr / 2) / 1000, (center + sr / 2) / 1000};
    return true;
  }
  return false;
}

// The posted row's columns, in the order the console writes them, by the
// archive's column they fill (none for the prefixes and the DX continent).
constexpr size_t kPostedFields = 13;
// Fields 1, 6 and 7 have no entry: they count towards the thirteen a row must have but are not
// read.
constexpr std::array<std::pair<spots::Column, size_t>, spots::kColumnCount> kPosted = {{
    {spots::Column::kCallsign, 0},
    {spots::Column::kDeCont, 2},
    {spots::Column::kFreq, 3},
    {spots::Column::kBand, 4},
    {spots::Column::kDx, 5},
    {spots::Column::kMode, 8},
    {spots::Column::kDb, 9},
    {spots::Column::kDate, 10},
    {spots::Column::kSpeed, 11},
    {spots::Column::kTxMode, 12},
}};

// What the lines of one log hold, before the form decides which parts count.
struct lines {
  // Views into the log's text, so they have to be parsed before ReadBytes returns.
  std::vector<std::string_view> posted;
  std::vector<runlog::SpanAt> declared;
  // Kept as two plain lists while reading; they are paired into outages only after the last line.
  std::vector<Time> downs, ups;
  // Stored as they are read, so that a busy log's spots are copied once; a
  // log that turns out to be in the posting form leaves them unused.
  std::vector<const spots::Spot*> decoded;
  std::vector<runlog::SpanAt> receiver;
  // While `radioDown` is true the last entry is still open and its B is provisional.
  std::vector<Outage> radio;
  bool radioDown = false;
};

// The parts of a time of day from a leading HH:MM:SS.
bool leadingClock(std::string_view line) {
  // The length test guards the indexes. Only digits and colons are checked, so 25:00:00 passes
  // here and makes ReadBytes fail.
  return line.size() > 7 && isDigit(line[0]) && isDigit(line[1]) && line[2] == ':' &&
         isDigit(line[3]) && isDigit(line[4]) && line[5] == ':' && isDigit(line[6]) &&
         isDigit(line[7]);
}

// Reads blank-separated "low-high" fields in kHz, such as "14000-14070 7000-7040", and appends
// them to `out`. One bad field fails the whole text; ranges appended before it stay in `out`, so
// the caller must drop it.
Result<void> spanFields(const std::string& name, std::string_view text, std::vector<Range>& out) {
  size_t at = 0;
  for (;;) {
    while (at < text.size() && (isSpace(text[at]) || text[at] == '\v')) ++at;
    if (at == text.size()) return {};
    size_t end = at;
    while (end < text.size() && !isSpace(text[end]) && text[end] != '\v') ++end;
    const std::string_view field = text.substr(at, end - at);
    const size_t dash = field.find('-');
    std::optional<double> lo, hi;
    // Exactly one dash is accepted, so "14000-14070-1" leaves both limits unset and is refused
    // below.
    if (dash != std::string_view::npos && field.find('-', dash + 1) == std::string_view::npos) {
      lo = number(field.substr(0, dash));
      hi = number(field.substr(dash + 1));
    }
    if (!lo || !hi) return Fail(name + ": bad KESTREL span " + pyfmt::Quote(field));
    out.push_back({*lo, *hi});
    at = end;
  }
}

}  // namespace

// Both limits belong to the band: 7300 is "40m" and 7300.1 gives an empty view. The views point at
// string literals, so they stay valid for the whole run of the program.
std::string_view BandOf(double khz) {
  struct band {
    std::string_view name;
    double from, to;
  };
  static constexpr band kPlan[] = {
      {"160m", 1800, 2000},  {"80m", 3500, 4000},   {"60m", 5250, 5450},   {"40m", 7000, 7300},
      {"30m", 10100, 10150}, {"20m", 14000, 14350}, {"17m", 18068, 18168}, {"15m", 21000, 21450},
      {"12m", 24890, 24990}, {"10m", 28000, 29700}, {"6m", 50000, 54000},
  };
  for (const band& b : kPlan) {
    if (khz >= b.from && khz <= b.to) return b.name;
  }
  return {};
}

// The result refers into Spans, or to a static empty list when there are none, so it must not
// outlive a change to the Run.
const std::vector<Range>& Run::SpanAt(Time t) const {
  static const std::vector<Range> kNone;
  if (Spans.empty()) return kNone;
  // The first span also holds for times before its own Since. After that the last one in the list
  // with Since not after `t` wins.
  const runlog::SpanAt* in_force = &Spans.front();
  for (const runlog::SpanAt& span : Spans) {
    if (span.Since <= t) in_force = &span;
  }
  return in_force->Ranges;
}

// Start, End and the limits of a range count as covered, while both ends of an outage count as
// down. An empty range list sets no limit on the frequency.
bool Run::Covers(Time t, double khz) const {
  if (t < Start || t > End) return false;
  const std::vector<Range>& ranges = SpanAt(t);
  if (!ranges.empty()) {
    bool in = false;
    for (const Range& r : ranges) in = in || (khz >= r.Lo && khz <= r.Hi);
    if (!in) return false;
  }
  for (const Outage& o : Down) {
    if (t >= o.A && t <= o.B) return false;
  }
  return true;
}

Result<Run> Read(const std::string& path, std::string_view spotter) {
  // The name is checked before the file is opened.
  if (Result<Time> named = nameStart(baseName(path)); !named) return std::unexpected(named.error());
  Result<InFile> file = InFile::Open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto tooLarge = [&] {
    return Fail(path + ": a run log is larger than " + std::to_string(kMaxBytes >> 20) + " MiB");
  };
  if (file->Size() > kMaxBytes) return tooLarge();
  // Read up to one byte past the limit: the file may grow while it is read.
  std::string bytes(static_cast<size_t>(file->Size()) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      // The buffer grows to at most one byte over the limit, so a full buffer of that size proves
      // the file is too large.
      if (bytes.size() > kMaxBytes) return tooLarge();
      bytes.resize(std::min(bytes.size() * 2, kMaxBytes + 1));
    }
    Result<size_t> got = file->Read(bytes.data() + have, bytes.size() - have);
    if (!got) return std::unexpected(std::move(got.error()));
    // A read of nothing is the end of the file. The spare byte in the buffer lets an unchanged
    // file reach this without a resize.
    if (*got == 0) break;
    have += *got;
  }
  bytes.resize(have);
  // `bytes` ends with this call, so nothing stored in the Run may be a view of it.
  return ReadBytes(path, bytes, spotter);
}

Result<Run> ReadBytes(const std::string& path, std::string_view bytes, std::string_view spotter) {
  const std::string name = baseName(path);
  Result<Time> named = nameStart(name);
  if (!named) return std::unexpected(named.error());
  const Time start = *named;
  const std::string id = calls::Upper(spotter);

  std::string cleaned;
  const std::string_view text = CleanLines(bytes, cleaned);

  Run run;
  run.Path = path;
  // The Run's spots are pointers into this store, which is why it is shared and handed to the Run
  // at the end.
  auto store = std::make_shared<spots::SpotStore>();
  spots::Interner intern(store->Texts());
  const spots::Text spotterText = intern.Of(id);
  const spots::Label cq = intern.LabelOf("CQ"), cw = intern.LabelOf("CW");

  lines got;
  bool first = true;
  Duration offset{};
  Time clockDay;
  const char* prevClock = nullptr;
  int64_t prevSeconds = 0;
  Time last;
  bool timed = false;

  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    // Lines without a leading clock are skipped whole; they do not move the run's end either.
    if (!leadingClock(line)) continue;
    const int h = (line[0] - '0') * 10 + (line[1] - '0');
    const int m = (line[3] - '0') * 10 + (line[4] - '0');
    const int s = (line[6] - '0') * 10 + (line[7] - '0');
    if (h > 23 || m > 59 || s > 59) {
      const char* what = h > 23 ? "hour" : m > 59 ? "minute" : "second";
      return Fail("parsing time " + pyfmt::Quote(line.substr(0, 8)) + ": " + what +
                  " out of range");
    }
    const int64_t secs = h * 3600 + m * 60 + s;
    if (first) {
      const Time c = DayOf(start) + seconds(secs);
      // `offset` is what must be added to the log's clock to get UTC. With a start of 13:29:00Z
      // and a first line at 15:29:05 the difference is -2:00:05, rounded to -2 h, so the line
      // becomes 13:29:05Z.
      offset = RoundTo(start - c, kHalfHour);
      // Near midnight the two clocks can be on different days: a start of 23:30Z and a first line
      // at 01:30 give 22 h, which becomes -2 h, and clockDay is then the following day.
      if (offset > hours(14)) offset -= hours(24);
      clockDay = DayOf(start - offset);
      first = false;
    } else if (std::memcmp(line.data(), prevClock, 8) < 0) {
      // Fixed-width clocks compare as text in time order, so this is a step back. 23:59:58 to
      // 00:00:01 is 86397 seconds back and means a new day; 02:59:59 to 02:00:00 is 3599 and means
      // a changed offset. Other steps back alter neither, so times can then run backwards.
      const int64_t back = prevSeconds - secs;
      if (back > 12 * 3600) {
        clockDay += hours(24);
      } else if (back >= 50 * 60 && back <= 70 * 60) {
        offset += hours(1);  // the clock was set back at the end of daylight saving time
      }
    }
    prevClock = line.data();
    prevSeconds = secs;
    const Time t = clockDay + seconds(secs) + offset;
    last = t;
    timed = true;

    double khz = 0;
    std::string_view raw;
    // Raw lines are tested first and leave the loop body here, so decoded text that happens to
    // contain "SPOT:" or "KESTREL: " is not taken for such a line.
    if (rawLine(line, khz, raw)) {
      run.Raws.push_back({t, khz, std::string(raw)});
      continue;
    }
    if (eachBounded(line, "KESTREL: ", [&](size_t p) {
          std::optional<std::string_view> rest = restOfLine(line, p);
          if (rest) got.posted.push_back(*rest);
          return rest.has_value();
        })) {
      continue;
    }
    // Carries an error out of the lambdas below, which can only return bool. They return true with
    // it set, so the search stops and the error is returned after it.
    std::optional<Error> bad;
    if (eachBounded(line, "KESTREL span: ", [&](size_t p) {
          // 19 is the length of the date and time. A wrong shape only moves the search on, while a
          // right shape with an impossible time fails the log.
          if (!dateTimeShape(line, p) || !has(line, p + 19, " ")) return false;
          std::optional<std::string_view> rest = restOfLine(line, p + 20);
          if (!rest) return false;
          Result<Time> since = spots::ParseTime(line.substr(p, 19));
          if (!since) {
            bad = since.error();
            return true;
          }
          runlog::SpanAt span{*since, {}};
          if (Result<void> ok = spanFields(name, *rest, span.Ranges); !ok) {
            bad = ok.error();
            return true;
          }
          got.declared.push_back(std::move(span));
          return true;
        })) {
      if (bad) return std::unexpected(*bad);
      continue;
    }
    bool marked = false;
    for (auto [word, into] : {std::pair{std::string_view("KESTREL down: "), &got.downs},
                              std::pair{std::string_view("KESTREL up: "), &got.ups}}) {
      marked = eachBounded(line, word, [&](size_t p) {
        if (!dateTimeShape(line, p)) return false;
        Result<Time> when = spots::ParseTime(line.substr(p, 19));
        if (!when) {
          bad = when.error();
        } else {
          into->push_back(*when);
        }
        return true;
      });
      if (marked) break;
    }
    // Must come before the test of `marked`, which is true for a bad time as well.
    if (bad) return std::unexpected(*bad);
    if (marked) continue;
    decoderSpot ds;
    if (spotLine(line, ds)) {
      spots::Spot spot;
      spot.Spotter = spotterText;
      spot.Khz = number(ds.khz).value_or(0);
      // The label is made from an empty name when the frequency lies outside every band of BandOf.
      spot.Band = intern.LabelOf(BandOf(spot.Khz));
      spot.Dx = intern.Of(calls::Upper(ds.call));
      spot.Kind = cq;
      spot.DB = spots::ParseOpt(ds.db);
      spot.T = t;
      spot.WPM = spots::ParseOpt(ds.wpm);
      spot.Mode = cw;
      got.decoded.push_back(store->Add(spot));
      continue;
    }
    Range setting;
    if (receiverLine(line, setting)) {
      // A repeated setting adds nothing. The first one counts from the run's start, not from its
      // own line, so the time before it is covered too; later ones count from their line. front()
      // is valid because each receiver entry is stored with one range.
      if (got.receiver.empty() || got.receiver.back().Ranges.front() != setting) {
        got.receiver.push_back({got.receiver.empty() ? start : t, {setting}});
      }
      continue;
    }
    if (const size_t flex = line.find("[Flex] ");
        flex != std::string_view::npos &&
        line.find(": connecting again", flex + 7) != std::string_view::npos) {
      // Repeated attempts to connect belong to the same outage, which keeps the time of the first.
      if (!got.radioDown) got.radio.push_back({t, t});
      got.radioDown = true;
      continue;
    }
    if (line.find("[Flex] Ready:") != std::string_view::npos && got.radioDown) {
      // A clock stepped back ends the outage where it starts, never before.
      got.radio.back().B = std::max(t, got.radio.back().A);
      got.radioDown = false;
    }
  }

  // The end is the time of the last clocked line, not the latest time seen; a log without such
  // lines ends where it starts.
  run.End = timed ? last : start;
  const std::string noSpan =
      name + ": no span line (\"KESTREL span:\" or \"sr=... center=... Hz\")";
  // One posted row or declared span is enough for the posting form. The decoded spots and the
  // radio's outages are then left out, just as `downs` and `ups` are left out in the other form.
  if (!got.posted.empty() || !got.declared.empty()) {
    std::vector<std::string_view> fields;
    for (std::string_view posted : got.posted) {
      spots::BytesSource source(posted);
      spots::CsvReader csv(source);
      Result<bool> read = csv.Next(fields);
      // A row that cannot be read or does not have thirteen fields is skipped and does not fail
      // the log.
      if (!read || !*read || fields.size() != kPostedFields) continue;
      spots::Fields get;
      for (const auto& [column, index] : kPosted) get[column] = fields[index];
      std::optional<spots::Spot> spot = spots::SpotOfRow(get, spots::Filter{}, intern);
      if (!spot) continue;
      // Replaces whatever the row's own callsign column gave with the upper-case ID passed by the
      // caller.
      spot->Spotter = spotterText;
      run.Spots.Spots.push_back(store->Add(*spot));
    }
    for (Time down : got.downs) {
      std::optional<Time> up;
      for (Time u : got.ups) {
        // Picks the earliest up that is not before the down, whatever their order in the log: for
        // a down at 10:00 and ups at 10:20, 09:50 and 10:05 it is 10:05.
        if (u >= down && (!up || u < *up)) up = u;
      }
      // A down declared past the last line's time, with no up after it, ends
      // where it starts: an outage never ends before it starts.
      run.Down.push_back({down, up.value_or(std::max(run.End, down))});
    }
    // Has to be read before the next line moves `declared` away. The receiver's settings serve as
    // spans only when none was declared.
    run.Start = got.declared.empty() ? start : got.declared.front().Since;
    run.Spans = got.declared.empty() ? std::move(got.receiver) : std::move(got.declared);
    if (run.Spans.empty()) return Fail(noSpan);
  } else {
    run.Spots.Spots = std::move(got.decoded);
    run.Spans = std::move(got.receiver);
    if (run.Spans.empty()) return Fail(noSpan);
    // An outage still open at the last line ends with the run. This has to happen before `radio`
    // is moved into the Run.
    if (got.radioDown) got.radio.back().B = std::max(run.End, got.radio.back().A);
    run.Down = std::move(got.radio);
    run.Start = start;
  }
  // Without this the store would be freed on return and the spot pointers would dangle.
  run.Spots.Keep(store);
  return run;
}

}  // namespace kdv::runlog
