// UTC time at nanosecond precision, and the fixed text forms of times.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kdv {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
using Duration = std::chrono::nanoseconds;

// The whole years a Time holds with every time of their days (64 bits of
// nanoseconds reach from 1677-09-21 to 2262-04-11).
inline constexpr int kFirstYear = 1678, kLastYear = 2261;

// The zero time stands for "not set" (no bound, no value).
inline constexpr Time kZeroTime{};
inline bool IsZero(Time t) { return t == kZeroTime; }

// Whether `later` comes more than `gap` (minutes, not centuries) after
// `earlier`. Not their difference: times read from outside may lie centuries
// apart, and that difference overflows 64 bits of nanoseconds.
inline bool MoreThanApart(Time earlier, Time later, Duration gap) { return later - gap > earlier; }

// Midnight UTC of the calendar date of t.
Time DayOf(Time t);

// Civil date and clock of a time, UTC.
struct Civil {
  int Year, Month, Day, Hour, Minute, Second;
  int64_t Nanos;  // below the second
};
Civil ToCivil(Time t);
Time FromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
               int64_t nanos = 0);

// "YYYY-MM-DD HH:MM:SS" (sub-seconds dropped).
std::string FormatDateTime(Time t);
// "YYYY-MM-DD".
std::string FormatDate(Time t);
// "YYYYMMDD".
std::string FormatCompactDate(Time t);
// "YYYYMMDDTHHMMSSZ".
std::string FormatStamp(Time t);
// "HH:MM:SS".
std::string FormatClock(Time t);

// `d` rounded to the nearest multiple of `unit` (positive), ties to the even
// multiple.
Duration RoundTo(Duration d, Duration unit);

// The current time; tests may replace it.
extern Time (*Now)();

}  // namespace kdv
