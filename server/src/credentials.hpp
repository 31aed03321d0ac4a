#pragma once
// Logins, passwords and session tokens: the account rules the service enforces.
#include <optional>
#include <string>
#include <string_view>

#include "options.hpp"

namespace corvalin {

// Trimmed and lower-cased, as the client does before it applies the login rule.
std::string normalise_user_id(std::string_view raw);
// 4 to 32 characters of a-z, 0-9, "_" and "-".
bool is_valid_user_id(std::string_view id);

// Needs sodium_init() to have run (main and the tests do it).
std::string hash_password(std::string_view password, HashCost cost);
bool verify_password(const std::string& stored_hash, std::string_view password);
// Spends the same work as a real check, so that an unknown login is not told apart by timing.
void burn_password_check(std::string_view password, HashCost cost);

struct IssuedToken {
  std::string token;       // 256 random bits, hex; handed to the client once and never stored
  std::string token_hash;  // SHA-256 of the token, hex; the only form kept
};
IssuedToken issue_token();
std::string hash_token(std::string_view token);
std::string random_hex(std::size_t bytes);

}  // namespace corvalin
