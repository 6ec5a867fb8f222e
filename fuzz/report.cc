// Reading a report file's JSON back (History): any bytes read or fail, never
// a crash; a report that reads writes JSON that reads back the same.
#include <string>

#include "check.h"
#include "report/report.h"

KDV_FUZZ_TARGET(bytes) {
  using namespace kdv;
  Result<report::Report> got = report::Parse(bytes);
  if (!got) return;
  (void)got->Markdown();
  Result<std::string> json = got->JSON();
  if (!json) return;
  Result<report::Report> again = report::Parse(*json);
  fuzz::Expect(again.has_value(), "a report's own JSON does not read back");
  Result<std::string> json_again = again->JSON();
  fuzz::Expect(json_again && *json_again == *json, "a report's JSON reads back otherwise");
}
