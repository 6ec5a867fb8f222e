// A process-wide memo table for pure functions of text keys, read and written
// from many threads at once: the keys are spread over shards, each guarded by
// its own reader-writer lock, so readers of different shards never meet and
// readers of one shard only share the lock. Entries live in node-based maps and
// never move or go away, so callers may keep references to them.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace kdv::calls {

// Key: the stored key type. Probe: a lookup key with its hash already worked
// out (a member `Hash`), comparable with Key through Traits, so a hit allocates
// nothing and hashes once. Traits::Hash(const Key&) hashes a stored key the
// same way.
template <typename Key, typename Probe, typename Value, typename Traits>
class Memo {
 public:
  using Map = std::unordered_map<Key, Value, typename Traits::Hasher, typename Traits::Equal>;
  using Entry = typename Map::value_type;

  // The stored entry for `probe`, or nullptr.
  const Entry* Find(const Probe& probe) const {
    const Shard& shard = shardOf(probe);
    std::shared_lock lock(shard.mutex);
    auto it = shard.map.find(probe);
    return it == shard.map.end() ? nullptr : &*it;
  }

  // Stores `value` under the key of `probe` unless an entry is there already
  // (a racing thread computed the same value), and returns the stored entry.
  template <typename MakeKey>
  const Entry& Insert(const Probe& probe, MakeKey make_key, Value value) {
    Shard& shard = shardOf(probe);
    std::unique_lock lock(shard.mutex);
    auto it = shard.map.find(probe);
    if (it == shard.map.end()) it = shard.map.emplace(make_key(), std::move(value)).first;
    return *it;
  }

 private:
  static constexpr size_t kShardBits = 6;

  // One cache line each, so that locking one shard does not slow its neighbours.
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    Map map;
  };

  Shard& shardOf(const Probe& probe) { return shards_[probe.Hash >> (64 - kShardBits)]; }
  const Shard& shardOf(const Probe& probe) const {
    return shards_[probe.Hash >> (64 - kShardBits)];
  }

  std::array<Shard, size_t{1} << kShardBits> shards_;
};

}  // namespace kdv::calls
