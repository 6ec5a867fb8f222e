// The listener's status: lock, logon entry, session log and recording counts.
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "listener/autostart.h"
#include "listener/listener.h"
#include "listener/lock_file.h"
#include "paths/paths.h"
#include "telnet/telnet.h"

namespace kdv::listener {
namespace {

namespace fs = std::filesystem;

// Gives a view into the caller's text, so it must not outlive that text. The casts matter because
// std::isspace is undefined for a negative char, which any byte of 0x80 or above can be.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string timeText(Time t) { return IsZero(t) ? "" : FormatDateTime(t); }

// Compares decimal digit strings by value, whatever their length.
int compareNumbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // With leading zeros gone, more digits means a larger number: "10" beats "9", which a plain text
  // comparison would get wrong. No conversion to an integer, so nothing can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

struct Release {
  // Views into the string given to readRelease; that string must outlive them.
  re2::StringPiece major, minor, patch, preview;
};

bool readRelease(const std::string& text, Release& r) {
  // Without a "-preview" suffix the last group takes no part in the match, and its piece comes
  // back empty.
  static const RE2 re(R"(^(\d+)\.(\d+)\.(\d+)(?:-preview(\d+))?$)");
  return RE2::FullMatch(text, re, &r.major, &r.minor, &r.patch, &r.preview);
}

std::string_view view(re2::StringPiece p) { return {p.data(), p.size()}; }

}  // namespace

bool older(const std::string& a, const std::string& b) {
  Release ra, rb;
  // The order of these checks decides the odd cases: an unreadable b is never newer, an empty a is
  // older than any readable b, and an unreadable a is not older.
  if (!readRelease(b, rb)) return false;
  if (a.empty()) return true;
  if (!readRelease(a, ra)) return false;
  // The first part that differs decides: for 1.10.0 against 1.9.3 the minors compare as 10 > 9, so
  // the answer is false and the patch is not looked at.
  for (auto part : {&Release::major, &Release::minor, &Release::patch}) {
    if (int c = compareNumbers(view(ra.*part), view(rb.*part)); c != 0) return c < 0;
  }
  // A preview comes before its release.
  if (!ra.preview.empty() && view(ra.preview) != view(rb.preview)) {
    // 2.0.0-preview3 is older than 2.0.0 and than 2.0.0-preview10. The reverse, a release against
    // its own preview, falls through to false.
    return rb.preview.empty() || compareNumbers(view(ra.preview), view(rb.preview)) < 0;
  }
  return false;
}

std::vector<std::string> Events(const std::string& folder, size_t n) {
  // The log may hold a line of any length, or not be a file at all: it is
  // read in pieces, each line kept up to kLongest bytes, so memory stays
  // within n short lines.
  constexpr size_t kLongest = 1024;
  std::deque<std::string> last;
  const std::string path = (fs::path(folder) / "sessions.log").string();
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat check then
  // turns away whatever is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  std::string line;
  const auto endLine = [&] {
    std::string_view event = trim(line);
    if (event.size() == kLongest) {
      // Cut before a character, not inside one.
      while (!event.empty() && (static_cast<unsigned char>(event.back()) & 0xC0) == 0x80)
        event.remove_suffix(1);
      if (!event.empty() && static_cast<unsigned char>(event.back()) >= 0xC0)
        event.remove_suffix(1);
    }
    // Blank lines do not use up one of the n places.
    if (!event.empty()) {
      last.emplace_back(event);
      // Dropping from the front leaves the newest n events, oldest first.
      if (last.size() > n) last.pop_front();
    }
    line.clear();
  };
  char piece[64 * 1024];
  // A read error ends the loop like the end of the file does, and the events gathered so far are
  // still returned.
  for (ssize_t got; (got = ::read(fd, piece, sizeof piece)) > 0;) {
    for (std::string_view rest(piece, static_cast<size_t>(got)); !rest.empty();) {
      size_t lf = rest.find('\n');
      std::string_view part = rest.substr(0, lf);
      // Takes only what still fits: with 1000 bytes held, a part of 100 gives 24. The min keeps
      // the unsigned subtraction from wrapping once the line is full.
      line.append(part.substr(0, kLongest - std::min(kLongest, line.size())));
      // The line goes on in the next piece, so what is held stays in place until its newline
      // comes.
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
      endLine();
    }
  }
  ::close(fd);
  // Picks up a last line without a newline; after a final newline the held line is empty and adds
  // nothing.
  endLine();
  return {last.begin(), last.end()};
}

Status Current() {
  Status s;
  s.Folder = paths::Telnet();
  s.Call = telnet::ConfiguredCall();
  // Read once, so that uptime, tally and today's file name all refer to the same moment.
  Time now = Now();
  s.Running = Running(s.Folder);
  s.Always = Platform().Installed();
  s.Available = !s.Call.empty();
  s.Config = paths::Config();
  s.Events = Events(s.Folder, 200);
  if (!s.Events.empty()) s.Last = s.Events.back();

  if (s.Running) {
    LockFile lock = ReadLockFile(s.Folder);
    if (!lock.Version.empty()) s.Version = paths::Parts(lock.Version).first;
    // Depends on the version set just above: a lock without one leaves that field at its default.
    s.Outdated = s.Always && lock.Pid > 0 && older(s.Version, paths::Parts(paths::Version).first);
    if (!IsZero(lock.Modified)) {
      s.Started = FormatDateTime(lock.Modified);
      s.UptimeS = std::chrono::floor<std::chrono::seconds>(now - lock.Modified).count();
    }
  }

  telnet::Tally tally = telnet::Summary(s.Folder, now);
  s.Spots = tally.Spots;
  s.SpotsToday = tally.Today;
  s.Oldest = timeText(tally.Oldest);
  s.Newest = timeText(tally.Newest);
  for (const telnet::Span& gap : tally.Gaps) s.Gaps.push_back({timeText(gap.A), timeText(gap.B)});

  s.File = (fs::path(s.Folder) / (FormatCompactDate(now) + ".csv")).string();
  std::error_code ec;
  // The error_code form does not throw when today's file is not there yet; FileBytes then keeps
  // its default.
  auto size = fs::file_size(s.File, ec);
  if (!ec) s.FileBytes = static_cast<int64_t>(size);
  return s;
}

nlohmann::json ToJSON(const Status& s) {
  // Made an array explicitly, so that no gaps come out as [] and not as null.
  nlohmann::json gaps = nlohmann::json::array();
  for (const Gap& gap : s.Gaps) gaps.push_back({{"from", gap.From}, {"to", gap.To}});
  return {
      {"available", s.Available},
      {"call", s.Call},
      {"running", s.Running},
      {"always", s.Always},
      {"last", s.Last},
      {"events", s.Events},
      {"version", s.Version},
      {"outdated", s.Outdated},
      {"folder", s.Folder},
      {"config", s.Config},
      {"started", s.Started},
      {"uptimeS", s.UptimeS},
      {"spots", s.Spots},
      {"spotsToday", s.SpotsToday},
      {"oldest", s.Oldest},
      {"newest", s.Newest},
      {"gaps", gaps},
      {"file", s.File},
      {"fileBytes", s.FileBytes},
  };
}

}  // namespace kdv::listener
