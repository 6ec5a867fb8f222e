// The lenient CSV row reader of spot files: comma-separated, any number of
// fields per row, and quotes read leniently (a stray quote is a character).
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "spots/bytes.h"
#include "spots/piece_reader.h"

namespace kdv::spots {

// Reads rows from a byte source. Lines end in LF or CR LF; empty lines are
// skipped; a quoted field may hold commas, doubled quotes and line ends.
class CsvReader {
 public:
  explicit CsvReader(ByteSource& source) : pieces_(source) {}

  // Reads the next row into `fields` (views valid until the next call).
  // False at the end of the stream; the source's error when it fails.
  [[nodiscard]] Result<bool> Next(std::vector<std::string_view>& fields);
  // What the reader has taken from the source and not read yet: of a source
  // of one piece, the text after the rows read.
  std::string_view Unread() const { return piece_; }

 private:
  bool plainRow(std::vector<std::string_view>& fields);
  bool readLine(std::string_view& line);
  bool fill();
  Result<bool> quotedRow(std::string_view rest, std::vector<std::string_view>& fields);

  PieceReader pieces_;
  std::string_view piece_;  // the unread rest of the source's current piece
  bool line_ended_ = false;  // the last line read ended in a line feed
  std::string carry_;        // a line that spans pieces
  std::string record_;       // the unquoted text of a row with quotes
  std::vector<size_t> ends_;
};

}  // namespace kdv::spots
