/*
 * Hands out two kinds of blocks that must not be mixed. AllocateLarge and AllocateHuge use the C
 * heap, so free ends them; AllocateZeroed picks a private mapping or calloc by size, and
 * FreeZeroed repeats that choice from the byte count it is given. Large blocks get their huge-page
 * advice before anyone writes to them.
 */
#include "common/huge_pages.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <new>

namespace kdv {

void* AllocateLarge(size_t bytes) noexcept {
  // Rounds up to whole huge pages, a mask that works because kHugePage is a power of two: 3 MiB
  // becomes 4 MiB.
  const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, whole);
  if (p != nullptr) AdviseHuge(p, whole);
  return p;
}

void* AllocateHuge(size_t bytes) {
  // Below a large block: cache-line aligned, for records laid out to fill cache lines.
  void* p =
      bytes >= kLargeBlock
          ? AllocateLarge(bytes)
          : std::aligned_alloc(
                kCacheLine, bytes == 0 ? kCacheLine : (bytes + kCacheLine - 1) & ~(kCacheLine - 1));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateZeroed(size_t bytes) {
#if __has_include(<sys/mman.h>)
  if (bytes >= kLargeBlock) {
    const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    // One huge page more than needed, to cut an aligned stretch out of it.
    void* mapped = ::mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<uintptr_t>(mapped);
    // With 4 MiB wanted and a mapping at 5 MiB, start is 6 MiB: 1 MiB is cut in front and 1 MiB
    // behind, leaving exactly `whole` bytes for FreeZeroed to unmap.
    const uintptr_t start = (at + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    if (start > at) ::munmap(mapped, start - at);
    const uintptr_t end = at + whole + kHugePage;
    if (end > start + whole)
      ::munmap(reinterpret_cast<void*>(start + whole), end - (start + whole));
    AdviseHuge(reinterpret_cast<void*>(start), whole);
    return reinterpret_cast<void*>(start);
  }
#endif
  // calloc may answer a size of 0 with null, which would look like a failure here.
  void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreeZeroed(void* p, size_t bytes) {
  if (p == nullptr) return;
#if __has_include(<sys/mman.h>)
  if (bytes >= kLargeBlock) {
    ::munmap(p, (bytes + kHugePage - 1) & ~(kHugePage - 1));
    return;
  }
#endif
  std::free(p);
}

void AdviseHuge([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#ifdef MADV_HUGEPAGE
  // Start rounds up and end rounds down, so the advice never touches memory outside the block; a
  // range without a whole huge page gets none.
  auto begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  auto end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t{kHugePage - 1};
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kdv
