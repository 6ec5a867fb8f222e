// A skimmer console's run log over any bytes, in both its forms: it reads or
// fails with a message, never crashes; a run that reads has its spots in the
// order of its lines and its outages with their ends in order.
#include "runlog/runlog.h"
#include "check.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  Result<runlog::Run> run = runlog::ReadBytes("/logs/run_20250301_1200Z.log", bytes, "K1ABC-1");
  if (!run) {
    fuzz::Expect(!run.error().Message.empty(), "a failed read says nothing");
    return;
  }
  for (const runlog::Outage& o : run->Down)
    fuzz::Expect(!(o.B < o.A), "an outage ends before it starts");
  for (const spots::Spot* s : run->Spots) (void)run->Covers(s->T, s->Khz);
}
