#pragma once
// Everything the host is configured with. There is no configuration file: the values are fixed
// when the executable is built (see build_config.h.in).
#include <string>
#include <string_view>

namespace corvalin::host {

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view start_path;
  int width;
  int height;
  int min_width;
  int min_height;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string application_id;
  std::string_view app_scheme;
  std::string_view app_host;
  std::string api_origin;      // the service's HTTPS origin
  std::string ws_url;          // the service's WebSocket URL
  std::string ws_origin;       // derived from ws_url
  std::string wc_relay_origin; // the WalletConnect relay
  WindowConfig main_window;

  std::string start_url() const;  // corvalin-app://localhost/index.html
  std::string origin() const;     // corvalin-app://localhost
};

struct AppConfigResult {
  AppConfig config;
  std::string error;
};

// The compiled-in configuration, checked: a bad build setting is an error here, not a broken
// policy or a window that never registers.
AppConfigResult compiled_app_config();

struct ApplicationIdResult {
  std::string id;
  std::string error;
};

// The service domain's labels in reverse order followed by "desktop" ("corvalin.app" →
// "app.corvalin.desktop"), lower case; a label that starts with a digit gets a leading "_", since
// an element of an application identifier may not.
ApplicationIdResult application_id_for_domain(std::string_view domain);

// The script that defines window.__CORVALIN_BUILD__ before any page script runs.
std::string build_info_script(const AppConfig& config);

}  // namespace corvalin::host
