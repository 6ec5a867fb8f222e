#include "common/time.h"

#include <cstdio>

namespace kdv {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::sys_days;
using std::chrono::year_month_day;

void put2(char*& out, int v) {
  *out++ = static_cast<char>('0' + v / 10 % 10);
  *out++ = static_cast<char>('0' + v % 10);
}

void put4(char*& out, int v) {
  put2(out, v / 100);
  put2(out, v % 100);
}

Time systemNow() {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

}  // namespace

Time (*Now)() = systemNow;

Time DayOf(Time t) { return Time(floor<days>(t)); }

Civil ToCivil(Time t) {
  sys_days d = floor<days>(t);
  year_month_day ymd(d);
  auto rest = t - Time(d);
  int64_t ns = rest.count();
  int64_t secs = ns / 1'000'000'000;
  return Civil{static_cast<int>(ymd.year()),
               static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())),
               static_cast<int>(secs / 3600),
               static_cast<int>(secs / 60 % 60),
               static_cast<int>(secs % 60),
               ns % 1'000'000'000};
}

Time FromCivil(int year, int month, int day, int hour, int minute, int second, int64_t nanos) {
  sys_days d{std::chrono::year{year} / month / day};
  return Time(d) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second) + Duration(nanos);
}

std::string FormatDateTime(Time t) {
  Civil c = ToCivil(t);
  char buf[20];
  char* p = buf;
  put4(p, c.Year);
  *p++ = '-';
  put2(p, c.Month);
  *p++ = '-';
  put2(p, c.Day);
  *p++ = ' ';
  put2(p, c.Hour);
  *p++ = ':';
  put2(p, c.Minute);
  *p++ = ':';
  put2(p, c.Second);
  return std::string(buf, p);
}

std::string FormatDate(Time t) { return FormatDateTime(t).substr(0, 10); }

std::string FormatClock(Time t) { return FormatDateTime(t).substr(11); }

std::string FormatCompactDate(Time t) {
  Civil c = ToCivil(t);
  char buf[8];
  char* p = buf;
  put4(p, c.Year);
  put2(p, c.Month);
  put2(p, c.Day);
  return std::string(buf, p);
}

std::string FormatStamp(Time t) {
  Civil c = ToCivil(t);
  char buf[16];
  char* p = buf;
  put4(p, c.Year);
  put2(p, c.Month);
  put2(p, c.Day);
  *p++ = 'T';
  put2(p, c.Hour);
  put2(p, c.Minute);
  put2(p, c.Second);
  *p++ = 'Z';
  return std::string(buf, p);
}

}  // namespace kdv
