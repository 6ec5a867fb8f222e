// An Aggregator log over any bytes: it reads or fails with a message, never
// crashes; what it sent is among what it decoded, and its silences run
// forward.
#include "aggregator/aggregator.h"
#include "check.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  Result<aggregator::Log> log =
      aggregator::ReadBytes("/x/AggregatorLog.txt", bytes, "K1ABC-2", kZeroTime, kZeroTime);
  if (!log) {
    fuzz::Expect(!log.error().Message.empty(), "a failed read says nothing");
    return;
  }
  fuzz::Expect(log->Sent.size() <= log->Decoded.size(), "more spots sent than decoded");
  for (const runlog::Outage& o : log->Silent)
    fuzz::Expect(o.A < o.B, "a silence ends before it starts");
}
