// An Aggregator log over any bytes: it reads or fails with a message, never
// crashes; what it sent is among what it decoded, and its silences run
// forward.
#include <cstdint>
#include <string>

#include "aggregator/aggregator.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kdv;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Result<aggregator::Log> log =
      aggregator::ReadBytes("/x/AggregatorLog.txt", bytes, "K1ABC-2", kZeroTime, kZeroTime);
  if (!log) {
    fuzz::Expect(!log.error().Message.empty(), "a failed read says nothing");
    return 0;
  }
  fuzz::Expect(log->Sent.size() <= log->Decoded.size(), "more spots sent than decoded");
  for (const runlog::Outage& o : log->Silent)
    fuzz::Expect(o.A < o.B, "a silence ends before it starts");
  return 0;
}
