#pragma once
// How a request on the app scheme becomes a response: path → key (with the fallbacks that let the
// client's own router handle every unknown path), content type, and the policy on documents.
#include <optional>
#include <string>
#include <string_view>

#include "asset_table.h"

namespace corvalin::host {

// Percent-decodes a URL path; a "%" not followed by two hex digits stays as it is, and bytes that
// do not form UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// The key that serves `url_path`: the path itself, then + ".html", then + "/index.html", then
// "/index.html". nullptr only when the table lacks the entry document.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view url_path);

// By extension for the types we author; by content (magic numbers) for everything else.
std::string_view content_type_for(std::string_view key, std::string_view bytes);

bool is_document(std::string_view key);

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // set for documents only
};

struct ServeResult {
  std::optional<ServedAsset> asset;
  std::string error;  // why nothing could be served, when asset is empty
};

// `policy` is the full header value for documents (see policy.h).
ServeResult serve_request(const AssetTable& table, std::string_view policy,
                          std::string_view url_path);

}  // namespace corvalin::host
