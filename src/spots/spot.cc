#include "spots/spot.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>

#include <sys/mman.h>

#include "spots/words.h"

namespace kdv::spots {
namespace {

// Every store, table and arena starts small and grows by doubling: a reader
// is made per chunk worker and per day file, and many read a few rows (a
// test's, a damaged file's, a recording just begun).
constexpr size_t kFirstBlock = 4 * 1024;
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kFirstChunk = 64;
constexpr size_t kFirstSlots = 64;

// The labels' stretch: reserved once, filled as labels are made, never freed.
// Reserving (not committing) address space costs nothing; only the pages
// written to become memory. Where the system counts reservations against its
// memory (strict overcommit), a smaller stretch is taken.
struct Labels {
  Labels() {
    for (size_t size = size_t{1} << 32; size >= (size_t{1} << 24); size /= 2) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) continue;
      base = static_cast<char*>(p);
      reserved = size;
      return;
    }
    throw std::bad_alloc();
  }

  std::mutex mu;
  char* base = nullptr;
  size_t reserved = 0;
  size_t used = 2 * sizeof(uint32_t);  // the empty label: a zero length and its NUL
  std::unordered_map<std::string_view, uint32_t> at;
};

Labels& labels() {
  static Labels* all = new Labels();  // never destroyed: spots in static objects may outlive main
  return *all;
}

}  // namespace

const char* Label::bytes() {
  static const char* const base = labels().base;
  return base;
}

Label Label::Of(std::string_view s) {
  if (s.empty()) return Label();
  Labels& l = labels();
  std::lock_guard lock(l.mu);
  if (auto it = l.at.find(s); it != l.at.end()) return Label(it->second);
  size_t need = sizeof(uint32_t) + s.size() + 1;
  need = (need + alignof(uint32_t) - 1) & ~(alignof(uint32_t) - 1);
  if (l.used + need > l.reserved) {
    throw std::length_error(
        "too many distinct band, mode, kind and continent texts: " + std::to_string(l.at.size()) +
        " in " + std::to_string(l.used) + " bytes");
  }
  char* at = l.base + l.used;
  const auto n = static_cast<uint32_t>(s.size());
  std::memcpy(at, &n, sizeof n);
  std::memcpy(at + sizeof n, s.data(), s.size());
  const auto label = static_cast<uint32_t>(l.used + sizeof n);
  l.used += need;
  l.at.emplace(std::string_view(at + sizeof n, s.size()), label);
  return Label(label);
}

Text TextArena::Copy(std::string_view s) {
  if (s.empty()) return Text();
  size_t need = sizeof(uint32_t) + s.size() + 1;
  need = (need + alignof(uint32_t) - 1) & ~(alignof(uint32_t) - 1);
  if (used_ + need > capacity_) {
    size_t size = std::max(blocks_.empty() ? kFirstBlock : kBlock, need);
    blocks_.push_back(std::make_unique<char[]>(size));
    used_ = 0;
    capacity_ = size;
  }
  char* at = blocks_.back().get() + used_;
  uint32_t n = static_cast<uint32_t>(s.size());
  std::memcpy(at, &n, sizeof n);
  std::memcpy(at + sizeof n, s.data(), s.size());
  at[sizeof n + s.size()] = '\0';
  used_ += need;
  bytes_ += need;
  return Text(at + sizeof n);
}

// A small first chunk for the many small stores, each next one twice the
// last while it stays below a large block, then chunks of one huge page each,
// because a day of millions of spots otherwise spends much of its read in
// page faults. (A chunk of 1 MiB would take a huge page of its own, half
// unused.)
void SpotStore::addChunk() {
  size_t spots = chunks_.empty() ? kFirstChunk : 2 * chunks_.back().spots.size();
  if (spots * sizeof(Spot) >= kLargeBlock) spots = kHugePage / sizeof(Spot);
  chunks_.push_back(Chunk{HugeArray<Spot>(spots), 0});
}

std::vector<const Spot*> SpotStore::Pointers() const {
  std::vector<const Spot*> out;
  out.reserve(count_);
  AppendPointers(0, count_, out);
  return out;
}

void SpotStore::AppendPointers(size_t from, size_t to, std::vector<const Spot*>& out) const {
  to = std::min(to, count_);
  // Written in place: a day's list is millions of pointers.
  const size_t at = out.size();
  out.resize(at + (to > from ? to - from : 0));
  const Spot** put = out.data() + at;
  size_t first = 0;  // the index of the chunk's first spot
  for (const Chunk& chunk : chunks_) {
    if (from >= to) return;
    if (from < first + chunk.used) {
      const size_t end = std::min(to, first + chunk.used);
      const Spot* spot = chunk.spots.data() + (from - first);
      for (size_t i = from; i < end; ++i) *put++ = spot++;
      from = end;
    }
    first += chunk.used;
  }
}

// Grown before the probe for a free slot, so that the slot found stays where
// it is.
template <typename V>
V TextTable<V>::add(std::string_view s, Key key, uint32_t hash, TextArena& arena) {
  if (2 * (count_ + 1) > capacity_) grow();
  const size_t mask = capacity_ - 1;
  size_t i = hash & mask;
  while (slots_[i].size != 0) i = (i + 1) & mask;
  V value;
  if constexpr (std::is_same_v<V, Text>) {
    value = arena.Copy(s);
  } else {
    value = Label::Of(s);
  }
  slots_[i] = Slot{key.a, key.b, value, static_cast<uint32_t>(s.size()), hash};
  ++count_;
  return value;
}

// Doubles the table (or makes the first); the big tables of a day read sit on
// huge pages.
template <typename V>
void TextTable<V>::grow() {
  const size_t capacity = capacity_ == 0 ? kFirstSlots : 2 * capacity_;
  HugeArray<Slot> slots(capacity);
  std::uninitialized_fill_n(slots.data(), capacity, Slot{});
  const size_t mask = capacity - 1;
  for (size_t old = 0; old < capacity_; ++old) {
    const Slot& slot = slots_[old];
    if (slot.size == 0) continue;
    size_t i = slot.hash & mask;
    while (slots[i].size != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  slots_ = std::move(slots);
  capacity_ = capacity;
}

template class TextTable<Text>;
template class TextTable<Label>;

void SpotList::Append(const SpotList& other) {
  Spots.insert(Spots.end(), other.Spots.begin(), other.Spots.end());
  for (const auto& s : other.Stores) Keep(s);
}

void SpotList::Keep(const std::shared_ptr<const SpotStore>& store) {
  if (std::find(Stores.begin(), Stores.end(), store) == Stores.end()) Stores.push_back(store);
}

}  // namespace kdv::spots
