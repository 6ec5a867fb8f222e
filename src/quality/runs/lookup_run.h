// The reduced check of the last hours through the network's spot lookup: the
// node's spots, then every other skimmer's spots of the same calls, one query
// a second; spots are only confirmed or not, as the lookup cannot show what
// else was on a frequency.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "lookup/lookup.h"
#include "quality/engine/score.h"
#include "quality/runs/days.h"
#include "quality/runs/run.h"

namespace kdv::quality {

// The spot lookup as the runners see it: one per run, used from one thread.
class Lookup {
 public:
  virtual ~Lookup() = default;
  // The spots of the last `max_age` seconds sent by `spotter` and/or of the
  // spotted call `dx`, on `band` (empty: all) in `mode` (1: CW).
  [[nodiscard]] virtual Result<lookup::Answer> Query(int64_t max_age, std::string_view spotter,
                                                     std::string_view dx, std::string_view band,
                                                     int mode) = 0;
  // The band names the server lists, in its order.
  virtual const std::vector<std::string>& BandCodes() const = 0;
  virtual bool HasBand(std::string_view name) const = 0;
  // The queries sent so far, repeats included.
  virtual int64_t QueryCount() const = 0;
};

// What RunLookup found.
struct LookupResult {
  std::vector<Part> Parts;          // one when the node had CQ spots in the window, else none
  std::vector<Coverage> Covered;    // one record: the window, source "lookup", no gaps
  std::vector<std::string> Notes;   // one per band whose own answer was capped
  int64_t Queries = 0;              // lookup queries sent
};

// Adds to `notes` that `others` rows of other spotters were left out of the
// lookup's answers for `spotter`; nothing when there were none.
void noteOthers(std::vector<std::string>& notes, std::string_view spotter, size_t others);

// Scores `spotter`'s CQ spots of the `hours` whole hours up to `now` with the
// reduced check. `reference` only goes to the spot rule; `keep`, when set,
// drops other skimmers' spots from the comparison. `say` and `progress` may
// be empty. Fails with the first error of the lookup, unchanged.
[[nodiscard]] Result<LookupResult> RunLookup(std::string_view spotter, std::string_view reference,
                                             int hours, Time now,
                                             const std::function<bool(std::string_view)>& keep,
                                             const Say& say, const Progress& progress);

}  // namespace kdv::quality
