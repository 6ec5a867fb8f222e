// A spot as one line of text, so that whole spots and lists of them compare
// at once and show plainly when they differ.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "spots/spot.h"

namespace kdv::spots {

inline std::string Describe(const Spot& s) {
  auto opt = [](Opt o) { return o.OK ? std::to_string(o.V) : std::string("-"); };
  char khz[32];
  std::snprintf(khz, sizeof khz, "%.3f", s.Khz);
  return s.Spotter.str() + "|" + s.DeCont.str() + "|" + khz + "|" + s.Band.str() + "|" +
         s.Dx.str() + "|" + s.Kind.str() + "|" + opt(s.DB) + "|" + FormatDateTime(s.T) + "|" +
         opt(s.WPM) + "|" + s.Mode.str();
}

inline std::vector<std::string> DescribeAll(const SpotList& spots) {
  std::vector<std::string> out;
  for (const Spot* s : spots) out.push_back(Describe(*s));
  return out;
}

}  // namespace kdv::spots
