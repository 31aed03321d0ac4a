// Small calls: ICE servers, client configuration and error reports from clients.
#include <nlohmann/json.hpp>

#include "api.hpp"
#include "rate_limit.hpp"
#include "router.hpp"
#include "store.hpp"

namespace corvalin {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxReport = 16u << 10;
constexpr std::int64_t kKeptReports = 10000;

// Cuts at a character boundary so that a cut never leaves broken UTF-8 behind.
std::string clip(const json& body, const char* name, std::size_t max_bytes) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return {};
  std::string text = it->get<std::string>();
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Reports carry the page's path only; anything after it could hold a token or an invite.
std::string path_only(std::string url) {
  if (auto scheme = url.find("://"); scheme != std::string::npos) {
    auto slash = url.find('/', scheme + 3);
    url = slash == std::string::npos ? "/" : url.substr(slash);
  }
  if (auto cut = url.find_first_of("?#"); cut != std::string::npos) url.resize(cut);
  return url;
}

}  // namespace

void add_misc_routes(Router& router, Services& s) {
  router.add("GET", "/api/ice", Access::signed_in, [&s](RouteContext&) {
    return json_response(200, "{\"iceServers\":" + s.options.ice_servers_json + "}");
  });
  router.add("GET", "/api/config", Access::open, [&s](RouteContext&) {
    return json_response(200, json{{"walletConnectProjectId", s.options.walletconnect_project_id}}.dump());
  });
  static KeyedLimiter report_limiter(0.2, 10);  // ten at once, then one every five seconds
  router.add("POST", "/api/client-error", Access::open, [&s](RouteContext& ctx) {
    if (ctx.request.body.size() > kMaxReport) throw ApiError(413, "report is too large");
    if (!report_limiter.take(ctx.request.remote_ip)) throw ApiError(429, "too many reports");
    const auto& body = ctx.body();
    auto message = clip(body, "message", 2000);
    auto stack = clip(body, "stack", 8000);
    auto url = path_only(clip(body, "url", 1000));
    auto ua = clip(body, "ua", 512);
    if (message.empty()) message = "unknown";
    s.store.call([&](Tx& tx) {
      tx.db.query("INSERT INTO client_errors(at, message, stack, url, ua) VALUES (?, ?, ?, ?, ?)")
          .bind(1, now_ms()).bind(2, message).bind(3, stack).bind(4, url).bind(5, ua).run();
      tx.db.query("DELETE FROM client_errors WHERE id <= last_insert_rowid() - ?").bind(1, kKeptReports).run();
    });
    HttpResponse r;
    r.status = 204;
    r.content_type.clear();
    return r;
  });
}

}  // namespace corvalin
