/*
 * Looks a key up in a perfect-hash table: the key's hash picks a displacement pair, which fixes a
 * single slot. A differing stored key there means the key is absent.
 */
#include "asset_table.h"

#include "perfect_hash.h"

namespace corvalin::host {

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
  if (entry_count == 0 || displacement_count == 0) return nullptr;
  const KeyHash h = hash_key(key, seed);
  const auto& pair = displacements[h.bucket_part % displacement_count];
  const AssetEntry& candidate = entries[slot_of(h, pair[0], pair[1], entry_count)];
  return candidate.key_view() == key ? &candidate : nullptr;
}

}  // namespace corvalin::host
