#include "archive/spot.h"

#include <algorithm>

namespace kdv::archive {
namespace {
constexpr size_t kBlock = 64 * 1024;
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

const Spot* SpotStore::Add(const Spot& spot) {
  size_t slot = count_ % kChunk;
  if (slot == 0) chunks_.push_back(std::make_unique_for_overwrite<Spot[]>(kChunk));
  Spot* at = &chunks_.back()[slot];
  *at = spot;
  ++count_;
  return at;
}

Text Interner::Of(std::string_view s) {
  if (s.empty()) return Text();
  auto it = table_.find(s);
  if (it != table_.end()) return it->second;
  Text t = arena_.Copy(s);
  table_.emplace(t.view(), t);
  return t;
}

void SpotList::Append(const SpotList& other) {
  Spots.insert(Spots.end(), other.Spots.begin(), other.Spots.end());
  for (const auto& s : other.Stores) Keep(s);
}

void SpotList::Keep(const std::shared_ptr<const SpotStore>& store) {
  if (std::find(Stores.begin(), Stores.end(), store) == Stores.end()) Stores.push_back(store);
}

}  // namespace kdv::archive
