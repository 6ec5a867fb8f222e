// The CSV spot reader over any bytes. The first three bytes choose the chunk
// size, the piece size and the filter; the rest is the stream. Read in chunks
// (rows without quotes split in place, rows with quotes by the general
// reader, a chunk cut at every row end the sizes give) it must give exactly
// the spots of a row-by-row read with the general reader and the row builder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/csv_rows.h"
#include "archive/parse.h"
#include "archive/piece_source.h"
#include "archive/spot_text.h"
#include "check.h"

namespace {

using namespace kdv;
using namespace kdv::archive;

// The spots of `text` row by row: CsvReader's rows, columns by the first
// header row, Since's text skip, then `row`.
std::vector<std::string> rowByRow(const std::string& text, const Filter& filter) {
  Pieces source(text, text.size() + 1);
  CsvReader csv(source);
  std::vector<std::string_view> cells;
  std::vector<std::string> out;
  auto store = std::make_shared<SpotStore>();
  Interner intern(store->Texts());
  const std::string since = IsZero(filter.Since) ? std::string() : FormatDateTime(filter.Since);
  std::vector<size_t> index;
  bool header = true;
  while (csv.Next(cells).value_or(false)) {
    if (header) {
      header = false;
      index.assign(kColumnCount, SIZE_MAX);
      for (size_t cell = 0; cell < cells.size(); ++cell) {
        for (size_t col = 0; col < kColumnCount; ++col) {
          if (index[col] == SIZE_MAX && cells[cell] == kColumnNames[col]) index[col] = cell;
        }
      }
      continue;
    }
    Fields fields;
    for (size_t col = 0; col < kColumnCount; ++col) {
      if (index[col] < cells.size()) fields.At[col] = cells[index[col]];
    }
    if (!since.empty()) {
      std::string_view date = fields[Column::kDate].value_or(std::string_view());
      if (date.size() == since.size() &&
          (std::memcmp(date.data(), since.data(), 10) < 0 ||
           (std::memcmp(date.data(), since.data(), 10) == 0 &&
            std::memcmp(date.data() + 11, since.data() + 11, since.size() - 11) < 0))) {
        continue;
      }
    }
    if (std::optional<Spot> spot = row(fields, filter, intern)) out.push_back(Describe(*spot));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t chunk = 1 + data[0] % 97;
  const size_t piece = 1 + data[1] % 61;
  const Time noon = FromCivil(2025, 3, 1, 12);
  Filter filter;
  if (data[2] & 1) filter.Mode = "CW";
  if (data[2] & 2) filter.Since = noon;
  if (data[2] & 4) filter.Until = noon + std::chrono::hours(1);
  const size_t workers = 1 + (data[2] >> 3) % 2;
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

  const std::vector<std::string> want = rowByRow(text, filter);
  Pieces whole(text, text.size() + 1);
  Parsed one = ParseInChunks(whole, filter, {text.size() + 1, 1});
  fuzz::Expect(!one.Err, "a read from memory failed");
  fuzz::Expect(DescribeAll(one.Spots) == want, "one chunk differs from the row-by-row read");
  Pieces cut(text, piece);
  Parsed many = ParseInChunks(cut, filter, {chunk, workers});
  fuzz::Expect(!many.Err, "a read from memory failed");
  fuzz::Expect(DescribeAll(many.Spots) == want, "chunks differ from the row-by-row read");
  return 0;
}
