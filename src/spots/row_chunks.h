// Cuts a CSV byte stream into chunks of whole rows, so that chunks can be read
// on several threads: a chunk read alone gives exactly the rows it gives
// within the stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/huge_pages.h"
#include "spots/csv.h"
#include "spots/piece_reader.h"

namespace kdv::spots {

// The length of the whole rows at the start of `text`, which starts at a row
// start: up to the line feed that ends its last whole row, or 0. A quoted
// field's line ends belong to its row, as CsvReader reads them.
size_t WholeRows(std::string_view text);

// The bytes of one chunk; a chunk buffer of a day read sits on a huge page.
using ChunkText = std::basic_string<char, std::char_traits<char>, HugeAllocator<char>>;

// The longest row a chunk takes: a spot row is about a hundred bytes, so a
// longer one is damage (a run of NUL bytes, a quote never closed), and
// holding it whole could take any amount of memory.
inline constexpr size_t kMaxRowBytes = 1 << 20;

class RowChunker {
 public:
  // Each chunk is cut at the last row end once `chunk_bytes` are in hand; a
  // longer row makes a longer chunk. A row that reaches `max_row` bytes is
  // dropped as malformed, up to the next line feed.
  RowChunker(ByteSource& source, size_t chunk_bytes, size_t max_row = kMaxRowBytes)
      : pieces_(source), chunk_bytes_(chunk_bytes), max_row_(max_row) {}

  // Replaces `out` with the next chunk; false when the stream is done. The
  // source's error comes after the whole rows read before it; a row it cuts
  // short is dropped.
  [[nodiscard]] Result<bool> Next(ChunkText& out);
  // Whether the stream has nothing more to give.
  bool Done() const { return pieces_.Ended() && carry_.empty() && !pieces_.Failure(); }
  // Whether the chunks given so far hold every byte the stream will give; its
  // failure, if any, is still to be taken by Next.
  bool AllGiven() const { return pieces_.Ended() && carry_.empty(); }

 private:
  PieceReader pieces_;
  size_t chunk_bytes_;
  size_t max_row_;
  bool dropping_ = false;  // in an overlong row: bytes are dropped up to a line feed
  std::string carry_;  // the start of the row the last chunk cut off
};

}  // namespace kdv::spots
