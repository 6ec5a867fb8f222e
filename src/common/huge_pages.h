// Memory for the big arrays of a day (spots, the interner's table, the spot
// lists, the inflater's pieces, the index), backed by huge pages where the
// kernel gives them: a day writes hundreds of MiB, and a fault per 4 KiB page
// costs more system time than the parsing itself.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace kdv {

inline constexpr size_t kHugePage = size_t{2} * 1024 * 1024;
// From this size on a block takes whole huge pages of its own.
inline constexpr size_t kLargeBlock = size_t{1024} * 1024;
inline constexpr size_t kCacheLine = 64;

// `bytes` of uninitialised memory in whole huge pages of its own, aligned to
// them and advised to be backed by them (given back with free); nullptr when
// there is no memory. For blocks of kLargeBlock and more: a growing table or
// text of a few MiB would otherwise fault 4 KiB at a time.
void* AllocateLarge(size_t bytes) noexcept;

// `bytes` of uninitialised memory, aligned to a cache line; from kLargeBlock
// up as AllocateLarge gives it. Throws std::bad_alloc.
void* AllocateHuge(size_t bytes);

// `bytes` of zeroed memory, given back with FreeZeroed and the same size.
// From kLargeBlock up it is mapped fresh from the system, aligned to huge
// pages and advised to be backed by them: zero without a clearing pass, and
// one fault per huge page rather than one per 4 KiB. Throws std::bad_alloc.
void* AllocateZeroed(size_t bytes);
void FreeZeroed(void* p, size_t bytes);

// A fixed number of plain values on the memory above, owned, move-only:
// the one array type for the big tables of a day. Made uninitialised (every
// element is written before it is read: no clearing pass) or zeroed (fresh
// zero pages from the system for a large one). An empty array holds no memory.
template <typename T>
class HugeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  HugeArray() = default;
  // `n` values, uninitialised (AllocateHuge).
  explicit HugeArray(size_t n) : data_(n == 0 ? nullptr : allocate(n)), size_(n) {}
  // `n` values of all-zero bytes (AllocateZeroed).
  static HugeArray Zeroed(size_t n) {
    HugeArray zeroed;
    if (n != 0) zeroed.data_ = static_cast<T*>(AllocateZeroed(n * sizeof(T)));
    zeroed.size_ = n;
    zeroed.zeroed_ = true;
    return zeroed;
  }
  HugeArray(HugeArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        zeroed_(other.zeroed_) {}
  HugeArray& operator=(HugeArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      zeroed_ = other.zeroed_;
    }
    return *this;
  }
  HugeArray(const HugeArray&) = delete;
  HugeArray& operator=(const HugeArray&) = delete;
  ~HugeArray() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  // The bytes the values take.
  size_t Bytes() const { return size_ * sizeof(T); }

 private:
  static T* allocate(size_t n) { return static_cast<T*>(AllocateHuge(n * sizeof(T))); }
  void release() {
    if (zeroed_) {
      FreeZeroed(data_, Bytes());
    } else {
      std::free(data_);
    }
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  bool zeroed_ = false;  // made by AllocateZeroed, so given back by FreeZeroed
};

// A standard allocator over AllocateHuge, for containers that grow big.
template <typename T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <typename U>
  HugeAllocator(const HugeAllocator<U>&) {}  // NOLINT(google-explicit-constructor): rebinding
  T* allocate(size_t n) { return static_cast<T*>(AllocateHuge(n * sizeof(T))); }
  void deallocate(T* p, size_t) { std::free(p); }
  friend bool operator==(HugeAllocator, HugeAllocator) { return true; }
};

// Advises huge pages behind the whole huge pages inside [p, p + bytes), for
// memory allocated elsewhere and not written yet.
void AdviseHuge(void* p, size_t bytes);

// Gives the pages of freed small blocks back to the system, where the C
// library can: for a large release before a day is read.
void ReturnFreedMemory();

}  // namespace kdv
