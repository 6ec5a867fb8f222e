// The CSV spot reader over any bytes. The first three bytes choose where the
// chunks are cut, the piece size, the filter and the read; the rest is the
// stream, handed out in pieces of the chosen size.
//
// Every input: the chunker cuts the stream once it holds the chunk size (any
// share of the stream's length, from the first byte), and the chunks must
// join to the stream, each but the last ending at a row end, and give chunk
// by chunk exactly the CSV rows of the whole. The spots of the reader (rows
// without quotes split in place, rows with quotes by the general reader) must
// equal a row-by-row read with the general reader and the row builder. One
// input in four (by its hash) reads in those chunks on one or two workers; the others read
// the stream as one chunk on the calling thread. Starting workers for every
// input made the target twenty times slower, and a chunk per row kept them
// handing rows to and fro; the cut itself is tried on every input.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "pieces.h"
#include "spots/csv.h"
#include "spots/csv_rows.h"
#include "spots/parse.h"
#include "spots/row_chunks.h"
#include "spots/spot_text.h"

namespace {

using namespace kdv;
using namespace kdv::spots;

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
// header row (a byte order mark before it dropped), Since's text skip, then
// `row`; none when the header lacks a needed column.
std::optional<std::vector<std::string>> rowByRow(const std::string& text, const Filter& filter) {
  fuzz::Pieces source(text, text.size() + 1);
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
      if (!cells.empty() && cells[0].starts_with(kByteOrderMark))
        cells[0].remove_prefix(kByteOrderMark.size());
      index.assign(kColumnCount, SIZE_MAX);
      for (size_t cell = 0; cell < cells.size(); ++cell) {
        for (size_t col = 0; col < kColumnCount; ++col) {
          if (index[col] == SIZE_MAX && cells[cell] == kColumnNames[col]) index[col] = cell;
        }
      }
      for (Column needed : kNeededColumns) {
        if (index[static_cast<size_t>(needed)] == SIZE_MAX) return std::nullopt;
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
    if (std::optional<Spot> spot = SpotOfRow(fields, filter, intern))
      out.push_back(Describe(*spot));
  }
  return out;
}

// The CSV rows `csv` reads, each cell with its length before it, appended to
// `out`: one flat text, so that rows compare without a string per cell.
void flatRows(CsvReader& csv, std::string& out) {
  std::vector<std::string_view> cells;
  // Lengths written in place: a string per cell was much of an input's cost.
  const auto length = [&](size_t n) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end).push_back(':');
  };
  while (csv.Next(cells).value_or(false)) {
    length(cells.size());
    for (std::string_view cell : cells) {
      length(cell.size());
      out += cell;
    }
  }
}

// The chunks of `text` at `chunk` bytes, read in pieces of `piece` bytes: they
// join to the text, each but the last ends at a row end, and they give chunk
// by chunk the CSV rows of the whole.
void expectCuts(const std::string& text, size_t chunk, size_t piece) {
  fuzz::Pieces source(text, piece);
  RowChunker chunker(source, chunk);
  ChunkText got;
  std::string joined, rows;
  bool last = true;
  for (;;) {
    Result<bool> more = chunker.Next(got);
    fuzz::Expect(more.has_value(), "a cut from memory failed");
    if (!*more) break;
    fuzz::Expect(last, "a chunk before the last one ends inside a row");
    last = WholeRows(got) == got.size();
    joined.append(got);
    fuzz::Pieces one(got, got.size() + 1);
    CsvReader csv(one);
    flatRows(csv, rows);
  }
  fuzz::Expect(joined == text, "the chunks do not join to the stream");
  fuzz::Pieces whole(text, text.size() + 1);
  CsvReader csv(whole);
  std::string want;
  flatRows(csv, want);
  fuzz::Expect(rows == want, "the chunks' rows differ from the stream's");
}

}  // namespace

KDV_FUZZ_TARGET(input) {
  if (input.size() < 3) return;
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  const std::string text(input.substr(3));
  const size_t chunk = 1 + data[0] * (text.size() + 1) / 256;
  const size_t piece = 1 + data[1] % 61;
  const Time noon = FromCivil(2025, 3, 1, 12);
  Filter filter;
  if (data[2] & 1) filter.Mode = "CW";
  if (data[2] & 2) filter.Since = noon;
  if (data[2] & 4) filter.Until = noon + std::chrono::hours(1);
  const size_t workers = 1 + (data[2] >> 3) % 2;
  // By the stream's hash, so that a corpus grown from a few seeds of one
  // flag byte does not read every input in chunks, and an input always reads
  // the same way.
  const bool in_chunks = std::hash<std::string>()(text) % 4 == 0;

  expectCuts(text, chunk, piece);
  const std::optional<std::vector<std::string>> want = rowByRow(text, filter);
  fuzz::Pieces cut(text, piece);
  Parsed read = ParseInChunks(cut, filter, {in_chunks ? chunk : text.size() + 1, workers});
  if (!want) {
    fuzz::Expect(read.Err.has_value() && read.Spots.empty(),
                 "a header without a needed column reads without an error");
    return;
  }
  fuzz::Expect(!read.Err, "a read from memory failed");
  fuzz::Expect(DescribeAll(read.Spots) == *want,
               "the chunked read differs from the row-by-row read");
}
