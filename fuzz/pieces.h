// A byte source that hands a text out in pieces of a fixed size, each
// readable only until the next call: a reader that keeps a view of a piece
// too long, or reads past a piece's end, touches poisoned memory, which the
// address sanitizer reports at once. All pieces sit in one block made up
// front, each in a slot of its own that starts on a sanitizer granule (a
// fresh allocation per piece cost more than the reading).
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "spots/csv.h"

namespace kdv::fuzz {

class Pieces : public spots::ByteSource {
 public:
  Pieces(std::string_view text, size_t size)
      : size_(std::max<size_t>(1, size)),
        slot_((size_ + kGranule - 1) / kGranule * kGranule),
        count_((text.size() + size_ - 1) / size_),
        block_(std::make_unique_for_overwrite<char[]>(std::max<size_t>(1, count_) * slot_)),
        last_(text.size() - (count_ == 0 ? 0 : (count_ - 1) * size_)) {
    for (size_t i = 0; i < count_; ++i) {
      std::memcpy(block_.get() + i * slot_, text.data() + i * size_,
                  i + 1 < count_ ? size_ : last_);
    }
    ASAN_POISON_MEMORY_REGION(block_.get(), count_ * slot_);
  }
  ~Pieces() override { ASAN_UNPOISON_MEMORY_REGION(block_.get(), count_ * slot_); }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  Result<std::string_view> Next() override {
    if (at_ > 0 && at_ <= count_)
      ASAN_POISON_MEMORY_REGION(block_.get() + (at_ - 1) * slot_, slot_);
    if (at_ >= count_) {
      at_ = count_ + 1;
      return std::string_view();
    }
    char* piece = block_.get() + at_ * slot_;
    const size_t n = at_ + 1 < count_ ? size_ : last_;
    ASAN_UNPOISON_MEMORY_REGION(piece, n);
    ++at_;
    return std::string_view(piece, n);
  }

 private:
  static constexpr size_t kGranule = 8;  // the sanitizer's unit of poisoning
  size_t size_;
  size_t slot_;
  size_t count_;
  std::unique_ptr<char[]> block_;
  size_t last_;    // the last piece's size
  size_t at_ = 0;  // the next piece; past count_ once the end was given
};

}  // namespace kdv::fuzz
