// The day files of the recording, their pruning, and the session log.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "telnet/telnet.h"

namespace kdv::telnet {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDate = 10;  // the date column

// Callers pass errno in as `err`, since building the message here may itself change errno.
std::unexpected<Error> sysError(std::string_view op, const std::string& path, int err) {
  return Fail(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Writes all of `bytes`, going on after short writes.
Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool needsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field.front() == ' ' || field.front() == '\t') return true;
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// A quote inside a quoted field is doubled: `a"b` is written as `"a""b"`, while `14025.0` goes out
// as it is.
void appendField(std::string& out, std::string_view field) {
  if (!needsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A template because it takes both kColumns, an array of string views, and Row, an array of
// strings.
template <typename Fields>
std::string csvLine(const Fields& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    appendField(out, fields[i]);
  }
  out += "\r\n";
  return out;
}

// YYYYMMDD as its midnight UTC; none when it is not a date.
std::optional<Time> compactDay(std::string_view text) {
  if (text.size() != 8 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)},
                                  std::chrono::month{static_cast<unsigned>(num(4, 2))},
                                  std::chrono::day{static_cast<unsigned>(num(6, 2))}};
  // The calendar check turns down eight digits that are no day, such as 20250230.
  if (!ymd.ok()) return std::nullopt;
  return Time(std::chrono::sys_days(ymd));
}

// Tests the shape only: 20259999.csv passes, and Prune then leaves it alone because compactDay
// finds no date in it. The size test comes first, so that begin() + 8 stays inside the name.
bool isDayFileName(std::string_view name) {
  return name.size() == 12 && name.ends_with(".csv") &&
         std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

DayWriter::DayWriter(std::string folder) : Folder(std::move(folder)) {}

DayWriter::~DayWriter() { Close(); }

void DayWriter::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  day_.clear();
}

Result<void> DayWriter::open(const std::string& day) {
  // Closed first, so that a failure below leaves the writer without a file and Write calls open
  // again for the next row.
  Close();
  std::error_code ec;
  fs::create_directories(Folder, ec);
  if (ec) return Fail("create " + Folder + ": " + ec.message());
  // Pruned by the day of the row, not by the clock.
  if (std::optional<Time> midnight = compactDay(day)) Prune(Folder, *midnight);

  std::string path = (fs::path(Folder) / (day + ".csv")).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return sysError("open", path, errno);
  off_t size = ::lseek(fd, 0, SEEK_END);
  std::string start;
  if (size <= 0) {
    start = csvLine(kColumns);
  } else {
    // A row cut off by an earlier crash stays a row of its own.
    char last = '\n';
    // `fd` is write-only, so the last byte is read through a second descriptor. If that fails,
    // `last` stays a line feed and no extra one is written.
    int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd >= 0) {
      if (::pread(rfd, &last, 1, size - 1) != 1) last = '\n';
      ::close(rfd);
    }
    if (last != '\n') start = "\n";
  }
  if (Result<void> w = writeAll(fd, start, path); !w) {
    ::close(fd);
    return w;
  }
  // Stored only after the header or line feed was written; until then this function owns `fd` and
  // closes it on failure.
  fd_ = fd;
  day_ = day;
  return {};
}

Result<void> DayWriter::Write(const Row& row) {
  // "2025-03-01 12:00:00" gives "2025-03-01" and then "20250301", the form of day_ and of the file
  // name.
  std::string day = row[kDate].substr(0, 10);
  std::erase(day, '-');
  if (day.empty()) return Fail("a row without a date cannot be recorded");
  if (fd_ < 0 || day != day_) {
    if (Result<void> opened = open(day); !opened) return opened;
  }
  std::string path = (fs::path(Folder) / (day_ + ".csv")).string();
  if (Result<void> w = writeAll(fd_, csvLine(row), path); !w) {
    // Reopened for the next row, which then ends whatever part of this one
    // reached the disk.
    Close();
    return w;
  }
  return {};
}

void Prune(const std::string& folder, Time day) {
  // For 2025-03-10 the cut-off is 2025-03-08: that day's file stays and the one of 2025-03-07
  // goes.
  Time cut_off = DayOf(day) - std::chrono::days(2);
  for (const std::string& path : dayFiles(folder)) {
    std::string name = fs::path(path).stem().string();
    std::optional<Time> file_day = compactDay(name);
    if (file_day && *file_day < cut_off) {
      // A file that cannot be removed is left for a later Prune; the recording goes on.
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
}

std::vector<std::string> dayFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // The error_code forms keep a failed listing from throwing: the loop ends and the names found so
  // far are returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Only regular files: a FIFO of a day file's name would hold a reader forever.
    std::error_code type_ec;
    if (isDayFileName(it->path().filename().string()) && it->is_regular_file(type_ec)) {
      files.push_back(it->path().string());
    }
  }
  // The paths share one folder and the names have one width, so text order is date order.
  // Summary's binary search needs this order too.
  std::sort(files.begin(), files.end());
  return files;
}

void LogSession(std::string_view event, const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  std::string path = (fs::path(folder) / "sessions.log").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string stamp = FormatDateTime(Now());
  // Index 10 is the space between date and time: "2025-03-01 12:00:00" becomes
  // "2025-03-01T12:00:00".
  stamp[10] = 'T';
  std::string line = stamp + "Z " + std::string(event) + "\n";
  (void)writeAll(fd, line, path);
  ::close(fd);
}

}  // namespace kdv::telnet
