// One CW spot row in the archive's thirteen columns, as the end-to-end tests
// write their days.
#pragma once

#include <cstdio>
#include <string>

namespace kdv::testing {

// `dx` goes in as it is, NUL bytes included (quoted by the caller when it
// holds a comma or a line break); `day` is YYYY-MM-DD, `clock` HH:MM:SS.
inline std::string ArchiveRow(const std::string& spotter, double khz, const std::string& band,
                              const std::string& dx, const std::string& day,
                              const std::string& clock, const std::string& kind = "CQ") {
  char freq[32];
  std::snprintf(freq, sizeof freq, "%.1f", khz);
  return spotter + ",X,NA," + freq + "," + band + "," + dx + ",X,EU," + kind + ",12," + day + " " +
         clock + ",24,CW\r\n";
}

}  // namespace kdv::testing
