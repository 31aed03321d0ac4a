#pragma once
// Token buckets: a burst allowance refilled at a steady rate.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvalin {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;
  TokenBucket(double rate_per_second, double burst, Clock::time_point now = Clock::now())
      : rate_(rate_per_second), burst_(burst), tokens_(burst), last_(now) {}
  bool take(Clock::time_point now = Clock::now(), double cost = 1);
  bool full(Clock::time_point now) const;

 private:
  double rate_, burst_, tokens_;
  Clock::time_point last_;
};

// One bucket per key (a client address), forgotten once it has filled up again.
class KeyedLimiter {
 public:
  KeyedLimiter(double rate_per_second, double burst) : rate_(rate_per_second), burst_(burst) {}
  bool take(const std::string& key, TokenBucket::Clock::time_point now = TokenBucket::Clock::now());

 private:
  double rate_, burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, TokenBucket> buckets_;
  std::size_t takes_since_sweep_ = 0;
};

}  // namespace corvalin
