// The ordered JSON reader over any bytes: it reads or fails, and what it
// reads prints (one line and indented) as JSON that reads back to the same
// printed form.
#include <string>

#include "check.h"
#include "pyfmt/pyfmt.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  Result<pyfmt::Value> value = pyfmt::Parse(bytes);
  if (!value) return;
  const std::string line = pyfmt::Dumps(*value, -1);
  const std::string indented = pyfmt::Dumps(*value, 1);
  (void)value->Text("");
  (void)value->Truthy();
  Result<pyfmt::Value> again = pyfmt::Parse(line);
  fuzz::Expect(again.has_value(), "the printed form does not read: " + line);
  fuzz::Expect(pyfmt::Dumps(*again, -1) == line, "the printed form reads back otherwise: " + line);
  Result<pyfmt::Value> from_indented = pyfmt::Parse(indented);
  fuzz::Expect(from_indented && pyfmt::Dumps(*from_indented, -1) == line,
               "the indented form differs: " + indented);
}
