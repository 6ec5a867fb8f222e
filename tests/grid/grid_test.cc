/*
 * Checks grid locators in three steps that build on each other: which texts are valid, where the
 * centre of a square lies, and how far apart two centres are. Expected values are written as
 * formulas where possible, so they show the arithmetic.
 */
#include "grid/grid.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace kdv::grid {
namespace {

TEST(ValidTest, Patterns) {
  struct Case {
    std::string loc;
    bool want;
  };
  // Lengths of 4, 6 and 8 pass. The first letters end at R, so "SS00" fails, and the second pair
  // ends at X, so "FN42AY" fails. A trailing blank isn't trimmed.
  const Case cases[] = {
      {"FN42", true},     {"fn42", true},    {"fn42ab", true},   {"FN42AB12", true},
      {"RR99XX99", true}, {"AA00", true},    {"FN4", false},     {"FN42A", false},
      {"SS00", false},    {"FN42AY", false}, {"FN42AB1", false}, {"FN42AB1X", false},
      {"", false},        {"FNA2", false},   {"F142", false},    {"FN42AB123", false},
      {"FN42 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loc);
    EXPECT_EQ(Valid(c.loc), c.want);
  }
}

TEST(CentreTest, Squares) {
  struct Case {
    std::string loc;
    double lat;
    double lon;
  };
  // For FN42 the longitude is -180 + 5 * 20 + 4 * 2 = -72, plus half of the 2° width: -71. Each
  // finer pair divides the cell by 24, then by 10, and the last term is half the smallest cell.
  const Case cases[] = {
      {"FN42", 42.5, -71},
      {"fn42", 42.5, -71},
      {"JJ00", 0.5, 1},
      {"AA00", -89.5, -179},
      {"RR99", 89.5, 179},
      {"FN42AA", 42 + 1.0 / 48, -72 + 1.0 / 24},
      {"fn42aa", 42 + 1.0 / 48, -72 + 1.0 / 24},
      {"FN42XX", 42 + 23.0 / 24 + 1.0 / 48, -72 + 23.0 / 12 + 1.0 / 24},
      {"FN42AA00", 42 + 1.0 / 480, -72 + 1.0 / 240},
      {"FN42AA99", 42 + 9.0 / 240 + 1.0 / 480, -72 + 18.0 / 240 + 1.0 / 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loc);
    const LatLon got = Centre(c.loc);
    EXPECT_NEAR(got.Lat, c.lat, 1e-12);
    EXPECT_NEAR(got.Lon, c.lon, 1e-12);
  }
}

TEST(DistanceKmTest, Haversine) {
  struct Case {
    std::string a;
    std::string b;
    double want;
  };
  // 12742 is twice the Earth radius of 6371 km used by the haversine formula.
  const Case cases[] = {
      {"FN42", "FN42", 0},
      {"FN42AB12", "fn42ab12", 0},
      // Both on the equator band's centre line 0.5° N, 2° of longitude apart.
      {"JJ00", "JJ10", 12742 * std::asin(std::cos(0.5 * M_PI / 180) * std::sin(1 * M_PI / 180))},
      // Pole to equator along one meridian: JA00 centre is 89.5° S, JJ00 0.5° N.
      {"JA00", "JJ00", 12742 * 90.0 / 360 * M_PI},
      {"AA00", "AA00", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_NEAR(DistanceKm(c.a, c.b), c.want, 1e-6);
    EXPECT_NEAR(DistanceKm(c.b, c.a), c.want, 1e-6);
  }
  // Boston to the Gulf of Guinea: the two orders give the very same number.
  EXPECT_EQ(DistanceKm("FN42", "JJ00"), DistanceKm("JJ00", "FN42"));
  EXPECT_NEAR(DistanceKm("FN42", "JJ00"), 8504.624763674527, 1e-6);  // python3's math module
}

}  // namespace
}  // namespace kdv::grid
