// The spot lookup's answer over any bytes: read as JSON, then its rows into
// spots. At most 100 spots, complete only below 100, never a crash.
#include <map>
#include <string>

#include "check.h"
#include "lookup/lookup.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  Result<pyfmt::Value> answer = pyfmt::Parse(bytes);
  if (!answer) return;
  static const std::map<std::string, std::string> bands = {
      {"6", "20m"}, {"4", "40m"}, {"1", "160m"}};
  lookup::Answer got = lookup::ReadSpots(*answer, bands);
  fuzz::Expect(got.Spots.size() <= lookup::kMaxSpots, "more spots than an answer holds");
  fuzz::Expect(got.Complete == (got.Spots.size() < lookup::kMaxSpots),
               "complete disagrees with the count");
  for (const spots::Spot* s : got.Spots) fuzz::Expect(s != nullptr, "a spot is missing");
}
