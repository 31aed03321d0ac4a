/*
 * Turns an app-scheme URL path into a served asset. The path is percent-decoded and cleaned to
 * valid UTF-8, then matched against the asset table with fallbacks that end at the entry document.
 * The asset is decompressed from Brotli, typed by extension or by its leading bytes, and given the
 * policy header when it is an HTML document. Only serve_request reports failures, as text in
 * ServeResult.
 */
#include "serving.h"

#include <array>

#include "brotli.h"

namespace corvalin::host {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  // Lead bytes 0xc0 and 0xc1 fall through to the rejecting branch, since they could only start
  // overlong two-byte forms.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;  // overlong
    if (b0 == 0xed) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  // This is checked before any continuation byte is read, so a sequence cut off by the end of the
  // input counts as invalid instead of being read past the end.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  }
  return len;
}

std::string replace_invalid_utf8(std::string_view s) {
  static constexpr std::string_view replacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t len = utf8_sequence_length(s, i)) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    out.append(replacement);
    // One replacement per maximal invalid prefix: skip the lead byte and its continuation bytes.
    ++i;
    // For example, "\xe0\x80\x80" is overlong, so its lead byte yields one U+FFFD. The two 0x80
    // bytes start no sequence of their own and are skipped with it.
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80 &&
           utf8_sequence_length(s, i) == 0) {
      ++i;
    }
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

struct Magic {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

// Only formats a client might ship: images, fonts, audio for stickers and sounds, WebAssembly.
constexpr std::array<Magic, 12> magic_numbers{{
    {0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    {0, std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},  // after "RIFF" and a length
    {0, std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {0, "wOFF", "font/woff"},
    {0, "wOF2", "font/woff2"},
    {0, std::string_view("\x00" "asm", 4), "application/wasm"},
    {0, "OggS", "audio/ogg"},
    {0, "ID3", "audio/mpeg"},
    {0, "%PDF-", "application/pdf"},
}};

std::string_view sniff_content_type(std::string_view bytes) {
  for (const Magic& m : magic_numbers) {
    if (bytes.size() >= m.offset + m.bytes.size() && bytes.substr(m.offset, m.bytes.size()) == m.bytes) {
      // A WEBP tag at offset 8 counts only inside a RIFF container. Otherwise the search goes on
      // to later entries and may end at application/octet-stream.
      if (m.type == "image/webp" && !starts_with(bytes, "RIFF")) continue;
      return m.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape may decode to any byte, including '/'. Invalid sequences produced this way are
    // turned into U+FFFD by the final replace_invalid_utf8 call.
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  return replace_invalid_utf8(bytes);
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view url_path) {
  // For example, "/settings/" becomes "settings", so the keys tried are "/settings",
  // "/settings.html", "/settings/index.html" and finally "/index.html". Both "" and "/" go
  // straight to "/index.html".
  if (ends_with(url_path, "/")) url_path.remove_suffix(1);
  std::string path = percent_decode_path(url_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const AssetEntry* hit = table.find(candidate)) return hit;
  }
  return table.find("/index.html");
}

bool is_document(std::string_view key) { return ends_with(key, ".html"); }

std::string_view content_type_for(std::string_view key, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> by_extension{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
  }};
  // Extensions are checked in table order and only as suffixes of the key: "/app.js" is
  // text/javascript, while "/logo.png" is typed from its bytes.
  for (const auto& [extension, type] : by_extension) {
    if (ends_with(key, extension)) return type;
  }
  return sniff_content_type(bytes);
}

ServeResult serve_request(const AssetTable& table, std::string_view policy,
                          std::string_view url_path) {
  const AssetEntry* entry = resolve_asset(table, url_path);
  if (!entry) return {std::nullopt, "the asset table has no entry document /index.html"};
  // Each table entry is stored Brotli-compressed, and the whole body is decompressed on every
  // request.
  auto body = brotli_decompress(
      {reinterpret_cast<const char*>(entry->data), entry->data_length});
  if (!body) {
    return {std::nullopt, "the embedded asset " + std::string(entry->key_view()) +
                              " is not a valid Brotli stream"};
  }
  ServedAsset asset;
  asset.key = std::string(entry->key_view());
  // The type is sniffed from the body before the body is moved into the result.
  asset.content_type = std::string(content_type_for(asset.key, *body));
  // Only .html keys carry the policy header; scripts, styles and media are served without one.
  if (is_document(asset.key)) asset.content_security_policy = std::string(policy);
  asset.body = std::move(*body);
  return {std::move(asset), {}};
}

}  // namespace corvalin::host
