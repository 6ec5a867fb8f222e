// A flat hash table from a text's storage pointer to a small value. Spot texts
// read by one reader share their storage, so the engine memoises per-text work
// (base calls, ids, whether a spotter confirms) by pointer: one multiply and a
// probe in one array, where a node-based map chases a pointer per lookup.
#pragma once

#include <cstdint>
#include <vector>

namespace kdv::quality {

template <typename V>
class PtrMap {
 public:
  // The value of `key`, inserted as V{} when new; `fresh` tells which. The
  // reference is valid until the next insertion.
  V& Slot(const void* key, bool& fresh) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (e.key == key) {
        fresh = false;
        return e.value;
      }
      if (e.key == nullptr) {
        e.key = key;
        ++size_;
        fresh = true;
        return e.value;
      }
    }
  }

 private:
  struct Entry {
    const void* key = nullptr;
    V value{};
  };

  static size_t hash(const void* key) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> 20);
  }

  void grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
    size_t mask = slots_.size() - 1;
    for (const Entry& e : old) {
      if (e.key == nullptr) continue;
      size_t i = hash(e.key) & mask;
      while (slots_[i].key != nullptr) i = (i + 1) & mask;
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;
  size_t size_ = 0;
};

}  // namespace kdv::quality
