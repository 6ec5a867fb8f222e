// A flat hash table from a small key (a pointer, or a packed pair of ids) to a
// small value. Spot texts read by one reader share their storage, so the
// engine memoises per-text work (base calls, ids, whether a spotter confirms)
// by pointer: one multiply and a probe in one array, where a node-based map
// chases a pointer per lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/huge_pages.h"

namespace kdv::quality {

// K is a pointer or an unsigned integer; its zero value is never a key. V is
// a plain value.
template <typename K, typename V>
class FlatMap {
 public:
  // The value of `key`, inserted as V{} when new; `fresh` tells which. The
  // reference is valid until the next insertion.
  V& Slot(K key, bool& fresh) {
    if ((size_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 64 : 2 * slots_.size());
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(key);; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (e.key == key) {
        fresh = false;
        return e.value;
      }
      if (e.key == K{}) {
        e = {key, V{}};
        ++size_;
        fresh = true;
        return e.value;
      }
    }
  }

  // Starts the fetch of the slot where `key` is looked for first: a caller
  // that knows its keys a few lookups ahead hides the table's cache misses.
  void Prefetch(K key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash(key)]);
  }

  // Room for `n` keys without growing.
  void Reserve(size_t n) {
    size_t want = 64;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) grow(want);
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
  size_t hash(K key) const {
    return static_cast<size_t>((word(key) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void grow(size_t n) {
    // Zeroed: a large table comes straight from the system as zero pages, so a
    // free table costs no clearing pass of its own.
    HugeArray<Entry> old = std::exchange(slots_, HugeArray<Entry>::Zeroed(n));
    shift_ = 64;
    for (size_t k = n; k > 1; k >>= 1) --shift_;
    const size_t mask = n - 1;
    for (const Entry& e : old) {
      if (e.key == K{}) continue;
      size_t i = hash(e.key);
      while (slots_[i].key != K{}) i = (i + 1) & mask;
      slots_[i] = e;
    }
  }

  HugeArray<Entry> slots_;
  size_t size_ = 0;
  int shift_ = 64;
};

template <typename V>
using PtrMap = FlatMap<const void*, V>;

}  // namespace kdv::quality
