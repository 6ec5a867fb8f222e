// A flat hash table from a small key (a pointer, or a packed pair of ids) to a
// small value. Spot texts read by one reader share their storage, so the
// engine memoises per-text work (base calls, ids, whether a spotter confirms)
// by pointer: one multiply and a probe in one array, where a node-based map
// chases a pointer per lookup.
#pragma once

#include <cstdint>
#include <vector>

namespace kdv::quality {

// K is a pointer or an unsigned integer; its zero value is never a key.
template <typename K, typename V>
class FlatMap {
 public:
  // The value of `key`, inserted as V{} when new; `fresh` tells which. The
  // reference is valid until the next insertion.
  V& Slot(K key, bool& fresh) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(key);; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (e.key == key) {
        fresh = false;
        return e.value;
      }
      if (e.key == K{}) {
        e.key = key;
        ++size_;
        fresh = true;
        return e.value;
      }
    }
  }

  size_t size() const { return size_; }

 private:
  struct Entry {
    K key{};
    V value{};
  };

  static uint64_t word(const void* key) { return reinterpret_cast<uintptr_t>(key); }
  static uint64_t word(uint64_t key) { return key; }

  // Fibonacci hashing: the top bits of the product depend on every key bit.
  size_t hash(K key) const { return static_cast<size_t>((word(key) * 0x9E3779B97F4A7C15ull) >> shift_); }

  void grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
    shift_ = 64;
    for (size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
    const size_t mask = slots_.size() - 1;
    for (const Entry& e : old) {
      if (e.key == K{}) continue;
      size_t i = hash(e.key);
      while (slots_[i].key != K{}) i = (i + 1) & mask;
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;
  size_t size_ = 0;
  int shift_ = 64;
};

template <typename V>
using PtrMap = FlatMap<const void*, V>;

}  // namespace kdv::quality
