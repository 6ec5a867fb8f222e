/*
 * Checks the text forms of a Time and the rounding of a Duration against fixed values. The format
 * tests build their times from civil dates with FromCivil and compare whole strings, and the
 * rounding test walks a table with a step of 30 minutes.
 */
#include "common/time.h"

#include <string>

#include <gtest/gtest.h>

namespace kdv {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(FormatTest, EveryFormOfOneTime) {
  // One nanosecond short of the next second: the forms must cut the fraction off, as rounding
  // would give 09:05:04.
  const Time t = FromCivil(2026, 3, 7, 9, 5, 3, 999'999'999);
  EXPECT_EQ(FormatDateTime(t), "2026-03-07 09:05:03");
  EXPECT_EQ(FormatDate(t), "2026-03-07");
  EXPECT_EQ(FormatClock(t), "09:05:03");
  EXPECT_EQ(FormatCompactDate(t), "20260307");
  EXPECT_EQ(FormatStamp(t), "20260307T090503Z");
}

TEST(FormatTest, YearsAtTheEdgesOfATime) {
  struct Case {
    Time t;
    std::string want;
  };
  const Case cases[] = {
      {FromCivil(kFirstYear, 1, 1), "1678-01-01 00:00:00"},
      {FromCivil(kLastYear, 12, 31, 23, 59, 59), "2261-12-31 23:59:59"},
      {FromCivil(1970, 1, 1) - seconds(1), "1969-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDateTime(c.t), c.want);
  }
}

TEST(RoundToTest, NearestMultipleTiesToEven) {
  struct Case {
    Duration d;
    Duration want;
  };
  // Worked in steps of 30: 45 is 1.5 steps and goes to 2, so 60; -15 is -0.5 and goes to 0; -330
  // is exactly -11 steps.
  const Duration half = minutes(30);
  const Case cases[] = {
      {minutes(0), minutes(0)},     {minutes(14), minutes(0)},      {minutes(16), half},
      {minutes(15), minutes(0)},   // a tie: 0 is the even multiple
      {minutes(45), minutes(60)},  // a tie: 2 halves is even
      {minutes(-14), minutes(0)},   {minutes(-16), -half},          {minutes(-15), minutes(0)},
      {minutes(-45), minutes(-60)}, {minutes(-330), minutes(-330)},  // India's -5:30 stays as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d.count());
    EXPECT_EQ(RoundTo(c.d, half), c.want);
  }
}

}  // namespace
}  // namespace kdv
