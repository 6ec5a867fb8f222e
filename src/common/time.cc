/*
 * Converts between nanosecond counts and UTC calendar fields, and prints times through one small
 * layout interpreter. Every Format function passes its layout to layOut, which splits the time
 * with ToCivil and writes fixed-width digits into a stack buffer.
 */
#include "common/time.h"

#include <string_view>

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
  // 2026 is written as 20 and then 26.
  put2(out, v / 100);
  put2(out, v % 100);
}

// The civil fields of `t` laid out by `layout`: Y the four-digit year, M D h
// m s two digits each, any other character as it is.
std::string layOut(Time t, std::string_view layout) {
  const Civil c = ToCivil(t);
  // The longest layout in use, date and clock with separators, fills 19 characters. Nothing checks
  // the bound, so a longer layout needs a larger buffer.
  char buf[24];
  char* p = buf;
  for (char field : layout) {
    switch (field) {
      case 'Y':
        put4(p, c.Year);
        break;
      case 'M':
        put2(p, c.Month);
        break;
      case 'D':
        put2(p, c.Day);
        break;
      case 'h':
        put2(p, c.Hour);
        break;
      case 'm':
        put2(p, c.Minute);
        break;
      case 's':
        put2(p, c.Second);
        break;
      default:
        *p++ = field;
    }
  }
  return std::string(buf, p);
}

Time systemNow() {
  // The system clock's tick may differ from a nanosecond, so the type is converted explicitly.
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

}  // namespace

Time (*Now)() = systemNow;

Time DayOf(Time t) { return Time(floor<days>(t)); }

Civil ToCivil(Time t) {
  // Flooring, unlike truncation, keeps the rest of the day non-negative before 1970: one
  // nanosecond before the epoch is 1969-12-31 23:59:59 with 999999999 nanoseconds.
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
  // The month must be 1 to 12. A day past the month's end carries over: February 30, 2026 becomes
  // March 2.
  sys_days d{std::chrono::year{year} / month / day};
  return Time(d) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second) + Duration(nanos);
}

std::string FormatDateTime(Time t) { return layOut(t, "Y-M-D h:m:s"); }

std::string FormatDate(Time t) { return layOut(t, "Y-M-D"); }

std::string FormatClock(Time t) { return layOut(t, "h:m:s"); }

std::string FormatCompactDate(Time t) { return layOut(t, "YMD"); }

std::string FormatStamp(Time t) { return layOut(t, "YMDThmsZ"); }

Duration RoundTo(Duration d, Duration unit) {
  int64_t q = d.count() / unit.count();
  int64_t r = d.count() % unit.count();
  // Division truncates toward zero, so a negative remainder is moved up to make q the floor. For
  // -7 in units of 5, q goes from -1 to -2 and r from -2 to 3.
  if (r < 0) {
    r += unit.count();
    --q;
  }
  const int64_t twice = 2 * r;
  // Compares the doubled remainder to avoid halving an odd unit. In units of 10, 25 is a tie with
  // q = 2 and stays at 20, while 35 has q = 3 and goes to 40.
  if (twice > unit.count() || (twice == unit.count() && q % 2 != 0)) ++q;
  return q * unit;
}

}  // namespace kdv
