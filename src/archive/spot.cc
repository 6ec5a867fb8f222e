#include "archive/spot.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>

#include <sys/mman.h>

#include "archive/words.h"

namespace kdv::archive {
namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kFirstChunk = 1024;
constexpr size_t kFirstSlots = 1024;

uint64_t mix(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// The words a short text is compared and hashed by: for up to 16 bytes its
// first and last eight (or four, or three single bytes), which together hold
// every byte, so equal words and sizes mean equal texts. Longer texts fold
// their middle into the first word and are compared in full.
struct Key {
  uint64_t a, b;
};

constexpr size_t kWhole = 16;  // texts up to this long are told apart by their key words alone

[[gnu::always_inline]] inline Key keyOf(std::string_view s) {
  constexpr uint64_t k1 = 0xe7037ed1a0b428dbull;
  const char* p = s.data();
  size_t n = s.size();
  if (n >= 8) {
    uint64_t a = Load64(p + (n > 16 ? n - 16 : 0));
    if (n > 16) {
      uint64_t h = 0xa0761d6478bd642full;
      for (size_t at = 0; at + 16 < n; at += 8) h = mix(h ^ Load64(p + at), k1);
      a ^= h;
    }
    return {n > 16 ? a : Load64(p), Load64(p + n - 8)};
  }
  if (n >= 4) return {Load32(p), Load32(p + n - 4)};
  return {(uint64_t{static_cast<unsigned char>(p[0])} << 16) |
              (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]),
          0};
}

// A fast hash for the short texts of spots (calls, bands, modes): a few loads
// and one multiplication, never a byte loop.
[[gnu::always_inline]] inline uint32_t hashOf(Key key, size_t n) {
  constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull;
  return static_cast<uint32_t>(mix(key.a ^ k1, key.b ^ k0 ^ n));
}

// The labels' stretch: reserved once, filled as labels are made, never freed.
// Reserving (not committing) address space costs nothing; only the pages
// written to become memory. Where the system counts reservations against its
// memory (strict overcommit), a smaller stretch is taken.
struct Labels {
  Labels() {
    for (size_t size = size_t{1} << 32; size >= (size_t{1} << 24); size /= 2) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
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
    throw std::length_error("too many distinct band, mode, kind and continent texts: " +
                            std::to_string(l.at.size()) + " in " + std::to_string(l.used) + " bytes");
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
    size_t size = std::max(kBlock, need);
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

// A small first chunk for the many small stores; then chunks of one huge page
// each, because a day of millions of spots otherwise spends much of its read
// in page faults.
const Spot* SpotStore::Add(const Spot& spot) {
  if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) {
    size_t bytes = chunks_.empty() ? kFirstChunk * sizeof(Spot) : kHugePage;
    chunks_.push_back(Chunk{HugeArray<Spot>(static_cast<Spot*>(AllocateHuge(bytes))), bytes / sizeof(Spot), 0});
  }
  Chunk& chunk = chunks_.back();
  Spot* at = new (chunk.spots.get() + chunk.used) Spot(spot);
  ++chunk.used;
  ++count_;
  return at;
}

std::vector<const Spot*> SpotStore::Pointers() const {
  std::vector<const Spot*> out;
  out.reserve(count_);
  AppendPointers(0, count_, out);
  return out;
}

void SpotStore::AppendPointers(size_t from, size_t to, std::vector<const Spot*>& out) const {
  size_t first = 0;  // the index of the chunk's first spot
  for (const Chunk& chunk : chunks_) {
    if (from >= to) return;
    if (from < first + chunk.used) {
      size_t end = std::min(to, first + chunk.used);
      for (size_t i = from; i < end; ++i) out.push_back(chunk.spots.get() + (i - first));
      from = end;
    }
    first += chunk.used;
  }
}

template <typename V>
V TextTable<V>::Of(std::string_view s, TextArena& arena) {
  // Grown before the probe, so that the slot found stays where it is.
  if (2 * (count_ + 1) > capacity_) grow();
  const Key key = keyOf(s);
  const uint32_t hash = hashOf(key, s.size());
  const size_t mask = capacity_ - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.size == 0) {
      V value;
      if constexpr (std::is_same_v<V, Text>) {
        value = arena.Copy(s);
      } else {
        value = Label::Of(s);
      }
      slot = Slot{key.a, key.b, value, static_cast<uint32_t>(s.size()), hash};
      ++count_;
      return value;
    }
    if (slot.a == key.a && slot.b == key.b && slot.size == s.size() &&
        (s.size() <= kWhole || slot.value.view() == s)) {
      return slot.value;
    }
  }
}

// Doubles the table (or makes the first); the big tables of a day read sit on
// huge pages.
template <typename V>
void TextTable<V>::grow() {
  const size_t capacity = capacity_ == 0 ? kFirstSlots : 2 * capacity_;
  HugeArray<Slot> slots = MakeHugeArray<Slot>(capacity);
  std::uninitialized_fill_n(slots.get(), capacity, Slot{});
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

Text Interner::Of(std::string_view s) { return s.empty() ? Text() : texts_.Of(s, arena_); }

Label Interner::LabelOf(std::string_view s, size_t column) {
  if (s.empty()) return Label();
  const Key key = keyOf(s);
  Last& last = last_[column];
  if (last.size == s.size() && last.a == key.a && last.b == key.b && (s.size() <= kWhole || last.label == s)) {
    return last.label;
  }
  last = {key.a, key.b, static_cast<uint32_t>(s.size()), labels_.Of(s, arena_)};
  return last.label;
}

void SpotList::Append(const SpotList& other) {
  Spots.insert(Spots.end(), other.Spots.begin(), other.Spots.end());
  for (const auto& s : other.Stores) Keep(s);
}

void SpotList::Keep(const std::shared_ptr<const SpotStore>& store) {
  if (std::find(Stores.begin(), Stores.end(), store) == Stores.end()) Stores.push_back(store);
}

}  // namespace kdv::archive
