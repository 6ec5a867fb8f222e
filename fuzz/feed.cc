// The node feed over any bytes: Parse, then every entry through Find's call,
// Options and Bands. Never a crash; every object entry is found by its own
// call.
#include <string>

#include "check.h"
#include "feed/feed.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  Result<std::vector<pyfmt::Value>> entries = feed::Parse(bytes);
  if (!entries) return;
  for (const pyfmt::Value& entry : *entries) {
    const std::string call = entry.Get("call").Text("");
    const pyfmt::Value* found = feed::Find(*entries, call);
    if (entry.Kind == pyfmt::Kind::kObject)
      fuzz::Expect(found != nullptr, "an entry's own call finds nothing");
    feed::Setting setting = feed::Options(entry);
    fuzz::Expect(setting.Validation.find("<br>") == std::string::npos,
                 "a validation setting holds a break");
    (void)feed::Bands(entry);
  }
}
