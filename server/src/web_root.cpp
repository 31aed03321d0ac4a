/*
 * Serves the static web build. serve maps a URL path to a file inside the root through resolve,
 * reads it whole, and picks a content type and caching headers. HTML documents also get a
 * Content-Security-Policy that allows their own inline scripts by hash and WebSocket connections
 * to a plain Host.
 */
#include "web_root.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "router.hpp"

namespace fs = std::filesystem;

namespace corvalin {
namespace {

// Files larger than 64 MiB are answered as missing.
constexpr std::uintmax_t kMaxFile = 64u << 20;

bool is_document(const fs::path& file) { return file.extension() == ".html"; }

// HTML pages, the service worker script and the version manifest are fetched fresh each time;
// everything else is revalidated by ETag.
bool never_cached(const fs::path& file) {
  auto name = file.filename().string();
  return is_document(file) || name == "sw.js" || name == "version.json";
}

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A Host header goes into the policy only when it is a plain host[:port].
bool plain_host(const std::string& host) {
  // Only letters, digits and . - : [ ] under 256 characters pass, so no space, quote or ';' can
  // end a directive or add a source.
  return !host.empty() && host.size() < 256 && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
  });
}

}  // namespace

WebRoot::WebRoot(const std::string& root_dir, std::vector<std::string> csp_connect)
    : csp_connect_(std::move(csp_connect)) {
  std::error_code ec;
  root_ = fs::weakly_canonical(fs::absolute(root_dir), ec);
  if (ec) root_ = fs::absolute(root_dir);
}

std::optional<fs::path> WebRoot::resolve(const std::string& url_path) const {
  // The whole path is decoded before any check, so escaped dots and slashes are judged like
  // literal ones.
  auto decoded = percent_decode(url_path);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
  std::string path = *decoded;
  if (path.find('\\') != std::string::npos) return std::nullopt;

  std::string relative;
  // Anything under /app/ gets index.html, and a single non-empty segment under /secure/ gets
  // guest.html; "/secure/" itself and deeper paths fall through to the file lookup.
  if (path == "/") {
    relative = "landing.html";
  } else if (path.rfind("/app/", 0) == 0) {
    relative = "index.html";
  } else if (path.rfind("/secure/", 0) == 0 && path.size() > 8 && path.find('/', 8) == std::string::npos) {
    relative = "guest.html";
  } else {
    auto segments = split_path(path);
    // A trailing slash leaves an empty last segment and is refused too.
    for (const auto& segment : segments)
      if (segment.empty() || segment[0] == '.') return std::nullopt;  // "..", ".", hidden files, "//"
    relative = path.substr(1);
  }
  std::error_code ec;
  auto file = fs::weakly_canonical(root_ / relative, ec);
  if (ec) return std::nullopt;
  // Symbolic links inside the root may point anywhere; what counts is where the file really is.
  auto rel = file.lexically_relative(root_);
  // An empty result means the file has no relative path from the root, and a leading ".." means it
  // lies outside the root.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".webm", "audio/webm"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
  };
  auto ext = file.extension().string();
  // The extension is lowercased first, so "LOGO.PNG" is image/png; unknown or missing extensions
  // get application/octet-stream.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Returns one CSP source per inline script, in the form 'sha256-BASE64', computed over the exact
// bytes between the opening tag's '>' and "</script".
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  std::string lower = html;
  // Tags are found in a lowered copy of the same length, while the hashed body is cut from the
  // original, because the hash must match the page's real bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    auto tag = lower.substr(pos, tag_end - pos);
    auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    // A tag with src= after a space or newline is external and is not hashed.
    if (tag.find(" src=") == std::string::npos && tag.find("\nsrc=") == std::string::npos) {
      auto body = html.substr(tag_end + 1, close - tag_end - 1);
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
      char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
      sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
      hashes.push_back(std::string("'sha256-") + b64 + "'");
    }
    pos = close + 8;
  }
  return hashes;
}

std::string document_policy(const std::string& host, const std::vector<std::string>& connect_extra,
                            const std::vector<std::string>& script_hashes) {
  std::string scripts = "script-src 'self' 'wasm-unsafe-eval'";
  for (const auto& h : script_hashes) scripts += " " + h;
  std::string connect = "connect-src 'self' blob: data:";
  if (plain_host(host)) connect += " ws://" + host + " wss://" + host;
  for (const auto& c : connect_extra) connect += " " + c;
  return "default-src 'self'; " + scripts + "; " + connect +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
         "font-src 'self' data:; worker-src 'self' blob:; manifest-src 'self'; frame-src 'none'; "
         "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

HttpResponse WebRoot::serve(const HttpRequest& request) const {
  if (request.method != "GET" && request.method != "HEAD") {
    auto r = error_response(405, "method not allowed");
    r.set("Allow", "GET, HEAD");
    return r;
  }
  // A bare /app would otherwise be looked up as a file named app; the redirect puts it under the
  // /app/ prefix.
  if (request.path == "/app") {
    HttpResponse r;
    r.status = 301;
    r.content_type.clear();
    r.set("Location", "/app/");
    return r;
  }
  auto file = resolve(request.path);
  std::optional<std::string> content;
  if (file) {
    std::error_code ec;
    auto size = fs::file_size(*file, ec);
    if (!ec && size <= kMaxFile) content = read_file(*file);
  }
  if (!content) {
    // The version manifest is always answerable, even for a web root without one.
    if (request.path == "/version.json") {
      // Used only when no readable version.json is in the root; it reports the version compiled
      // in.
      auto r = json_response(200, nlohmann::json{{"version", CORVALIN_VERSION}}.dump());
      r.headers.clear();
      r.set("Cache-Control", "no-store");
      return r;
    }
    return error_response(404, "not found");
  }
  HttpResponse r;
  r.content_type = content_type_for(*file);
  if (never_cached(*file)) {
    r.set("Cache-Control", "no-store");
  } else {
    // Revalidated on every use: a release must show up at once, and a 304 costs little.
    std::error_code ec;
    auto stamp = fs::last_write_time(*file, ec).time_since_epoch().count();
    // The tag combines the byte size and the modification time's tick count, so a rebuilt file
    // gets a new tag.
    auto etag = "\"" + std::to_string(content->size()) + "-" + std::to_string(stamp) + "\"";
    r.set("Cache-Control", "no-cache");
    r.set("ETag", etag);
    // Only an exact match of the single tag yields 304, and the body and content type are then
    // left out.
    if (request.header("if-none-match") == etag) {
      r.status = 304;
      r.content_type.clear();
      return r;
    }
  }
  if (is_document(*file)) {
    r.set("Content-Security-Policy", document_policy(request.header("host"), csp_connect_, inline_script_hashes(*content)));
    r.set("Referrer-Policy", "no-referrer");
  }
  r.body = std::move(*content);
  return r;
}

}  // namespace corvalin
