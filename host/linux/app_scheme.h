#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "app_config.h"
#include "asset_table.h"

namespace corvalin::host::gtk {

// What the scheme handler needs for the life of the web context.
struct AppScheme {
  const AssetTable* assets;
  std::string host;    // only this host name is served
  std::string policy;  // the Content-Security-Policy header value of documents
};

// Registers the app scheme on `context`: answered from the asset table, secure (so Web Crypto and
// IndexedDB work) and CORS-enabled (without which WebKitGTK 2.46+ skips the handler for top-level
// navigation). `scheme` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AppConfig& config, AppScheme* scheme);

}  // namespace corvalin::host::gtk
