/*
 * A bucket refills from the time elapsed since its last update, up to the burst. KeyedLimiter
 * keeps one bucket per key under a mutex.
 */
#include "rate_limit.hpp"

#include <algorithm>

namespace corvalin {

bool TokenBucket::take(Clock::time_point now, double cost) {
  if (now > last_) {
    std::chrono::duration<double> elapsed = now - last_;
    tokens_ = std::min(burst_, tokens_ + elapsed.count() * rate_);
    last_ = now;
  }
  if (tokens_ < cost) return false;
  tokens_ -= cost;
  return true;
}

bool TokenBucket::full(Clock::time_point now) const {
  std::chrono::duration<double> elapsed = now - last_;
  return tokens_ + elapsed.count() * rate_ >= burst_;
}

bool KeyedLimiter::take(const std::string& key, TokenBucket::Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Every 1024th take drops buckets already full again, since a fresh bucket would start in the
  // same state.
  if (++takes_since_sweep_ >= 1024) {
    takes_since_sweep_ = 0;
    std::erase_if(buckets_, [&](const auto& entry) { return entry.second.full(now); });
  }
  auto it = buckets_.try_emplace(key, rate_, burst_, now).first;
  return it->second.take(now);
}

}  // namespace corvalin
