// A fixed-size array of plain values for the index's per-spot lists. A busy
// day's index writes hundreds of megabytes once: left uninitialised (every
// element is written before it is read) and, when large, placed in huge pages,
// it costs neither a clearing pass nor a page fault per 4 KiB.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

#include "common/huge_pages.h"

namespace kdv::quality {

template <typename T>
class BigArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  BigArray() = default;
  explicit BigArray(size_t n) : data_(allocate(n)), size_(n) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](size_t i) { return data_.get()[i]; }
  const T& operator[](size_t i) const { return data_.get()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  operator std::span<const T>() const { return {data(), size_}; }
  // Bytes held, for the index's own count.
  size_t Bytes() const { return size_ * sizeof(T); }

 private:
  static T* allocate(size_t n) {
    return n == 0 ? nullptr : static_cast<T*>(AllocateHuge(n * sizeof(T)));
  }

  HugeArray<T> data_;
  size_t size_ = 0;
};

}  // namespace kdv::quality
