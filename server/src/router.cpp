/*
 * Routes API requests to registered handlers and provides the helpers they share. Patterns are
 * split once in add; dispatch splits the request path the same way, tries routes in registration
 * order through match, checks signed-in routes against the sessions table via the store, and turns
 * handler exceptions into JSON errors. Handlers receive a RouteContext with decoded parameters,
 * the caller and a lazily parsed body.
 */
#include "router.hpp"

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "credentials.hpp"
#include "store.hpp"

namespace corvalin {

HttpResponse json_response(int status, const std::string& json_text) {
  HttpResponse r;
  r.status = status;
  r.body = json_text;
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse error_response(int status, const std::string& text) {
  return json_response(status, nlohmann::json{{"error", text}}.dump());
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Drops one leading slash and keeps empty segments: "/api/users/" gives "api", "users", "" and "/"
// gives one empty segment, so a path matches a pattern only with the same trailing slash.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  if (path.empty() || path[0] != '/') start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// '+' stays as is; "a%2Fb" gives "a/b", while "a%2", "%zz" and any NUL, literal or escaped, fail.
std::optional<std::string> percent_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// The key is compared undecoded and the first match wins; a pair without '=' or with a malformed
// escape yields "", so an empty value looks the same as an absent one.
std::string query_value(const std::string& query, const std::string& key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    auto pair = query.substr(start, amp - start);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return percent_decode(eq == std::string::npos ? "" : pair.substr(eq + 1)).value_or("");
    start = amp + 1;
  }
  return {};
}

// Cached only on success: a failed parse leaves parsed_ empty, so each call throws again, which
// dispatch answers with 400.
const nlohmann::json& RouteContext::body() {
  if (!parsed_) {
    auto value = nlohmann::json::parse(request.body, nullptr, false);
    if (value.is_discarded()) throw ApiError(400, "body is not JSON");
    if (!value.is_object()) throw ApiError(400, "body must be a JSON object");
    parsed_ = std::make_shared<nlohmann::json>(std::move(value));
  }
  return *parsed_;
}

void Router::add(std::string method, std::string pattern, Access access, Handler handler) {
  routes_.push_back({std::move(method), split_path(pattern), access, std::move(handler)});
}

// Segment counts must be equal. A ':' segment captures the decoded request segment and fails on a
// malformed or empty one, letting later routes try; literal segments are compared undecoded.
bool Router::match(const Route& route, const std::vector<std::string>& segments, std::vector<std::string>& params) {
  if (route.segments.size() != segments.size()) return false;
  params.clear();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& want = route.segments[i];
    if (!want.empty() && want[0] == ':') {
      auto decoded = percent_decode(segments[i]);
      if (!decoded || decoded->empty()) return false;
      params.push_back(std::move(*decoded));
    } else if (want != segments[i]) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> Router::methods_for(const std::string& path) const {
  std::vector<std::string> methods, params;
  auto segments = split_path(path);
  for (const auto& r : routes_)
    if (match(r, segments, params)) methods.push_back(r.method);
  return methods;
}

std::optional<Caller> Router::authenticate(const HttpRequest& request) {
  auto header = request.header("authorization");
  static const std::string bearer = "Bearer ";
  // Needs at least one character after "Bearer "; the lookup uses only the token's hash.
  if (header.size() <= bearer.size() || header.compare(0, bearer.size(), bearer) != 0) return std::nullopt;
  auto token_hash = hash_token(header.substr(bearer.size()));
  // Blocks this thread until the store's writer has run the lookup and committed.
  return store_.call([&](Tx& tx) -> std::optional<Caller> {
    auto q = tx.db.query("SELECT id, user_id, last_used FROM sessions WHERE token_hash = ?");
    q.bind(1, token_hash);
    if (!q.step()) return std::nullopt;
    Caller caller{q.text(1), q.text(0)};
    auto now = now_ms();
    // Recording every call would turn each read into a write; a minute's precision is plenty.
    if (now - q.integer(2) > 60'000)
      tx.db.query("UPDATE sessions SET last_used = ? WHERE id = ?").bind(1, now).bind(2, caller.session_id).run();
    return caller;
  });
}

std::optional<HttpResponse> Router::dispatch(const HttpRequest& request) {
  auto segments = split_path(request.path);
  std::vector<std::string> params;
  bool path_known = false;
  for (const auto& route : routes_) {
    if (!match(route, segments, params)) continue;
    path_known = true;
    // A GET route also answers HEAD; a path match with another method only sets path_known, for
    // the 405 below.
    if (route.method != request.method && !(route.method == "GET" && request.method == "HEAD")) continue;
    RouteContext ctx(request, params);
    try {
      if (route.access == Access::signed_in) {
        ctx.caller = authenticate(request);
        if (!ctx.caller) return error_response(401, "unauthorized");
      }
      return route.handler(ctx);
    } catch (const ApiError& e) {
      return error_response(e.status, e.what());
    } catch (const std::exception& e) {
      std::cerr << "api: " << request.method << " " << request.path << " failed: " << e.what() << "\n";
      return error_response(500, "internal error");
    }
  }
  if (path_known) return error_response(405, "method not allowed");
  return std::nullopt;
}

}  // namespace corvalin
