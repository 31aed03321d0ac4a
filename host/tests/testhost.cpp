// The host as shipped plus a reporter, for tests and benchmarks only: it prints, one line each,
// "corvalin-test <json>" for what the page and the window do, so a test can watch them from
// outside. It is never installed and never built into build/host/corvalin.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <nlohmann/json.hpp>

#include "host_app.h"

// Handed to the host as options.assets. It is declared extern const so that its definition can
// come from another translation unit.
extern const corvalin::host::AssetTable CORVALIN_TESTHOST_TABLE;

namespace {

// CLOCK_MONOTONIC does not jump when the wall clock is set, so differences between stamps are true
// intervals. For example, 2 s and 500000000 ns give 2500.0 ms.
double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Every event leaves through here as one stamped line. The flush matters because stdout into a
// pipe is block-buffered, and a watching test would otherwise see lines late.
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

// The payload is the JSON text that page_reporter posted, parsed with exceptions turned off.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  report(nlohmann::json::parse(text, nullptr, false));
  g_free(text);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Only the finished stage of a load is reported, with the view's URI at that point.
  if (event != WEBKIT_LOAD_FINISHED) return;
  report({{"event", "load-finished"}, {"uri", webkit_web_view_get_uri(view)}});
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  report({{"event", "window-mapped"}});
  // FALSE lets other handlers of the event run as well.
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer) {
  report({{"event", "window-unmapped"}});
  return FALSE;
}

// A test drives the page through stdin, one JSON line {"id": n, "script": "..."} each; the script
// is the body of an async function, and its outcome comes back as {"event": "eval", "id": n, ...}.
void on_evaluated(GObject* view, GAsyncResult* result, gpointer id) {
  // The request id rides in the user-data pointer as an int. With no value, the error message is
  // reported, or "failed" if none was given. Undefined becomes JSON null; anything else is turned
  // into JSON text and parsed back, so it nests in the event as structured data.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  nlohmann::json event = {{"event", "eval"}, {"id", GPOINTER_TO_INT(id)}};
  if (!value) {
    event["error"] = error ? error->message : "failed";
    g_clear_error(&error);
  } else {
    gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    event["value"] = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
    g_free(json);
    g_object_unref(value);
  }
  report(event);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer view) {
  // A hang-up, an error or any read that is not normal, end of input included, removes the watch,
  // and no further scripts are read. Lines that are not an object with a script are skipped, and
  // reading goes on.
  if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    return G_SOURCE_REMOVE;
  }
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  g_free(line);
  if (!request.is_object() || !request.contains("script")) return G_SOURCE_CONTINUE;
  const std::string script = request["script"].get<std::string>();
  // The script runs as the body of an async function with no arguments; a missing id is sent as 0.
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, on_evaluated,
                                                 GINT_TO_POINTER(request.value("id", 0)));
  return G_SOURCE_CONTINUE;
}

void watch(GtkWindow* window, WebKitWebView* view) {
  // Descriptor 0 is stdin. The watch holds its own reference to the channel, so dropping ours
  // leaves the channel alive.
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, view);
  g_io_channel_unref(input);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Page console output then lands in the same stdout stream as the reports.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // The name must match window.webkit.messageHandlers.corvalinTest in page_reporter. The script is
  // injected into the top frame at document start, so it sees violations raised while the page's
  // own scripts load.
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
  // Reported first, so a test can time startup from the process start to later events.
  report({{"event", "exec"}});
  corvalin::host::gtk::HostOptions options;
  options.assets = &CORVALIN_TESTHOST_TABLE;
  options.on_main_window_built = watch;
  // A service of the test's own, on a port it chose.
  options.adjust_config = [](corvalin::host::AppConfig& config) {
    const char* api = std::getenv("CORVALIN_TESTHOST_API_ORIGIN");
    const char* ws = std::getenv("CORVALIN_TESTHOST_WS_URL");
    if (api && *api) config.api_origin = api;
    if (ws && *ws) {
      config.ws_url = ws;
      const std::string url = ws;
      const auto end = url.find('/', url.find("://") + 3);
      config.ws_origin = url.substr(0, end);
    }
  };
  return corvalin::host::gtk::run(argc, argv, options);
}
