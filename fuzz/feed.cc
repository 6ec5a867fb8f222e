// The node feed over any bytes: Parse, then every entry through Options and
// Bands, and the first 32 object entries through Find by their own call.
// Never a crash; such an entry is found.
#include <string>

#include "check.h"
#include "feed/feed.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  Result<std::vector<pyfmt::Value>> entries = feed::Parse(bytes);
  if (!entries) return;
  size_t looked_up = 0;
  for (const pyfmt::Value& entry : *entries) {
    // Find goes through the entries: a few dozen lookups an input, or a long
    // feed takes the square of its length.
    if (entry.Kind == pyfmt::Kind::kObject && ++looked_up <= 32) {
      const pyfmt::Value* found = feed::Find(*entries, entry.Get("call").Text(""));
      fuzz::Expect(found != nullptr, "an entry's own call finds nothing");
    }
    feed::Setting setting = feed::Options(entry);
    fuzz::Expect(setting.Validation.find("<br>") == std::string::npos,
                 "a validation setting holds a break");
    (void)feed::Bands(entry);
  }
}
