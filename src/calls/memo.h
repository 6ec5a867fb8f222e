// A process-wide memo table for pure functions of text keys, read from every
// core at once. Readers take no lock and write no shared memory: each shard is
// an open-addressing table of pointers to entries, published with release
// stores, so a hit costs a hash, a few loads and a key comparison. Writers
// serialise per shard on a mutex. Entries never move or go away (they live in
// blocks that never reallocate, and a grown table's old slot array is kept),
// so callers may keep references to them for the life of the process.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kdv::calls {

// Entry: the stored record; it must have a member `Hash` (size_t) holding the
// hash of its key.
template <typename Entry>
class Memo {
 public:
  // The entry with hash `hash` for which `same(entry)` holds, or nullptr.
  template <typename Same>
  const Entry* Find(size_t hash, Same same) const {
    const Table* table = shardOf(hash).table.load(std::memory_order_acquire);
    return table == nullptr ? nullptr : lookup(*table, hash, same);
  }

  // The entry for `hash`/`same`, made by `make()` (which returns an Entry) when
  // there is none yet; a thread that lost the race to insert the same key gets
  // the entry the winner stored.
  template <typename Same, typename Make>
  const Entry& Insert(size_t hash, Same same, Make make) {
    Shard& shard = shardOf(hash);
    std::lock_guard lock(shard.mutex);
    Table* table = shard.table.load(std::memory_order_relaxed);
    if (table != nullptr) {
      if (const Entry* found = lookup(*table, hash, same)) return *found;
    }
    // Keep the load at most one half, so probe runs stay short.
    if (table == nullptr || 2 * (shard.count + 1) > table->Slots.size()) {
      table = grow(shard, table);
    }
    const Entry* entry = &shard.Store(make());
    size_t i = hash & (table->Slots.size() - 1);
    while (table->Slots[i].load(std::memory_order_relaxed) != nullptr) {
      i = (i + 1) & (table->Slots.size() - 1);
    }
    table->Slots[i].store(entry, std::memory_order_release);
    ++shard.count;
    return *entry;
  }

 private:
  static_assert(sizeof(size_t) == 8, "shards are picked by the top bits of a 64-bit hash");
  static constexpr size_t kShardBits = 6;
  static constexpr size_t kFirstSlots = 64;
  static constexpr size_t kFirstBlock = 16, kMaxBlock = 4096;

  struct Table {
    explicit Table(size_t size) : Slots(size) {}
    std::vector<std::atomic<const Entry*>> Slots;  // a power of two; nullptr is free
  };

  // Aligned apart so that writers on one shard do not slow readers of another.
  struct alignas(64) Shard {
    std::atomic<Table*> table{nullptr};
    std::mutex mutex;
    size_t count = 0;
    // The entries, in blocks that double up to a few thousand entries and
    // never reallocate: the memo outlives every day read, and blocks of a
    // few entries each would be scattered among a day's freed memory.
    std::vector<std::vector<Entry>> blocks;
    // Every table this shard ever had: readers may still be probing old ones.
    std::vector<std::unique_ptr<Table>> tables;

    const Entry& Store(Entry&& entry) {
      if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
        blocks.emplace_back().reserve(
            blocks.empty() ? kFirstBlock : std::min(2 * blocks.back().capacity(), kMaxBlock));
      }
      return blocks.back().emplace_back(std::move(entry));
    }
  };

  template <typename Same>
  static const Entry* lookup(const Table& table, size_t hash, Same same) {
    const size_t mask = table.Slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Entry* entry = table.Slots[i].load(std::memory_order_acquire);
      if (entry == nullptr) return nullptr;
      if (entry->Hash == hash && same(*entry)) return entry;
    }
  }

  // A table twice the size (or the first one) holding every entry, published
  // for readers once it is complete.
  static Table* grow(Shard& shard, const Table* old) {
    auto bigger = std::make_unique<Table>(old == nullptr ? kFirstSlots : 2 * old->Slots.size());
    const size_t mask = bigger->Slots.size() - 1;
    for (const std::vector<Entry>& block : shard.blocks) {
      for (const Entry& entry : block) {
        size_t i = entry.Hash & mask;
        while (bigger->Slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & mask;
        bigger->Slots[i].store(&entry, std::memory_order_relaxed);
      }
    }
    Table* table = shard.tables.emplace_back(std::move(bigger)).get();
    shard.table.store(table, std::memory_order_release);
    return table;
  }

  Shard& shardOf(size_t hash) { return shards_[hash >> (64 - kShardBits)]; }
  const Shard& shardOf(size_t hash) const { return shards_[hash >> (64 - kShardBits)]; }

  std::array<Shard, size_t{1} << kShardBits> shards_;
};

}  // namespace kdv::calls
