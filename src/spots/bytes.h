// Byte sources: a stream of bytes handed to the CSV reader in pieces.
#pragma once

#include <istream>
#include <memory>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace kdv::spots {

// A stream of bytes handed over in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next piece, valid until the next call; an empty piece at the end.
  virtual Result<std::string_view> Next() = 0;
};

// Bytes already in memory, handed over whole as one piece.
class BytesSource : public ByteSource {
 public:
  explicit BytesSource(std::string_view bytes) : rest_(bytes) {}
  Result<std::string_view> Next() override { return std::exchange(rest_, {}); }

 private:
  std::string_view rest_;
};

// The bytes of an input stream, read in pieces of 64 KiB.
class StreamSource : public ByteSource {
 public:
  explicit StreamSource(std::istream& in) : in_(in), buf_(new char[kSize]) {}
  Result<std::string_view> Next() override;

 private:
  static constexpr size_t kSize = 64 * 1024;
  std::istream& in_;
  std::unique_ptr<char[]> buf_;
};

}  // namespace kdv::spots
