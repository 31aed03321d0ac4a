#pragma once
// The API's routing table. Each feature adds its routes from a small file of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "http_types.hpp"

namespace corvalin {

class Store;

struct Caller {
  std::string user_id;
  std::string session_id;
};

struct RouteContext {
  RouteContext(const HttpRequest& request, std::vector<std::string> params)
      : request(request), params(std::move(params)) {}
  const HttpRequest& request;
  std::vector<std::string> params;  // percent-decoded path parameters, in order
  std::optional<Caller> caller;     // set on authenticated routes

  // The body as a JSON object; a body that is not one is refused with 400.
  const nlohmann::json& body();

 private:
  std::shared_ptr<nlohmann::json> parsed_;
};

enum class Access { open, signed_in };

class Router {
 public:
  using Handler = std::function<HttpResponse(RouteContext&)>;
  explicit Router(Store& store) : store_(store) {}

  // A pattern is a path whose ":name" segments are parameters, e.g. "/api/users/:userId".
  void add(std::string method, std::string pattern, Access access, Handler handler);
  // nullopt when no route's path matches (the caller then tries other things, such as files).
  std::optional<HttpResponse> dispatch(const HttpRequest& request);
  // The methods a path accepts, for CORS preflight answers; empty when no route matches.
  std::vector<std::string> methods_for(const std::string& path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    Handler handler;
  };
  static bool match(const Route& route, const std::vector<std::string>& segments, std::vector<std::string>& params);
  std::optional<Caller> authenticate(const HttpRequest& request);

  Store& store_;
  std::vector<Route> routes_;
};

std::vector<std::string> split_path(const std::string& path);
// Percent-decoding of one path segment or query value; nullopt for a malformed escape or a NUL.
std::optional<std::string> percent_decode(const std::string& text);
// The value of one query key, percent-decoded ("" when absent).
std::string query_value(const std::string& query, const std::string& key);
std::int64_t now_ms();

}  // namespace corvalin
