/*
 * Builds a minimal perfect hash over a fixed key list by trying seeds in turn. For one seed, every
 * key is hashed and grouped into about one bucket per five keys. The buckets are then placed,
 * largest first, by searching for a displacement pair that sends all of a bucket's keys to
 * still-free slots. The result maps each of the n slots to one key index, and lookups must use
 * hash_key and slot_of with the stored seed.
 */
#include "perfect_hash.h"

#include <algorithm>
#include <numeric>

namespace corvalin::host {

namespace {

// Five keys per bucket on average keeps the displacement table small while the search for each
// bucket's pair stays short.
constexpr std::size_t keys_per_bucket = 5;
constexpr std::uint64_t seeds_to_try = 64;

std::optional<PerfectHash> try_seed(const std::vector<std::string_view>& keys, std::uint64_t seed) {
  const std::size_t n = keys.size();
  // Rounds up: 12 keys give 3 buckets, and 1 key gives 1.
  const std::size_t bucket_count = (n + keys_per_bucket - 1) / keys_per_bucket;
  std::vector<KeyHash> hashes;
  hashes.reserve(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(hash_key(keys[i], seed));
    buckets[hashes.back().bucket_part % bucket_count].push_back(i);
  }
  // Fullest buckets first: they are the hardest to place while the table is still empty.
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHash result;
  result.seed = seed;
  result.displacements.assign(bucket_count, {0, 0});
  // Marks a free slot; no key index reaches it, because there are n slots and every index stays
  // below n.
  constexpr std::size_t unused = static_cast<std::size_t>(-1);
  result.slot_to_key.assign(n, unused);
  std::vector<std::size_t> trial;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    // An empty bucket keeps the pair {0, 0}, and no key consults it.
    if (members.empty()) continue;
    bool placed = false;
    // Pairs are tried in order, up to n by n. The first pair is kept under which every member
    // lands on a free slot and no two members share one; trial catches clashes inside the bucket
    // itself.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        bool fits = true;
        for (std::size_t k : members) {
          std::size_t slot = slot_of(hashes[k], d1, d2, n);
          if (result.slot_to_key[slot] != unused ||
              std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            fits = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t i = 0; i < members.size(); ++i) result.slot_to_key[trial[i]] = members[i];
        result.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string_view>& keys) {
  if (keys.empty()) return std::nullopt;
  for (std::uint64_t seed = 0; seed < seeds_to_try; ++seed) {
    if (auto found = try_seed(keys, seed)) return found;
  }
  return std::nullopt;
}

}  // namespace corvalin::host
