// How the program takes memory from the system. A day's spots, its index and
// its spot lists are arrays of tens to hundreds of megabytes, written once
// and then read in random order by every scoring thread: on 4 KiB pages that
// costs a page fault per 4 KiB written and a TLB miss on most reads, so large
// blocks ask for transparent huge pages (where the system gives them only on
// request). Small blocks are left to malloc as they are.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "common/huge_pages.h"

namespace {

// From this size on a block is worth huge pages, and is mapped on its own so
// that freeing it gives the memory back at once: a long run frees a day's
// arrays while it still holds small results, which would otherwise pin the
// freed space and let memory grow day by day.
using kdv::kLargeBlock;

// Applied before main: the mapping threshold is fixed rather than rising
// with each large block freed (malloc's default).
[[maybe_unused]] const bool kTuned = [] {
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock)) == 1;
}();

void* allocate(std::size_t n) {
  return n < kLargeBlock ? std::malloc(n == 0 ? 1 : n) : kdv::AllocateLarge(n);
}

void* take(std::size_t n) {
  for (;;) {
    if (void* p = allocate(n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

// The standard allocation functions take from malloc and the standard
// deallocation functions give back to free, so replacing these two is enough.
void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
