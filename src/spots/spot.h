// The spot record and the storage that owns spots: a busy day holds millions
// of spots, so a spot is one 64-byte cache line and its texts are shared,
// interned copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/huge_pages.h"
#include "common/time.h"
#include "spots/words.h"

namespace kdv::spots {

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
  // A text stands in wherever a view is wanted, as a std::string does.
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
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

// A text of one of the spots' small vocabularies (continents, bands, kinds,
// modes): four bytes naming a copy shared by every reader for the life of the
// process, so that a spot fits one cache line and equal labels are equal
// numbers. The copies sit in one reserved stretch of address space.
class Label {
 public:
  Label() = default;
  // The label of `s`, made on first use; safe from any thread. Throws
  // std::length_error when the labels fill their stretch (4 GiB where the
  // system lets it be reserved).
  static Label Of(std::string_view s);

  size_t size() const {
    uint32_t n;
    std::memcpy(&n, data() - sizeof(uint32_t), sizeof n);
    return n;
  }
  bool empty() const { return at_ == kEmptyAt; }
  const char* data() const { return bytes() + at_; }
  std::string_view view() const { return {data(), size()}; }
  // A text stands in wherever a view is wanted, as a std::string does.
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }

  friend bool operator==(Label a, Label b) { return a.at_ == b.at_; }
  friend bool operator==(Label a, std::string_view b) { return a.view() == b; }
  friend auto operator<=>(Label a, Label b) { return a.view() <=> b.view(); }

 private:
  // The empty label's length word is the stretch's first, its bytes follow.
  static constexpr uint32_t kEmptyAt = sizeof(uint32_t);
  static const char* bytes();
  explicit Label(uint32_t at) : at_(at) {}
  uint32_t at_ = kEmptyAt;
};

// An optional integer: V is 0 and OK false when the value was missing or unreadable.
struct Opt {
  int32_t V = 0;
  bool OK = false;
  friend bool operator==(const Opt&, const Opt&) = default;
};

// One spot. Created once by a reader inside a SpotStore, never changed. The
// fields are laid out to fill one cache line: the scorer reads thousands of
// spots scattered over a day's store for each spot it judges.
struct alignas(64) Spot {
  Text Spotter;  // the skimmer's spotter ID, upper-cased
  Text Dx;       // the spotted call, upper-cased
  double Khz = 0;
  Time T;
  Opt DB;
  Opt WPM;
  Label DeCont;  // the skimmer's continent code
  Label Band;    // as the network writes it, e.g. 20m
  Label Kind;    // "CQ", "BEACON", "NCDXF B", ...
  Label Mode;    // "CW" or "RTTY"
};
static_assert(sizeof(Spot) == 64);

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

  const Spot* Add(const Spot& spot) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().spots.size()) addChunk();
    Chunk& chunk = chunks_.back();
    Spot* at = new (chunk.spots.data() + chunk.used) Spot(spot);
    ++chunk.used;
    ++count_;
    return at;
  }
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
    size_t used;
  };
  void addChunk();

  std::vector<Chunk> chunks_;
  size_t count_ = 0;
  TextArena texts_;
};

// A table from texts to their stored form V (Text or Label), for the texts
// of one stream: open addressing over a power of two slots, at most half
// full, because a day read looks up six texts a row. Texts of up to 16 bytes
// are compared by two words kept in the slot: the stored copy is another
// cache miss away.
template <typename V>
class TextTable {
 public:
  // The value of `s` (not empty, `key` its key), made on its first lookup: a
  // copy in `arena` for a Text, the process-wide label for a Label.
  V Of(std::string_view s, Key key, TextArena& arena) {
    const uint32_t hash = HashOf(key, s.size());
    if (capacity_ != 0) {
      const size_t mask = capacity_ - 1;
      for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.size == 0) break;
        if (slot.a == key.a && slot.b == key.b && slot.size == s.size() &&
            (s.size() <= kWhole || slot.value.view() == s)) {
          return slot.value;
        }
      }
    }
    return add(s, key, hash, arena);
  }

  // Starts loading the slot where a lookup of a text of `size` bytes and
  // `key` begins, so that other work hides the wait for memory: a day's
  // calls fill a table far bigger than the processor's nearer caches.
  void Prefetch(Key key, size_t size) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[HashOf(key, size) & (capacity_ - 1)]);
  }

 private:
  struct Slot {
    uint64_t a = 0, b = 0;  // the text's key words
    V value;
    uint32_t size = 0;  // 0: free
    uint32_t hash = 0;
  };
  V add(std::string_view s, Key key, uint32_t hash, TextArena& arena);
  void grow();

  HugeArray<Slot> slots_;
  size_t capacity_ = 0;  // slots, a power of two
  size_t count_ = 0;
};

// Hands out one shared copy per distinct text, and labels, for the texts of
// one stream. The forms with a key take the key of a text that is not empty.
class Interner {
 public:
  explicit Interner(TextArena& arena) : arena_(arena) {}
  Text Of(std::string_view s) { return s.empty() ? Text() : texts_.Of(s, KeyOf(s), arena_); }
  Text Of(std::string_view s, Key key) { return texts_.Of(s, key, arena_); }
  // Starts loading what a lookup of the text by Of reads first.
  void Prefetch(Key key, size_t size) const { texts_.Prefetch(key, size); }
  // The label of `s`.
  Label LabelOf(std::string_view s) {
    return s.empty() ? Label() : labels_.Of(s, KeyOf(s), arena_);
  }
  // The label of a text that is not empty, `key` its key: straight from the
  // table, whose few labels stay in the nearest cache.
  Label LabelOf(std::string_view s, Key key) { return labels_.Of(s, key, arena_); }

 private:
  TextArena& arena_;
  TextTable<Text> texts_;
  TextTable<Label> labels_;  // small and hot: kept apart from the many calls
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

}  // namespace kdv::spots
