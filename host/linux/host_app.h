#pragma once
// The desktop program on GTK 3 + WebKitGTK 4.1: a single-instance GtkApplication with one main
// window whose web view shows the client from the asset table.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "app_config.h"
#include "asset_table.h"

namespace corvalin::host::gtk {

struct HostOptions {
  const AssetTable* assets = nullptr;
  // Runs once the main window and its web view exist, before the start page is loaded. Only a
  // test build of the host uses it, to watch the page; the shipped program leaves it empty.
  std::function<void(GtkWindow*, WebKitWebView*)> on_main_window_built;
  // Test builds only: lets a test point the host at a service of its own. The shipped program
  // keeps the compiled-in configuration.
  std::function<void(AppConfig&)> adjust_config;
};

// The process entry: builds and runs the application; returns the exit status.
int run(int argc, char** argv, const HostOptions& options);

}  // namespace corvalin::host::gtk
