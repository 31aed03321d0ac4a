/*
 * Builds the content security policy text from a fixed directive list and appends the SHA-256
 * sources of the built-in scripts to script-src. It also checks connect origins before they enter
 * that text. policy_directives fixes the order and policy_text joins it. origin_of refuses any URL
 * with spaces, quotes or separators that would change the header's meaning.
 */
#include "policy.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace corvalin::host {

std::vector<Directive> policy_directives(const ConnectOrigins& origins) {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"connect-src",
       {"'self'", origins.api_origin, origins.ws_origin, origins.wc_relay_origin}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"media-src", {"'self'", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"worker-src", {"'self'", "blob:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-ancestors", {"'none'"}},
  };
}

std::string policy_text(const std::vector<Directive>& directives,
                        std::span<const std::string_view> script_hashes) {
  std::string text;
  for (const Directive& d : directives) {
    if (!text.empty()) text += "; ";
    text += d.name;
    for (const std::string& source : d.sources) {
      text += ' ';
      text += source;
    }
    // The hashes follow the fixed sources, as in "script-src 'self' 'wasm-unsafe-eval'
    // 'sha256-…'"; if no directive is named script-src, they are not written at all.
    if (d.name == "script-src") {
      for (std::string_view hash : script_hashes) {
        text += ' ';
        text += hash;
      }
    }
  }
  return text;
}

std::string script_hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // Base64 turns the 32 digest bytes into 4 * 11 = 44 characters. The extra byte holds the
  // terminating NUL that EVP_EncodeBlock writes, and its return value, 44, excludes that NUL.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), length) + "'";
}

OriginResult origin_of(std::string_view url, std::span<const std::string_view> allowed_schemes) {
  auto fail = [&](std::string why) {
    return OriginResult{{}, "\"" + std::string(url) + "\" is not a usable origin: " + why};
  };
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '\'' || c == '"' || c == ';' || c == ',' || c == '\\') {
      return fail("it contains a space, a quote, \";\", \",\", \"\\\" or a non-ASCII byte");
    }
  }
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return fail("no scheme");
  std::string scheme(url.substr(0, separator));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(allowed_schemes.begin(), allowed_schemes.end(), scheme) == allowed_schemes.end()) {
    return fail("scheme " + scheme + " is not allowed here");
  }
  std::string_view rest = url.substr(separator + 3);
  std::string authority(rest.substr(0, rest.find_first_of("/?#")));
  if (authority.find('@') != std::string::npos) return fail("it carries user information");
  if (authority.empty() || authority.front() == ':') return fail("no host");
  const auto colon = authority.rfind(':');
  // A ']' marks a bracketed IPv6 host, whose colons are not a port separator, so the port check is
  // skipped. Otherwise the text after the last colon must be 1 to 5 digits no greater than 65535:
  // ":8443" passes and ":99999" fails.
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoul(port) > 65535) {
      return fail("bad port");
    }
  }
  std::transform(authority.begin(), authority.end(), authority.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return {scheme + "://" + authority, {}};
}

}  // namespace corvalin::host
