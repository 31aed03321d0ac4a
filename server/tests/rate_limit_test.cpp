/*
 * Checks TokenBucket and KeyedLimiter against a fixed time point an hour past the clock's epoch,
 * so each time a test passes in is explicit and no result depends on the real clock.
 */
#include <gtest/gtest.h>

#include "rate_limit.hpp"

using namespace corvalin;
using namespace std::chrono_literals;

TEST(TokenBucket, AllowsTheBurstThenRefillsAtTheRate) {
  auto t0 = TokenBucket::Clock::time_point{} + 1h;
  TokenBucket bucket(10, 3, t0);
  EXPECT_TRUE(bucket.take(t0));
  EXPECT_TRUE(bucket.take(t0));
  EXPECT_TRUE(bucket.take(t0));
  EXPECT_FALSE(bucket.take(t0));
  // With the burst of three spent, no token has come back after 50 ms, but one has after 100 ms,
  // and only one.
  EXPECT_FALSE(bucket.take(t0 + 50ms));
  EXPECT_TRUE(bucket.take(t0 + 100ms));
  EXPECT_FALSE(bucket.take(t0 + 100ms));
  // Refill stops at the burst size however long the pause.
  auto later = t0 + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.take(later));
  EXPECT_FALSE(bucket.take(later));
}

TEST(KeyedLimiter, KeepsOneBucketPerKey) {
  auto t0 = TokenBucket::Clock::time_point{} + 1h;
  KeyedLimiter limiter(1, 2);
  EXPECT_TRUE(limiter.take("a", t0));
  EXPECT_TRUE(limiter.take("a", t0));
  EXPECT_FALSE(limiter.take("a", t0));
  EXPECT_TRUE(limiter.take("b", t0));
}
