// Maidenhead locators: validity, the centre of the square a locator names, and
// the great-circle distance between two locators.
#pragma once

#include <string_view>

namespace kdv::grid {

// A position in degrees, north and east positive.
struct LatLon {
  double Lat = 0;
  double Lon = 0;
};

// True when `loc` is a 4, 6 or 8 character locator (FN42, fn42ab, FN42AB12),
// case ignored.
bool Valid(std::string_view loc);

// The centre of the smallest square `loc` names. `loc` must be Valid.
LatLon Centre(std::string_view loc);

// The great-circle distance in km between the centres of two Valid locators.
double DistanceKm(std::string_view a, std::string_view b);

}  // namespace kdv::grid
