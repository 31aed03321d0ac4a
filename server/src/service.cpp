/*
 * Answers every HTTP request the transport hands over: OPTIONS on API paths goes to a CORS
 * preflight, other API paths to the router, a /ws request reaching it gets 426, and everything
 * else goes to the web root. handle then adds CORS and security headers to every answer.
 */
#include "service.hpp"

#include <algorithm>

namespace corvalin {
namespace {

// The prefix checks stop at a slash, so "/apix" or "/wallets" are web paths.
bool is_api_path(const std::string& path) {
  return path == "/api" || path.rfind("/api/", 0) == 0 || path == "/wallet" || path.rfind("/wallet/", 0) == 0;
}

}  // namespace

// Members are built in declaration order, so the store exists before the post office, router and
// services that hold it; only a reference to options is kept, so they must outlive the service.
Service::Service(const Options& options)
    : options_(options),
      store_(options.data_dir),
      post_office_(store_, std::min<std::size_t>(4u << 20, options.ws_queue_limit / 4)),
      router_(store_),
      web_root_(options.web_root, options.csp_connect),
      services_{options_, store_, post_office_} {
  add_account_routes(router_, services_);
  add_profile_routes(router_, services_);
  add_misc_routes(router_, services_);
}

// Runs before the members are destroyed, so queued jobs and their after-commit actions finish
// while the post office and routes still exist.
Service::~Service() { store_.stop(); }

HttpResponse Service::preflight(const HttpRequest& request, bool origin_allowed) {
  auto methods = router_.methods_for(request.path);
  if (methods.empty()) return error_response(404, "not found");
  if (!origin_allowed) return error_response(403, "origin not allowed");
  std::string allow = "OPTIONS";
  for (const auto& m : methods) allow += ", " + m;
  HttpResponse r;
  r.status = 204;
  r.content_type.clear();
  r.set("Access-Control-Allow-Methods", allow);
  r.set("Access-Control-Allow-Headers", "Authorization, Content-Type");
  r.set("Access-Control-Max-Age", "600");
  return r;
}

HttpResponse Service::route(const HttpRequest& request) {
  if (request.path == "/ws") return error_response(426, "WebSocket upgrade required");
  if (!is_api_path(request.path)) return web_root_.serve(request);
  if (auto answer = router_.dispatch(request)) return std::move(*answer);
  return error_response(404, "not found");
}

HttpResponse Service::handle(const HttpRequest& request) {
  auto origin = request.header("origin");
  bool origin_allowed = !origin.empty() && std::find(options_.allow_origins.begin(), options_.allow_origins.end(),
                                                     origin) != options_.allow_origins.end();
  HttpResponse r = request.method == "OPTIONS" && is_api_path(request.path) ? preflight(request, origin_allowed)
                                                                            : route(request);
  if (origin_allowed) r.set("Access-Control-Allow-Origin", origin);
  r.set("Vary", "Origin");
  r.set("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace corvalin
