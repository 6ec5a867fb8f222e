// The CSV spot reader over any bytes. The first three bytes choose where the
// chunks are cut, the piece size and the filter; the rest is the stream. Read
// in chunks (rows without quotes split in place, rows with quotes by the
// general reader, a chunk cut at the first row end past the size the first
// byte gives) it must give exactly the spots of a row-by-row read with the
// general reader and the row builder. The chunk size is a share of the
// stream's length (a first byte of 128 or more is the whole stream, read on
// the calling thread): each input tries one cut, anywhere in its rows, rather
// than a chunk per row, which kept the workers handing rows to and fro.
#include <algorithm>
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

// The row-by-row read's texts: kept across inputs, since a store and its
// tables are most of an input's cost; renewed once they hold many texts.
struct Texts {
  std::shared_ptr<SpotStore> store = std::make_shared<SpotStore>();
  Interner intern{store->Texts()};
  size_t rows = 0;
};

Interner& texts(size_t rows) {
  static auto kept = std::make_unique<Texts>();
  kept->rows += rows;
  if (kept->rows > 100000) kept = std::make_unique<Texts>();
  return kept->intern;
}

// The spots of `text` row by row: CsvReader's rows, columns by the first
// header row, Since's text skip, then `row`.
std::vector<std::string> rowByRow(const std::string& text, const Filter& filter) {
  Pieces source(text, text.size() + 1);
  CsvReader csv(source);
  std::vector<std::string_view> cells;
  std::vector<std::string> out;
  Interner& intern = texts(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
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

KDV_FUZZ_TARGET(input) {
  if (input.size() < 3) return;
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  const std::string text(input.substr(3));
  const size_t chunk = 1 + data[0] * (text.size() + 1) / 128;
  const size_t piece = 1 + data[1] % 61;
  const Time noon = FromCivil(2025, 3, 1, 12);
  Filter filter;
  if (data[2] & 1) filter.Mode = "CW";
  if (data[2] & 2) filter.Since = noon;
  if (data[2] & 4) filter.Until = noon + std::chrono::hours(1);
  const size_t workers = 1 + (data[2] >> 3) % 2;

  const std::vector<std::string> want = rowByRow(text, filter);
  Pieces cut(text, piece);
  Parsed read = ParseInChunks(cut, filter, {chunk, workers});
  fuzz::Expect(!read.Err, "a read from memory failed");
  fuzz::Expect(DescribeAll(read.Spots) == want,
               "the chunked read differs from the row-by-row read");
}
