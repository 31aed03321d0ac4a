/*
 * Implements the credential rules on libsodium. User ids are trimmed, lower-cased and checked
 * against a fixed character set, and passwords are hashed and verified as crypto_pwhash strings
 * whose cost comes from HashCost. Session tokens and ids are random bytes in hex, produced by
 * random_hex over to_hex, and a token is kept only as the hex of its SHA-256 digest.
 */
#include "credentials.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace corvalin {
namespace {

struct Limits {
  unsigned long long ops;
  std::size_t mem;
};

// Moderate and minimal have their own limits; interactive and any other value fall through to the
// interactive limits.
Limits limits_for(HashCost cost) {
  switch (cost) {
    case HashCost::moderate: return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
    case HashCost::minimal: return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
    case HashCost::interactive: break;
  }
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex writes two characters per byte plus a terminating NUL, which pop_back drops;
  // for example, 16 bytes give 32 characters.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

}  // namespace

// Strips ASCII whitespace at both ends and lower-cases only A to Z; for example, "  Alice\n"
// becomes "alice".
std::string normalise_user_id(std::string_view raw) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
  std::string out(raw);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool is_valid_user_id(std::string_view id) {
  // For example, "abc" fails the length check and "a.bcd" fails the character check.
  if (id.size() < 4 || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string hash_password(std::string_view password, HashCost cost) {
  auto [ops, mem] = limits_for(cost);
  // crypto_pwhash_str writes a NUL-terminated string, and the return statement copies it up to
  // that NUL.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), ops, mem) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(const std::string& stored_hash, std::string_view password) {
  // Returns false both for a wrong password and for a stored hash that libsodium cannot parse.
  return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

void burn_password_check(std::string_view password, HashCost cost) {
  // The decoy is hashed once, on the first call and with that call's cost; each later call only
  // pays for the verification.
  static const std::string decoy = hash_password("decoy password", cost);
  (void)verify_password(decoy, password);
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  auto hex = to_hex(buf.data(), buf.size());
  // The raw bytes are wiped once their hex form exists.
  sodium_memzero(buf.data(), buf.size());
  return hex;
}

std::string hash_token(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return to_hex(digest, sizeof digest);
}

IssuedToken issue_token() {
  IssuedToken t;
  // 32 random bytes give a 64-character token, and the hash is the only form that gets stored.
  t.token = random_hex(32);
  t.token_hash = hash_token(t.token);
  return t;
}

}  // namespace corvalin
