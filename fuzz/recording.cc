// The recording reader over any day file: the day's spots, the recorded
// spans and the status counts. Never a crash; spans are sorted and each has
// its start before its end; the counts hold no more rows than the file has
// lines.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "check.h"
#include "telnet/telnet.h"

KDV_FUZZ_TARGET(text) {
  using namespace kdv;
  const std::string folder = fuzz::Scratch().string();
  const std::filesystem::path file = fuzz::Scratch() / "20250301.csv";
  const Time day = FromCivil(2025, 3, 1);
  // The status counts are cached by file size: the last input's are dropped.
  std::filesystem::remove(file);
  (void)telnet::Summary(folder, day);
  fuzz::WriteFile(file, text);
  telnet::DayRead read = telnet::readDay(day, folder, {"CW", {}, {}});
  fuzz::Expect(read.Found, "the day file is not found");
  std::vector<telnet::Span> spans = telnet::recorded(folder);
  for (size_t i = 0; i < spans.size(); ++i) {
    fuzz::Expect(spans[i].A < spans[i].B, "a span ends before it starts");
    if (i > 0) fuzz::Expect(spans[i - 1].B < spans[i].A, "spans overlap or are out of order");
  }
  telnet::Tally tally = telnet::Summary(folder, day);
  const auto lines = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n'));
  fuzz::Expect(tally.Spots <= lines, "more rows counted than the file has lines");
}
