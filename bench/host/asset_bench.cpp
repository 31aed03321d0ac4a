// Time to serve assets of the client's table: the lookup alone, and the whole of one request
// (lookup, Brotli decompression, content type, policy) for the largest asset and for the entry
// document. Prints one line per measurement: name, iterations, median and best time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "asset_table.h"
#include "brotli.h"
#include "policy.h"
#include "serving.h"

// Declared extern, so the table and its entries are linked in from another translation unit; the
// benchmark only reads them.
extern const corvalin::host::AssetTable corvalin_client_assets;

using namespace corvalin::host;
using Clock = std::chrono::steady_clock;

namespace {

template <class Work>
void measure(const char* name, int iterations, Work work) {
  // Reserving up front keeps vector growth from landing between two timed runs and disturbing the
  // next sample.
  std::vector<double> samples;
  samples.reserve(iterations);
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // After sorting, the front is the fastest run and index size/2 is the median; with 200 runs that
  // is samples[100], the upper of the two middle values.
  std::sort(samples.begin(), samples.end());
  std::printf("%-44s %7d runs  median %10.2f us  best %10.2f us\n", name, iterations,
              samples[samples.size() / 2], samples.front());
}

}  // namespace

int main() {
  const AssetTable& table = corvalin_client_assets;
  const AssetEntry* largest = nullptr;
  std::size_t largest_plain = 0, total_plain = 0, total_packed = 0;
  // Every entry is decompressed once before any timing, so an asset that fails to decompress stops
  // the run with exit code 1, and the strict comparison keeps the first of several equally large
  // assets as the one to serve.
  for (std::size_t i = 0; i < table.entry_count; ++i) {
    const AssetEntry& e = table.entries[i];
    const auto plain = brotli_decompress({reinterpret_cast<const char*>(e.data), e.data_length});
    if (!plain) {
      std::fprintf(stderr, "asset %s does not decompress\n", e.key);
      return 1;
    }
    total_plain += plain->size();
    total_packed += e.data_length;
    if (plain->size() > largest_plain) {
      largest_plain = plain->size();
      largest = &e;
    }
  }
  std::printf("table: %zu entries, %zu bytes, %zu compressed, %zu script hashes\n",
              table.entry_count, total_plain, total_packed, table.script_hash_count);
  std::printf("largest: %s, %zu bytes, %zu compressed\n", largest->key, largest_plain,
              largest->data_length);

  // The policy text is built once here, so the timed serve calls below pay for serve_request and
  // not for composing directives.
  const std::string policy = policy_text(
      policy_directives({"http://127.0.0.1:8080", "ws://127.0.0.1:8080", "wss://relay.example"}),
      {table.script_hashes, table.script_hash_count});
  const std::string largest_key(largest->key_view());
  // Results go into a volatile sink so the compiler cannot drop lookups and requests whose results
  // are otherwise unused; it is written as sink = sink + x because compound assignment to a
  // volatile is deprecated in C++20.
  volatile std::size_t sink = 0;

  measure(("lookup of all " + std::to_string(table.entry_count) + " keys").c_str(), 2000, [&] {
    // One sample covers a lookup of every key in the table, so dividing the time by entry_count
    // gives the cost of a single lookup.
    for (std::size_t i = 0; i < table.entry_count; ++i) sink = sink + (table.find(table.entries[i].key_view()) != nullptr);
  });
  measure(("serve " + largest_key).c_str(), 200, [&] {
    sink = sink + serve_request(table, policy, largest_key).asset->body.size();
  });
  measure("serve / (the entry document, with policy)", 2000, [&] {
    sink = sink + serve_request(table, policy, "/").asset->body.size();
  });
  return 0;
}
