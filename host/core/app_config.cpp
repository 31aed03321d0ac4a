/*
 * Builds the host's compiled-in configuration from the build settings and derives the rest from
 * them: the application identifier from the service domain, the origins of the API, WebSocket and
 * relay URLs, and the page script that exposes those values. compiled_app_config stops at the
 * first derivation that fails and returns an empty config carrying that error text.
 */
#include "app_config.h"

#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "build_config.h"
#include "policy.h"

namespace corvalin::host {

std::string AppConfig::origin() const {
  return std::string(app_scheme) + "://" + std::string(app_host);
}

std::string AppConfig::start_url() const {
  return origin() + "/" + std::string(main_window.start_path);
}

ApplicationIdResult application_id_for_domain(std::string_view domain) {
  auto fail = [&](std::string why) {
    return ApplicationIdResult{{}, "service domain \"" + std::string(domain) + "\": " + why};
  };
  if (domain.empty()) return fail("it is empty");
  std::vector<std::string> labels;
  std::string label;
  // Running to domain.size() inclusive treats the end like a dot, so the last label is checked and
  // pushed too. A leading, trailing or doubled dot yields an empty label.
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      if (label.empty()) return fail("it has an empty label");
      labels.push_back(std::move(label));
      label.clear();
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(domain[i]);
    // isalnum may accept bytes above 0x7F under some locales, so the second test keeps labels
    // ASCII.
    if (!(std::isalnum(c) || c == '-') || c >= 0x80) {
      return fail("only letters, digits, \"-\" and \".\" may appear in it");
    }
    label.push_back(static_cast<char>(std::tolower(c)));
  }
  std::string id;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    // For example, "9lives.Example.com" becomes "com.example._9lives.desktop".
    if (std::isdigit(static_cast<unsigned char>(it->front()))) id += '_';
    id += *it;
    id += '.';
  }
  id += "desktop";
  // The limit is checked after "desktop" is appended, so it applies to the complete identifier.
  if (id.size() > 255) return fail("the application identifier would exceed 255 characters");
  return {id, {}};
}

std::string build_info_script(const AppConfig& config) {
  const nlohmann::json info = {
      {"apiOrigin", config.api_origin},
      {"wsUrl", config.ws_url},
      {"wcRelayOrigin", config.wc_relay_origin},
  };
  // Not writable, so a page script cannot point the client at another service.
  return "Object.defineProperty(window, '__CORVALIN_BUILD__', {value: Object.freeze(" +
         info.dump() + "), enumerable: true, writable: false, configurable: false});";
}

AppConfigResult compiled_app_config() {
  AppConfigResult result;
  AppConfig& c = result.config;
  c.product_name = build::product_name;
  c.version = build::version;
  c.app_scheme = "corvalin-app";
  c.app_host = "localhost";
  c.main_window = {"main", build::product_name, "index.html", 1280, 820, 760, 560};
  c.ws_url = build::ws_url;

  auto id = application_id_for_domain(build::service_domain);
  if (!id.error.empty()) return {{}, id.error};
  c.application_id = id.id;

  static constexpr std::array<std::string_view, 2> http{"http", "https"};
  static constexpr std::array<std::string_view, 2> ws{"ws", "wss"};
  // Each URL is parsed against its allowed schemes and its origin is written through out into its
  // config field. ws_url itself stays as given, while ws_origin holds only its origin.
  const struct {
    std::string_view url;
    std::span<const std::string_view> schemes;
    std::string* out;
  } origins[] = {
      {build::api_origin, http, &c.api_origin},
      {build::ws_url, ws, &c.ws_origin},
      {build::wc_relay_origin, ws, &c.wc_relay_origin},
  };
  for (const auto& o : origins) {
    auto parsed = origin_of(o.url, o.schemes);
    if (!parsed.error.empty()) return {{}, parsed.error};
    *o.out = parsed.origin;
  }
  return result;
}

}  // namespace corvalin::host
