/*
 * Names lie end to end in one byte string, and a linear-probing table leads from a name's hash to
 * its id. Find and Add share one probe; Add grows the table before probing, then appends the name
 * and fills the free slot.
 */
#include "quality/engine/name_ids.h"

#include <stdexcept>
#include <utility>

#include "spots/words.h"

namespace kdv::quality {

uint32_t NameIds::hashOf(std::string_view name) {
  // The spot texts' own hash: a few loads and one multiplication.
  return name.empty() ? 0 : spots::HashOf(spots::KeyOf(name), name.size());
}

// The slot holding `name`, or the free slot where it would go.
size_t NameIds::probe(std::string_view name, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  // Ends because at least half the slots stay free. Id 0 is tested first, as s.id - 1 would wrap
  // round.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.id == 0 || (s.hash == hash && Name(s.id - 1) == name)) return i;
  }
}

int NameIds::Find(std::string_view name) const {
  if (slots_.empty()) return -1;
  const Slot& s = slots_[probe(name, hashOf(name))];
  return s.id == 0 ? -1 : static_cast<int>(s.id - 1);
}

uint32_t NameIds::Add(std::string_view name, bool* added) {
  // Growing first keeps the slot reference below valid: with 32 names in 64 slots, 66 > 64 doubles
  // the table.
  if (2 * (size() + 1) > slots_.size()) grow();
  const uint32_t hash = hashOf(name);
  Slot& s = slots_[probe(name, hash)];
  if (added) *added = s.id == 0;
  if (s.id != 0) return s.id - 1;
  if (bytes_.size() + name.size() > UINT32_MAX)
    throw std::length_error("too many names for one index");
  const auto id = static_cast<uint32_t>(size());
  bytes_.append(name);
  starts_.push_back(static_cast<uint32_t>(bytes_.size()));
  s = {id + 1, hash};
  return id;
}

void NameIds::grow() {
  const size_t n = slots_.empty() ? 64 : 2 * slots_.size();
  HugeArray<Slot> old = std::exchange(slots_, HugeArray<Slot>::Zeroed(n));
  const size_t mask = n - 1;
  // The names are distinct, so the first free slot will do and no text is compared.
  for (const Slot& s : old) {
    if (s.id == 0) continue;
    size_t i = s.hash & mask;
    while (slots_[i].id != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace kdv::quality
