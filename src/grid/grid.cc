/*
 * Turns a Maidenhead locator into the latitude and longitude of the middle of its cell, and two
 * locators into the haversine distance between their middles. DistanceKm rests on Centre, and
 * Centre on text that has passed Valid: it indexes and subtracts characters unchecked, so Valid
 * comes first. No state is kept between calls.
 */
#include "grid/grid.h"

#include <cmath>
#include <numbers>

namespace kdv::grid {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool inRange(char c, char lo, char hi) { return c >= lo && c <= hi; }

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

}  // namespace

bool Valid(std::string_view loc) {
  if (loc.size() != 4 && loc.size() != 6 && loc.size() != 8) return false;
  const auto at = [&](size_t i) { return upper(loc[i]); };
  if (!inRange(at(0), 'A', 'R') || !inRange(at(1), 'A', 'R')) return false;
  if (!inRange(at(2), '0', '9') || !inRange(at(3), '0', '9')) return false;
  if (loc.size() >= 6 && (!inRange(at(4), 'A', 'X') || !inRange(at(5), 'A', 'X'))) return false;
  if (loc.size() == 8 && (!inRange(at(6), '0', '9') || !inRange(at(7), '0', '9'))) return false;
  return true;
}

LatLon Centre(std::string_view loc) {
  const auto letter = [&](size_t i) { return static_cast<double>(upper(loc[i]) - 'A'); };
  const auto digit = [&](size_t i) { return static_cast<double>(loc[i] - '0'); };
  // Longitude comes first in each pair. FN42: F is 5 and 4 is the digit, so 5 * 20 - 180 + 4 * 2 =
  // -72; N is 13, so 13 * 10 - 90 + 2 = 42. That is the south-west corner; half a cell more gives
  // 42.5, -71.
  double lon = letter(0) * 20 - 180 + digit(2) * 2;
  double lat = letter(1) * 10 - 90 + digit(3);
  if (loc.size() >= 6) {
    lon += letter(4) * 2 / 24;
    lat += letter(5) / 24;
  }
  if (loc.size() < 6) return {lat + 0.5, lon + 1};
  if (loc.size() < 8) return {lat + 1.0 / 48, lon + 1.0 / 24};
  lat += digit(7) / 240 + 1.0 / 480;
  lon += digit(6) * 2 / 240 + 1.0 / 240;
  return {lat, lon};
}

double DistanceKm(std::string_view a, std::string_view b) {
  const LatLon p = Centre(a);
  const LatLon q = Centre(b);
  const double phi1 = radians(p.Lat);
  const double phi2 = radians(q.Lat);
  const double dphi = phi2 - phi1;
  const double dlambda = radians(q.Lon) - radians(p.Lon);
  const double sin_phi = std::sin(dphi / 2);
  const double sin_lambda = std::sin(dlambda / 2);
  // The haversine form stays accurate for close points; the factor below is twice the sphere's
  // radius.
  const double h = sin_phi * sin_phi + std::cos(phi1) * std::cos(phi2) * sin_lambda * sin_lambda;
  return 12742 * std::asin(std::sqrt(h));
}

}  // namespace kdv::grid
