#pragma once
// Hash-and-displace perfect hashing: every key hashes to a bucket, every bucket owns one pair of
// displacements that sends each of its keys to a distinct slot. The generator searches the pairs
// at build time; a lookup is one hash, one pair and one key comparison.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvalin::host {

struct KeyHash {
  std::uint32_t bucket_part;
  std::uint32_t first;
  std::uint32_t second;
};

constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // FNV alone spreads short keys poorly in the high bits; the splitmix finaliser fixes that.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return {static_cast<std::uint32_t>(h >> 42), static_cast<std::uint32_t>((h >> 21) & 0x1fffff),
          static_cast<std::uint32_t>(h & 0x1fffff)};
}

constexpr std::size_t slot_of(const KeyHash& h, std::uint32_t d1, std::uint32_t d2,
                              std::size_t slot_count) noexcept {
  return static_cast<std::size_t>(
      (static_cast<std::uint64_t>(h.first) * d1 + h.second + d2) % slot_count);
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::array<std::uint32_t, 2>> displacements;
  std::vector<std::size_t> slot_to_key;  // slot i holds keys[slot_to_key[i]]
};

// Keys must be distinct and non-empty in number; nullopt only if no seed works (never seen).
std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string_view>& keys);

}  // namespace corvalin::host
