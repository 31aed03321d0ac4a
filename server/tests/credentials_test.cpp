/*
 * Checks the credential helpers: user ids are normalised and then validated against fixed cases,
 * argon2id passwords are hashed and verified, and random tokens are issued along with their
 * SHA-256 hashes. A global environment runs sodium_init once before any test, so every hashing and
 * random call works on an initialised libsodium.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "credentials.hpp"

using namespace corvalin;

namespace {
struct SodiumReady : ::testing::Environment {
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};
// Registration happens during static initialisation, and gtest takes ownership of the environment;
// the pointer is kept only so that the call has somewhere to run.
const auto* const sodium_env = ::testing::AddGlobalTestEnvironment(new SodiumReady);
}  // namespace

TEST(LoginRule, AcceptsAndRefusesAsTheClientDoes) {
  struct Case {
    const char* typed;
    bool valid;
  };
  // Each typed string is normalised first, so surrounding spaces and upper case pass while inner
  // spaces, punctuation and non-ASCII letters fail. The last two cases pin the length bound
  // between 32 and 33 characters, and "abc" shows that three characters are too few.
  const Case cases[] = {
      {"alice", true},         {"  Alice_01 ", true}, {"a-b_", true},   {"abc", false},
      {"abcd", true},          {"ab cd", false},      {"alice!", false}, {"ali.ce", false},
      {"žluťoučký", false},    {"", false},
      {"a234567890123456789012345678901x", true},   // 32
      {"a2345678901234567890123456789012x", false},  // 33
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_user_id(normalise_user_id(c.typed)), c.valid) << c.typed;
  EXPECT_EQ(normalise_user_id("  MiXeD-Case \n"), "mixed-case");
}

TEST(Passwords, VerifyOnlyTheRightPassword) {
  // The minimal cost keeps the test fast, and the stored string must begin with the argon2id
  // prefix.
  auto stored = hash_password("correct horse", HashCost::minimal);
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(verify_password(stored, "correct horse"));
  EXPECT_FALSE(verify_password(stored, "correct horsE"));
  EXPECT_FALSE(verify_password(stored, ""));
  EXPECT_FALSE(verify_password("not a hash", "correct horse"));
  // Hashing the same password twice must give a different string, because each hash carries its
  // own salt.
  EXPECT_NE(hash_password("correct horse", HashCost::minimal), stored) << "salted";
}

TEST(Tokens, AreRandom256BitValuesStoredOnlyAsSha256) {
  auto a = issue_token();
  auto b = issue_token();
  // Sixty-four characters is 32 bytes written as hex, matching the 256 bits in the test's name.
  EXPECT_EQ(a.token.size(), 64u);
  EXPECT_NE(a.token, b.token);
  EXPECT_EQ(a.token_hash, hash_token(a.token));
  EXPECT_NE(a.token_hash, a.token);
  // SHA-256 of "abc" (FIPS 180-2 test vector).
  EXPECT_EQ(hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
