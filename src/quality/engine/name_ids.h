// Dense ids for names, in the order they are first added, found through one
// flat open-addressing table: a busy day's index adds hundreds of thousands of
// base calls, and the scorer looks calls up by name for every text it meets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quality/engine/ptr_map.h"

namespace kdv::quality {

class NameIds {
 public:
  // The id of `name`, or -1 when it was never added.
  int Find(std::string_view name) const;
  // The id of `name`; a new name gets the next id, and `added` (when given)
  // says so.
  uint32_t Add(std::string_view name, bool* added = nullptr);
  // The name of `id`; the view is valid until the next Add.
  std::string_view Name(uint32_t id) const {
    return std::string_view(bytes_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }
  size_t size() const { return starts_.size() - 1; }
  size_t Bytes() const {
    return slots_.size() * sizeof(Slot) + starts_.capacity() * sizeof(uint32_t) + bytes_.capacity();
  }

 private:
  // A free slot has id 0; a taken one the name's id + 1 and its hash.
  struct Slot {
    uint32_t id = 0;
    uint32_t hash = 0;
  };
  static uint32_t hashOf(std::string_view name);
  size_t probe(std::string_view name, uint32_t hash) const;
  void grow();

  HugeArray<Slot> slots_;  // a power of two, at most half full
  std::vector<uint32_t> starts_ = {0};  // name i is bytes_[starts_[i], starts_[i + 1])
  std::string bytes_;
};

}  // namespace kdv::quality
