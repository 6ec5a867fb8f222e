// The spot record and the storage that owns spots: a busy day holds millions
// of spots, so a spot is 80 bytes and its texts are shared, interned copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/huge_pages.h"
#include "common/time.h"

namespace kdv::archive {

// An interned text: one pointer to bytes stored with their length in front.
// Equal texts read by one Parse share one copy; comparisons are by content.
class Text {
 public:
  Text() : p_(kEmpty + sizeof(uint32_t)) {}

  size_t size() const {
    uint32_t n;
    std::memcpy(&n, p_ - sizeof(uint32_t), sizeof n);
    return n;
  }
  bool empty() const { return size() == 0; }
  const char* data() const { return p_; }
  std::string_view view() const { return {p_, size()}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  // True when both name the same stored copy.
  bool SameStorage(Text other) const { return p_ == other.p_; }

  friend bool operator==(Text a, Text b) { return a.p_ == b.p_ || a.view() == b.view(); }
  friend bool operator==(Text a, std::string_view b) { return a.view() == b; }
  friend auto operator<=>(Text a, Text b) { return a.view() <=> b.view(); }

 private:
  friend class TextArena;
  explicit Text(const char* p) : p_(p) {}
  alignas(uint32_t) static constexpr char kEmpty[sizeof(uint32_t) + 1] = {};
  const char* p_;
};

// An optional integer: V is 0 and OK false when the value was missing or unreadable.
struct Opt {
  int32_t V = 0;
  bool OK = false;
  friend bool operator==(const Opt&, const Opt&) = default;
};

// One spot. Created once by a reader inside a SpotStore, never changed.
struct Spot {
  Text Spotter;  // the skimmer's spotter ID, upper-cased
  Text DeCont;   // the skimmer's continent code
  double Khz = 0;
  Text Band;  // as the network writes it, e.g. 20m
  Text Dx;    // the spotted call, upper-cased
  Text Kind;  // "CQ", "BEACON", "NCDXF B", ...
  Opt DB;
  Time T;
  Opt WPM;
  Text Mode;  // "CW" or "RTTY"
};

// What a day read keeps. Both time bounds are inclusive; the zero time means no bound.
struct Filter {
  std::string Mode;
  Time Since;
  Time Until;
};

// Owns the bytes of interned texts, in blocks that never move.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena(TextArena&&) = default;
  TextArena& operator=(TextArena&&) = default;

  // A fresh stored copy of s (the empty text is not stored).
  Text Copy(std::string_view s);
  size_t Bytes() const { return bytes_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t bytes_ = 0;
};

// Owns spots and their texts. Spots never move once added.
class SpotStore {
 public:
  SpotStore() = default;
  SpotStore(const SpotStore&) = delete;
  SpotStore& operator=(const SpotStore&) = delete;

  const Spot* Add(const Spot& spot);
  TextArena& Texts() { return texts_; }
  size_t size() const { return count_; }
  // Every spot of the store, in the order they were added.
  std::vector<const Spot*> Pointers() const;
  // Appends to `out` the spots added from the `from`th up to (not including)
  // the `to`th, in order.
  void AppendPointers(size_t from, size_t to, std::vector<const Spot*>& out) const;

 private:
  struct Chunk {
    HugeArray<Spot> spots;
    size_t capacity;
    size_t used;
  };
  std::vector<Chunk> chunks_;
  size_t count_ = 0;
  TextArena texts_;
};

// Hands out one shared copy per distinct text, for the texts of one stream.
class Interner {
 public:
  explicit Interner(TextArena& arena) : arena_(arena) {}
  Text Of(std::string_view s);

 private:
  // Open addressing over a power-of-two table: a day read interns six texts a
  // row, so this lookup is on the reader's hot path.
  // Texts of up to kWhole bytes are compared by two words kept in the slot:
  // the stored copy is another cache miss away.
  static constexpr size_t kWhole = 16;
  struct Slot {
    uint64_t a = 0, b = 0;  // the text's key words
    Text text;
    uint32_t size = 0;  // 0: free
    uint32_t hash = 0;
  };
  void grow();

  TextArena& arena_;
  HugeArray<Slot> slots_;
  size_t capacity_ = 0;  // slots, a power of two
  size_t count_ = 0;
};

// A list of spot references; it keeps alive the stores its spots live in.
struct SpotList {
  std::vector<const Spot*> Spots;
  std::vector<std::shared_ptr<const SpotStore>> Stores;

  size_t size() const { return Spots.size(); }
  bool empty() const { return Spots.empty(); }
  const Spot* operator[](size_t i) const { return Spots[i]; }
  auto begin() const { return Spots.begin(); }
  auto end() const { return Spots.end(); }
  // Appends other's spots and keeps its stores alive too.
  void Append(const SpotList& other);
  // Keeps a store alive (once).
  void Keep(const std::shared_ptr<const SpotStore>& store);
};

}  // namespace kdv::archive
