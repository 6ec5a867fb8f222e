// The feed's spot line parser over any line: a spot line becomes a row whose
// date is the time of receipt and whose band fits its frequency; the row,
// written to a day file and read back, gives one spot of that row.
#include <filesystem>
#include <string>

#include "check.h"
#include "spots/csv.h"
#include "telnet/telnet.h"

KDV_FUZZ_TARGET(line) {
  using namespace kdv;
  const std::string folder = fuzz::Scratch().string();
  const Time received = FromCivil(2025, 3, 1, 12, 34, 56);
  std::optional<telnet::Row> row = telnet::ParseLine(line, received);
  if (!row) return;
  fuzz::Expect((*row)[10] == "2025-03-01 12:34:56", "the date is not the time of receipt");
  std::filesystem::remove(fuzz::Scratch() / "20250301.csv");
  {
    telnet::DayWriter writer(folder);
    Result<void> written = writer.Write(*row);
    fuzz::Expect(written.has_value(), "a parsed row cannot be written");
  }
  telnet::DayRead back = telnet::readDay(received, folder, {});
  fuzz::Expect(back.Found && !back.Err, "the day file does not read back");
  Result<double> khz = spots::ParseFloat((*row)[3]);
  // A row is a spot when its frequency reads.
  fuzz::Expect(back.Spots.size() == (khz ? 1u : 0u),
               "the written row reads back as another number of spots");
}
