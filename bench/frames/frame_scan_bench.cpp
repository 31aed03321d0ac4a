// Reads the routing fields of a `message` frame and writes the frame its recipient gets, the way
// the relay does now (scanner, ciphertext copied as written) and the way it did before (a JSON
// tree, ciphertext unescaped and escaped again), for ciphertexts of a few sizes.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame_scan.hpp"

namespace {

using corvalin::ScannedFrame;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// An armoured OpenPGP message as clients send it: base64 lines, escaped line breaks.
std::string armoured(std::size_t bytes) {
  std::string text = "-----BEGIN PGP MESSAGE-----\\n\\n";
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t line = 0;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text.push_back(alphabet[(i * 7 + i / 3) % 64]);
    if (++line == 64) {
      text += "\\n";
      line = 0;
    }
  }
  return text + "\\n-----END PGP MESSAGE-----\\n";
}

std::string frame(std::size_t bytes) {
  return R"({"type":"message","id":"0b7c9d3e-1f2a-4c5b-8d6e-7f8091a2b3c4","to":"bob_1","ciphertext":")" +
         armoured(bytes) + "\"}";
}

std::size_t with_scanner(const std::string& text) {
  ScannedFrame scanned(text);
  auto to = scanned.find("to")->text();
  auto id = scanned.find("id")->text();
  const auto* ciphertext = scanned.find("ciphertext");
  std::string out;
  out.reserve(ciphertext->raw().size() + id.size() + 128);
  out.append("{\"ciphertext\":").append(ciphertext->raw());
  out.append(",\"from\":\"alice_1\",\"id\":").append(json(id).dump()).append(",\"type\":\"message\"}");
  return out.size() + to.size();
}

std::size_t with_tree(const std::string& text) {
  auto parsed = json::parse(text, nullptr, false);
  auto to = parsed["to"].get<std::string>();
  const auto& id = parsed["id"].get_ref<const std::string&>();
  const auto& ciphertext = parsed["ciphertext"].get_ref<const std::string&>();
  std::string out;
  out.reserve(ciphertext.size() + id.size() + 128);
  out.append("{\"ciphertext\":").append(json(ciphertext).dump());
  out.append(",\"from\":\"alice_1\",\"id\":").append(json(id).dump()).append(",\"type\":\"message\"}");
  return out.size() + to.size();
}

template <typename F>
double frames_per_second(const std::string& text, F&& read, int rounds) {
  std::size_t sink = 0;
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) sink += read(text);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, rounds / seconds);
  }
  if (sink == 42) std::puts("");
  return best;
}

}  // namespace

int main() {
  std::printf("%-10s %16s %16s %8s %14s\n", "frame", "scanner/s", "JSON tree/s", "ratio", "scanner MB/s");
  for (std::size_t bytes : {std::size_t{256}, std::size_t{1024}, std::size_t{16 * 1024}, std::size_t{1024 * 1024}}) {
    auto text = frame(bytes);
    int rounds = static_cast<int>(std::max<std::size_t>(20, 40'000'000 / text.size()));
    double scan = frames_per_second(text, with_scanner, rounds);
    double tree = frames_per_second(text, with_tree, rounds);
    std::printf("%-10zu %16.0f %16.0f %7.1fx %14.0f\n", text.size(), scan, tree, scan / tree,
                scan * static_cast<double>(text.size()) / 1e6);
  }
}
