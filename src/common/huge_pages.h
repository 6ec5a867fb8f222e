// Memory for the big arrays of a day (spots, the interner's table, the spot
// lists, the inflater's pieces, the index), backed by huge pages where the
// kernel gives them: a day writes hundreds of MiB, and a fault per 4 KiB page
// costs more system time than the parsing itself.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace kdv {

inline constexpr size_t kHugePage = 2 * 1024 * 1024;
// From this size on a block takes whole huge pages of its own.
inline constexpr size_t kLargeBlock = 1024 * 1024;
inline constexpr size_t kCacheLine = 64;

struct FreeHuge {
  void operator()(void* p) const { std::free(p); }
};

// `bytes` of uninitialised memory in whole huge pages of its own, aligned to
// them and advised to be backed by them (given back with free); nullptr when
// there is no memory. For blocks of kLargeBlock and more: a growing table or
// text of a few MiB would otherwise fault 4 KiB at a time.
void* AllocateLarge(size_t bytes) noexcept;

// `bytes` of uninitialised memory, aligned to a cache line; from kLargeBlock
// up as AllocateLarge gives it. Throws std::bad_alloc.
void* AllocateHuge(size_t bytes);

template <typename T>
using HugeArray = std::unique_ptr<T[], FreeHuge>;

// An array of `n` T, uninitialised.
template <typename T>
HugeArray<T> MakeHugeArray(size_t n) {
  return HugeArray<T>(static_cast<T*>(AllocateHuge(n * sizeof(T))));
}

// A standard allocator over AllocateHuge, for containers that grow big.
template <typename T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <typename U>
  HugeAllocator(const HugeAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateHuge(n * sizeof(T))); }
  void deallocate(T* p, size_t) { std::free(p); }
  friend bool operator==(HugeAllocator, HugeAllocator) { return true; }
};

// `bytes` of zeroed memory, given back with FreeZeroed and the same size.
// From kLargeBlock up it is mapped fresh from the system, aligned to huge
// pages and advised to be backed by them: zero without a clearing pass, and
// one fault per huge page rather than one per 4 KiB. Throws std::bad_alloc.
void* AllocateZeroed(size_t bytes);
void FreeZeroed(void* p, size_t bytes);

// Advises huge pages behind the whole huge pages inside [p, p + bytes), for
// memory allocated elsewhere and not written yet.
void AdviseHuge(void* p, size_t bytes);

// Gives the pages of freed small blocks back to the system, where the C
// library can: for a large release before a day is read.
void ReturnFreedMemory();

}  // namespace kdv
