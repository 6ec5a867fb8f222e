// The node feed over any bytes: Parse, then every entry through Find's call,
// Options and Bands. Never a crash; every object entry is found by its own
// call.
#include <cstdint>
#include <string>

#include "check.h"
#include "feed/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kdv;
  Result<std::vector<pyfmt::Value>> entries =
      feed::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) return 0;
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
  return 0;
}
