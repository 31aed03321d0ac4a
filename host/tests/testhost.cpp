// The host as shipped plus a reporter, for tests and benchmarks only: it prints, one line each,
// "corvalin-test <json>" for what the page and the window do, so a test can watch them from
// outside. It is never installed and never built into build/host/corvalin.
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host_app.h"

extern const corvalin::host::AssetTable CORVALIN_TESTHOST_TABLE;

namespace {

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void report(nlohmann::json event) {
  event["monotonicMs"] = monotonic_ms();
  std::printf("corvalin-test %s\n", event.dump().c_str());
  std::fflush(stdout);
}

// Runs in the page before its scripts, like the host's own scripts, so it sees every violation.
constexpr const char* page_reporter = R"js(
(() => {
  const post = (event) => window.webkit.messageHandlers.corvalinTest.postMessage(JSON.stringify(event));
  document.addEventListener('securitypolicyviolation', (e) => post({
    event: 'csp-violation', directive: e.effectiveDirective, blocked: e.blockedURI,
  }));
  // Seen as parsed: the client may take its splash away once it has booted.
  let splash = false;
  document.addEventListener('DOMContentLoaded', () => { splash = document.getElementById('splash') !== null; });
  window.addEventListener('load', () => setTimeout(() => post({
    event: 'page', href: location.href, title: document.title,
    splash,
    build: window.__CORVALIN_BUILD__ ?? null,
    buildFrozen: Object.isFrozen(window.__CORVALIN_BUILD__),
    probe: window.__probe ?? null,
    secureContext: window.isSecureContext,
    webCrypto: typeof crypto.subtle?.digest === 'function',
  }), 300));
})();
)js";

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  report(nlohmann::json::parse(text, nullptr, false));
  g_free(text);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  report({{"event", "load-finished"}, {"uri", webkit_web_view_get_uri(view)}});
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  report({{"event", "window-mapped"}});
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer) {
  report({{"event", "window-unmapped"}});
  return FALSE;
}

void watch(GtkWindow* window, WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(content, "corvalinTest");
  g_signal_connect(content, "script-message-received::corvalinTest", G_CALLBACK(on_script_message),
                   nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(page_reporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap), nullptr);
  report({{"event", "window-built"}, {"title", gtk_window_get_title(window)}});
}

}  // namespace

int main(int argc, char** argv) {
  report({{"event", "exec"}});
  corvalin::host::gtk::HostOptions options;
  options.assets = &CORVALIN_TESTHOST_TABLE;
  options.on_main_window_built = watch;
  return corvalin::host::gtk::run(argc, argv, options);
}
