// The readers of the recording: a day's spots, the recorded spans, and the
// status counts that read only what was appended since the last call.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "spots/csv.h"
#include "spots/csv_rows.h"
#include "spots/row_chunks.h"
#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDateField = 10;
constexpr size_t kPiece = 1 << 20;
constexpr size_t kSmallPiece = 4096;

// Calls `each` with the time of every row whose date field reads as one.
// Stops at a read error; what was read counts.
template <typename Each>
void eachTime(spots::ByteSource& source, Each each) {
  spots::CsvReader reader(source);
  std::vector<std::string_view> fields;
  for (;;) {
    Result<bool> more = reader.Next(fields);
    if (!more || !*more) return;
    if (fields.size() <= kDateField) continue;
    if (Result<Time> t = spots::ParseTime(fields[kDateField])) each(*t);
  }
}

// What Summary knows of one day file, kept between calls.
struct fileCount {
  int64_t size = 0;  // bytes read so far
  int64_t rows = 0;
  Time first;
  Time last;
  std::vector<Span> gaps;
  std::string partial;  // the bytes after the last line feed: a row still being written

  // Reads what was appended to `path` since the last call; `now` is its size
  // as last seen, which sizes the piece buffer.
  void read(const std::string& path, int64_t now);
  void add(Time t);
};

void fileCount::read(const std::string& path, int64_t now) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  in.seekg(size);
  // In pieces, so that a first look at a contest day's file stays small; no
  // bigger than what was appended, since a recorder asked for its status
  // every few seconds reads a few rows each time. A file that grows while it
  // is read is read on in pieces of that size.
  const auto grown = static_cast<size_t>(std::max<int64_t>(now - size, 0));
  std::vector<char> piece(std::clamp(grown, kSmallPiece, kPiece));
  fileCount next = *this;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    auto got = static_cast<size_t>(in.gcount());
    if (in.bad()) return;  // the counts so far stay in use
    if (got == 0) break;
    next.size += static_cast<int64_t>(got);
    next.partial.append(piece.data(), got);
    size_t lf = next.partial.rfind('\n');
    if (lf == std::string::npos) {
      // A row this long is damage: it is not held whole while it goes on.
      if (next.partial.size() > spots::kMaxRowBytes) next.partial.clear();
      continue;
    }
    spots::BytesSource source(std::string_view(next.partial).substr(0, lf + 1));
    eachTime(source, [&](Time t) { next.add(t); });
    next.partial.erase(0, lf + 1);
  }
  *this = std::move(next);
}

void fileCount::add(Time t) {
  ++rows;
  if (IsZero(first) || t < first) first = t;
  // Measured from the latest time so far: rows a little out of order open no gap.
  if (!IsZero(last) && MoreThanApart(last, t, kGapLimit)) gaps.push_back({last, t});
  if (t > last) last = t;
}

std::mutex summary_mu;
std::map<std::string, fileCount> summary_cache;

}  // namespace

DayRead readDay(Time day, const std::string& folder, const spots::Filter& filter) {
  std::string path = (fs::path(folder) / (FormatCompactDate(day) + ".csv")).string();
  DayRead out;
  struct stat st;
  const bool stated = ::stat(path.c_str(), &st) == 0;
  if (!stated && errno == ENOENT) return out;
  // Not a recording (a FIFO there would hold the reader forever).
  if (stated && !S_ISREG(st.st_mode)) {
    out.Err = Fail(path + " is not a regular file").error();
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.Err = Fail("open " + path + ": " + std::strerror(errno)).error();
    return out;
  }
  spots::Parsed parsed = spots::Parse(in, filter);
  out.Spots = std::move(parsed.Spots);
  out.Found = true;
  out.Err = std::move(parsed.Err);
  return out;
}

std::vector<Span> recorded(const std::string& folder) {
  std::vector<Time> times;
  for (const std::string& path : dayFiles(folder)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    spots::StreamSource source(in);
    eachTime(source, [&](Time t) { times.push_back(t); });
  }
  return Spans(times);
}

std::vector<Span> Spans(std::vector<Time>& times) {
  std::sort(times.begin(), times.end());
  std::vector<Span> spans;
  for (Time t : times) {
    if (!spans.empty() && !MoreThanApart(spans.back().B, t, kGapLimit)) {
      spans.back().B = t;
    } else {
      if (!spans.empty() && spans.back().B <= spans.back().A) spans.pop_back();
      spans.push_back({t, t});
    }
  }
  if (!spans.empty() && spans.back().B <= spans.back().A) spans.pop_back();
  return spans;
}

Tally Summary(const std::string& folder, Time now) {
  std::lock_guard lock(summary_mu);
  std::string today = FormatCompactDate(now);
  Tally tally;
  Time latest;
  std::vector<std::string> files = dayFiles(folder);
  for (const std::string& path : files) {
    std::error_code ec;
    auto size = static_cast<int64_t>(fs::file_size(path, ec));
    if (ec) continue;
    fileCount& entry = summary_cache[path];
    // A file that shrank was replaced or cut: counted afresh.
    if (size < entry.size) entry = fileCount{};
    if (size > entry.size) entry.read(path, size);

    tally.Spots += entry.rows;
    if (fs::path(path).filename().string().starts_with(today)) tally.Today += entry.rows;
    // The recording was off between two day files.
    if (!IsZero(entry.first) && !IsZero(latest) && MoreThanApart(latest, entry.first, kGapLimit)) {
      tally.Gaps.push_back({latest, entry.first});
    }
    tally.Gaps.insert(tally.Gaps.end(), entry.gaps.begin(), entry.gaps.end());
    if (entry.last > latest) latest = entry.last;
    if (!IsZero(entry.first) && (IsZero(tally.Oldest) || entry.first < tally.Oldest)) {
      tally.Oldest = entry.first;
    }
    if (entry.last > tally.Newest) tally.Newest = entry.last;
  }
  std::erase_if(summary_cache, [&](const auto& item) {
    return !std::binary_search(files.begin(), files.end(), item.first);
  });
  return tally;
}

}  // namespace kdv::telnet
