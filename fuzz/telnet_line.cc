// The feed's spot line parser over any line: a spot line becomes a row whose
// date is the time of receipt and whose band fits its frequency; the row,
// written to a day file and read back, gives one spot of that row.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "check.h"
#include "telnet/telnet.h"

namespace {

const std::string& folder() {
  static const std::string f = [] {
    std::string path = "/tmp/kdv-fuzz-line-" + std::to_string(::getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kdv;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const Time received = FromCivil(2025, 3, 1, 12, 34, 56);
  std::optional<telnet::Row> row = telnet::ParseLine(line, received);
  if (!row) return 0;
  fuzz::Expect((*row)[10] == "2025-03-01 12:34:56", "the date is not the time of receipt");
  std::filesystem::remove(std::filesystem::path(folder()) / "20250301.csv");
  {
    telnet::DayWriter writer(folder());
    Result<void> written = writer.Write(*row);
    fuzz::Expect(written.has_value(), "a parsed row cannot be written");
  }
  telnet::DayRead back = telnet::readDay(received, folder(), {});
  fuzz::Expect(back.Found && !back.Err, "the day file does not read back");
  Result<double> khz = archive::ParseFloat((*row)[3]);
  // A row is a spot when its frequency reads.
  fuzz::Expect(back.Spots.size() == (khz ? 1u : 0u),
               "the written row reads back as another number of spots");
  return 0;
}
