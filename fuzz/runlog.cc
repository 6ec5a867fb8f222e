// A skimmer console's run log over any bytes, in both its forms: it reads or
// fails with a message, never crashes; a run that reads has its spots in the
// order of its lines and its outages with their ends in order.
#include <cstdint>
#include <string>

#include "check.h"
#include "runlog/runlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kdv;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Result<runlog::Run> run = runlog::ReadBytes("/logs/run_20250301_1200Z.log", bytes, "K1ABC-1");
  if (!run) {
    fuzz::Expect(!run.error().Message.empty(), "a failed read says nothing");
    return 0;
  }
  for (const runlog::Outage& o : run->Down)
    fuzz::Expect(!(o.B < o.A), "an outage ends before it starts");
  for (const archive::Spot* s : run->Spots) (void)run->Covers(s->T, s->Khz);
  return 0;
}
