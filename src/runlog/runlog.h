// A skimmer console's run log: one log per band and run, in the posting form
// (the rows the console posts to the network, with its declared spans and
// outages) or the older decoder form (the decoder's own spot lines, receiver
// settings and radio reconnects). Read turns either into a Run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "spots/spot.h"

namespace kdv::runlog {

// A period without listening, both ends included.
struct Outage {
  Time A;
  Time B;
  friend bool operator==(const Outage&, const Outage&) = default;
};

// A frequency range in kHz, both ends included.
struct Range {
  double Lo = 0;
  double Hi = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// The ranges a run listened to from Since until the next SpanAt.
struct SpanAt {
  Time Since;
  std::vector<Range> Ranges;
};

// One raw decoder line: what the decoder read at that frequency.
struct Raw {
  Time T;
  double Khz = 0;
  std::string Text;
};

struct Run {
  std::string Path;  // the log's path, unchanged
  Time Start;        // when the run started
  Time End;          // the time of the last timestamped line
  std::vector<runlog::SpanAt> Spans;  // in file order
  spots::SpotList Spots;            // in file order, all under the spotter read for
  std::vector<Outage> Down;           // when the run was not listening
  std::vector<Raw> Raws;              // in file order

  // The ranges in force at t: the last span not starting after t, the first
  // span when all start later, none without spans.
  const std::vector<Range>& SpanAt(Time t) const;
  // Whether the run was listening at t on khz.
  bool Covers(Time t, double khz) const;
};

// The band of a frequency by the eleven-band plan; empty outside every band.
std::string_view BandOf(double khz);

// The largest run log read: one band's run of a busy day is some tens of
// MiB, and reading takes a small multiple of the bytes in memory.
inline constexpr size_t kMaxBytes = size_t{256} << 20;

// Reads the log at `path` for `spotter` (upper-cased here). Refuses a file
// that is not a regular file ("PATH is not a regular file") and one larger
// than kMaxBytes ("PATH: a run log is larger than 256 MiB").
[[nodiscard]] Result<Run> Read(const std::string& path, std::string_view spotter);

// Reads a log's bytes: `path` names it (its base name carries the run's
// start) and is kept as the run's Path. Memory stays within a small multiple
// of the bytes, whatever their lines.
[[nodiscard]] Result<Run> ReadBytes(const std::string& path, std::string_view bytes,
                                    std::string_view spotter);

}  // namespace kdv::runlog
