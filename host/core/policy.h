#pragma once
// The content security policy every document is served with, and the script hash list that admits
// exactly the scripts built into this executable.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvalin::host {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Origins the client may connect to besides its own; each must already be an origin
// (scheme://host[:port]), see origin_of.
struct ConnectOrigins {
  std::string api_origin;
  std::string ws_origin;
  std::string wc_relay_origin;
};

// The compiled-in directive list, in order, without the script hashes.
std::vector<Directive> policy_directives(const ConnectOrigins& origins);

// "name source source; name source …" with `script_hashes` appended to script-src.
std::string policy_text(const std::vector<Directive>& directives,
                        std::span<const std::string_view> script_hashes);

// 'sha256-<standard Base64 with padding>' of the bytes.
std::string script_hash_source(std::string_view bytes);

struct OriginResult {
  std::string origin;  // lower-case scheme and host, port as given, no path
  std::string error;   // set when the URL cannot be turned into an origin safely
};

// The origin of an absolute URL whose scheme is one of `allowed_schemes`. Anything that could
// change the meaning of the policy text (spaces, quotes, ";" or ",") is refused.
OriginResult origin_of(std::string_view url, std::span<const std::string_view> allowed_schemes);

}  // namespace corvalin::host
