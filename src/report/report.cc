// The report record's small operations and texts.
#include "report/report.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "calls/upper.h"
#include "common/quote.h"
#include "paths/paths.h"

namespace kdv::report {
namespace {

constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The number of the `n` digits at `text[at]`, or -1 when one is not a digit.
int digits(std::string_view text, size_t at, size_t n) {
  // There is no bounds test here: the caller must know that `at + n` stays inside the text, as
  // PrettyWhen does after its size check. -1 cannot be mistaken for a result, since digits alone
  // never give a negative number.
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// `text` safe as part of a file name: shown (controls escaped, stray bytes
// replaced), then every path separator as "_".
std::string fileSafe(std::string_view text) {
  // Shown has to run before the loop, because its escapes bring in backslashes that the loop then
  // turns into "_".
  std::string out = Shown(text);
  for (char& c : out) {
    if (c == '/' || c == '\\') {
      c = '_';
    }
  }
  return out;
}

}  // namespace

Report New(std::string title, std::string subject, std::string when) {
  Report r;
  r.Title = std::move(title);
  r.Subject = std::move(subject);
  r.When = std::move(when);
  r.Data = "{}";
  r.Version = paths::Release();
  return r;
}

report::Check Report::Add(std::string id, std::string name, std::string status, std::string found,
                          std::string note, std::string group) {
  Checks.push_back(report::Check{std::move(id), std::move(name), std::move(status),
                                 std::move(found), std::move(note), std::move(group)});
  // The callback gets this copy and not a reference into Checks, so it stays valid when the
  // callback adds another check and the vector reallocates.
  report::Check added = Checks.back();
  if (OnCheck) {
    OnCheck(added);
  }
  return added;
}

void Report::Section(std::string title, std::string body) {
  Sections.push_back(report::Section{std::move(title), std::move(body)});
}

std::string PrettyWhen(std::string_view stamp) {
  // The size is tested first, so the fixed indexes here and in the digits calls below stay in
  // range.
  if (stamp.size() != 16 || stamp[8] != 'T' || stamp[15] != 'Z') {
    return std::string(stamp);
  }
  int year = digits(stamp, 0, 4), month = digits(stamp, 4, 2), day = digits(stamp, 6, 2);
  int hour = digits(stamp, 9, 2), minute = digits(stamp, 11, 2), second = digits(stamp, 13, 2);
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                   std::chrono::day(day)};
  // The lower bounds catch the -1 of a failed digits call, and ok() refuses a day the month lacks:
  // 20260230T120000Z comes back unchanged. The seconds must be valid too, although they are not
  // printed.
  if (year < 0 || month < 1 || day < 1 || !date.ok() || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::string(stamp);
  }
  char out[40];
  std::snprintf(out, sizeof out, "%d %s %04d, %02d:%02d UTC", day, kMonths[month - 1].data(), year,
                hour, minute);
  return out;
}

std::string cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A newline has to become a blank before Shown sees it, or it would come out as an escaped
  // control.
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return Shown(out);
}

std::string Inline(std::string_view text) {
  std::string out;
  // The loop runs over the text Shown returns, so its own escapes are not escaped again: "a<b"
  // gives "a\x3cb".
  for (char c : Shown(text)) {
    if (c == '`') {
      out += "\\x60";
    } else if (c == '<') {
      out += "\\x3c";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Safe(std::string_view spotter) { return fileSafe(calls::Upper(Shown(spotter))); }

std::string FileName(std::string_view spotter, std::string_view window_key, std::string_view when) {
  std::string name = "quality-" + Safe(spotter);
  name += '-';
  name += fileSafe(window_key);
  name += '-';
  name += when;
  return name;
}

}  // namespace kdv::report
