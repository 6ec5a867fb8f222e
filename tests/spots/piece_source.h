// A byte source that hands a text out in pieces of a fixed size, each in a
// fresh buffer that the next call frees (so a reader that keeps a view too
// long reads freed memory, which the sanitizer build reports); and the rows
// CsvReader reads from a source.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "spots/csv.h"
#include "spots/csv_rows.h"

namespace kdv::spots {

class Pieces : public ByteSource {
 public:
  // After the text, Next fails with `error` when it is not empty.
  Pieces(std::string text, size_t size, std::string error = "")
      : text_(std::move(text)), size_(size), error_(std::move(error)) {}

  Result<std::string_view> Next() override {
    piece_.reset();
    if (at_ < text_.size()) {
      size_t n = std::min(size_, text_.size() - at_);
      piece_ = std::make_unique<char[]>(n);
      std::memcpy(piece_.get(), text_.data() + at_, n);
      at_ += n;
      return std::string_view(piece_.get(), n);
    }
    if (!error_.empty()) return Fail(error_);
    return std::string_view();
  }

 private:
  std::string text_;
  size_t size_;
  std::string error_;
  size_t at_ = 0;
  std::unique_ptr<char[]> piece_;
};

using Rows = std::vector<std::vector<std::string>>;

// Every row CsvReader reads from `source`, or the source's error.
inline Result<Rows> ReadRows(ByteSource& source) {
  CsvReader csv(source);
  std::vector<std::string_view> fields;
  Rows rows;
  for (;;) {
    Result<bool> more = csv.Next(fields);
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    rows.emplace_back(fields.begin(), fields.end());
  }
}

}  // namespace kdv::spots
