#include "host_app.h"

#include <glib-unix.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "apns_bridge.h"
#include "apns_events.h"
#include "app_config.h"
#include "app_scheme.h"
#include "bridge.h"
#include "desktop.h"
#include "desktop_services.h"
#include "launch.h"
#include "native_state.h"
#include "navigation.h"
#include "policy.h"
#include "window_icons.h"

namespace corvalin::host::gtk {

namespace {

constexpr const char* window_label_key = "corvalin-window-label";

struct Host {
  AppConfig config;
  const HostOptions* options = nullptr;
  GtkApplication* app = nullptr;
  NativeState state;
  AppScheme scheme;
  bool built = false;
  bool hidden_at_start = false;
  gint64 last_reload_us = 0;
  WebKitWebView* view = nullptr;
  CommandHandler commands;
  Tray tray;
  Notifications notifications;
};

// Set once during set-up, before the push bridge is installed; the bridge's callbacks come from
// outside any GTK context and reach the page through it.
Host* apns_app = nullptr;

GtkWindow* find_window(GtkApplication* app, std::string_view label) {
  for (GList* l = gtk_application_get_windows(app); l; l = l->next) {
    auto* tag = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), window_label_key));
    if (tag && label == tag) return GTK_WINDOW(l->data);
  }
  return nullptr;
}

// Un-minimise, show, focus. GTK reports no failures for these; a missing window is not an error.
void show_main_window(Host* host) {
  GtkWindow* window = find_window(host->app, host->config.main_window.label);
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}


gboolean on_close_request(GtkWidget* window, GdkEvent*, gpointer user_data) {
  auto* host = static_cast<Host*>(user_data);
  if (host->state.quitting.load()) return FALSE;
  // Keep the process, the web view and the client's connection alive in the background.
  gtk_widget_hide(window);
  return TRUE;
}

void quit(Host* host) {
  host->state.quitting.store(true);
  if (GtkWindow* window = find_window(host->app, host->config.main_window.label)) {
    gtk_window_close(window);
  }
  g_application_quit(G_APPLICATION(host->app));
}

void emit(Host* host, std::string_view event, const nlohmann::json& payload) {
  emit_host_event(host->view, event, payload);
}

void on_tray_action(Host* host, TrayAction action) {
  switch (action) {
    case TrayAction::show:
      show_main_window(host);
      break;
    case TrayAction::new_chat:
      show_main_window(host);
      emit(host, "native-new-chat", nullptr);
      break;
    case TrayAction::lock:
      show_main_window(host);
      emit(host, "native-lock-requested", nullptr);
      break;
    case TrayAction::quit:
      quit(host);
      break;
  }
}

// A link opened while the host runs: kept for a client that is not listening yet (or reloads),
// and delivered at once to one that is.
void deliver_running_link(Host* host, const std::string& link) {
  host->state.keep_deep_link(link);
  show_main_window(host);
  emit(host, "native-deep-link", link);
}

void set_badge(Host* host, std::int64_t count, CommandReply reply) {
  if (!find_window(host->app, host->config.main_window.label)) return reply.refuse("main window not found");
  const BadgeView badge = badge_view(count);
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(host->app));
  if (std::string error = update_launcher_badge(bus, host->config.application_id, badge); !error.empty()) {
    return reply.refuse(error);
  }
  host->tray.set_title(badge.tray_title);
  host->tray.set_tooltip(badge.tray_tooltip);
  reply.answer(nullptr);
}

// The push bridge's register and unregister calls belong on the main thread, after the answer.
void schedule_on_main_thread(void (*call)()) {
  g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer f) {
    reinterpret_cast<void (*)()>(f)();
    return G_SOURCE_REMOVE;
  }, reinterpret_cast<gpointer>(call), nullptr);
}

void run_command(Host* host, Command command, CommandReply reply) {
  const std::string product(host->config.product_name);
  const std::string& id = host->config.application_id;
  std::visit([&](auto&& c) {
    using C = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<C, ShowWindow>) {
      show_main_window(host);
      reply.answer(nullptr);
    } else if constexpr (std::is_same_v<C, TakePendingDeepLink>) {
      auto link = host->state.take_pending_deep_link();
      reply.answer(link ? nlohmann::json(*link) : nlohmann::json());
    } else if constexpr (std::is_same_v<C, AutostartEnabled>) {
      AutostartState state = autostart_enabled(id);
      if (!state.error.empty()) return reply.refuse(state.error);
      reply.answer(state.enabled);
    } else if constexpr (std::is_same_v<C, SetAutostart>) {
      AutostartState state = set_autostart(c.enabled, product, id);
      if (!state.error.empty()) return reply.refuse(state.error);
      reply.answer(nullptr);
    } else if constexpr (std::is_same_v<C, RegisterRemoteNotifications>) {
      schedule_on_main_thread(corvalin_register_for_remote_notifications);
      reply.answer(nullptr);
    } else if constexpr (std::is_same_v<C, UnregisterRemoteNotifications>) {
      schedule_on_main_thread(corvalin_unregister_for_remote_notifications);
      reply.answer(nullptr);
    } else if constexpr (std::is_same_v<C, SetBadge>) {
      set_badge(host, c.count, std::move(reply));
    } else if constexpr (std::is_same_v<C, NotificationPermission>) {
      reply.answer(host->notifications.available());
    } else if constexpr (std::is_same_v<C, RequestNotificationPermission>) {
      // Nothing to ask on this desktop: notifications work whenever a server is on the bus.
      reply.answer(host->notifications.available() ? "granted" : "denied");
    } else if constexpr (std::is_same_v<C, ShowNotification>) {
      auto shared = std::make_shared<CommandReply>(std::move(reply));
      host->notifications.show(c, [shared](std::uint32_t, std::string error) {
        if (!error.empty()) shared->refuse(error);
        else shared->answer(nullptr);
      });
    } else if constexpr (std::is_same_v<C, RegisterActionTypes>) {
      host->notifications.register_action_types(c.types);
      reply.answer(nullptr);
    }
  }, std::move(command));
}

bool emit_for_push_bridge(void* context, std::string_view event, std::string_view payload) {
  auto* host = static_cast<Host*>(context);
  return emit_host_event(host->view, event, std::string(payload));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto* host = static_cast<Host*>(user_data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Frames are confined to the app scheme by the policy, so every navigation that gets here with
  // another target is the window's own or a link the user followed.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (main_frame_navigation(uri ? uri : "", host->config.origin())) {
    case NavigationVerdict::stay:
      if (!new_window) return FALSE;
      break;  // the client has exactly one window
    case NavigationVerdict::open_externally:
      if (webkit_navigation_action_is_user_gesture(action)) {
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
      }
      break;
    case NavigationVerdict::refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A crashed web process leaves a blank window; reload the client, unless it crashed again right
// after the last reload, which would only loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
  auto* host = static_cast<Host*>(user_data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
  const gint64 now = g_get_monotonic_time();
  if (host->last_reload_us != 0 && now - host->last_reload_us < 10 * G_USEC_PER_SEC) {
    g_printerr("corvalin: the web process %s again right after a reload; not reloading\n", why);
    return;
  }
  g_printerr("corvalin: the web process %s; reloading the client\n", why);
  host->last_reload_us = now;
  webkit_web_view_reload(view);
}

WebKitWebView* build_web_view(Host* host) {
  const std::string& id = host->config.application_id;
  // The client's IndexedDB and local storage persist per user, apart from any browser profile.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_app_scheme(context, host->config, &host->scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  host->commands = [host](Command command, CommandReply reply) {
    run_command(host, std::move(command), std::move(reply));
  };
  install_host_bridge(content, host->config.origin(), &host->commands);
  // User scripts run in the page before its own scripts and are not subject to its policy.
  const std::string build_info = build_info_script(host->config);
  const std::string allowed = host->config.origin() + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      build_info.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), host);
  return view;
}

GtkWindow* build_main_window(Host* host, WebKitWebView* view) {
  const WindowConfig& spec = host->config.main_window;
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(host->app));
  g_object_set_data(G_OBJECT(window), window_label_key, const_cast<char*>(spec.label.data()));
  gtk_window_set_title(window, std::string(spec.title).c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close_request), host);
  return window;
}

std::vector<std::string_view> arguments_of(GApplicationCommandLine* command_line, gchar*** keep) {
  int argc = 0;
  *keep = g_application_command_line_get_arguments(command_line, &argc);
  return {*keep, *keep + argc};
}

// One-time set-up once the main window exists; answers an error text that ends the process.
std::string set_up(Host* host, const std::vector<std::string_view>& arguments) {
  apns_app = host;
  apns::set_event_sink({emit_for_push_bridge, apns_app});
  corvalin_install_apns_bridge(apns_token_received, apns_registration_failed);
  // Launch at login needs nothing at start: the entry is written when the user turns it on.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(host->app));
  GList* icons = gtk_window_get_default_icon_list();
  std::string tray_error = host->tray.build(bus, icons, [host](TrayAction action) { on_tray_action(host, action); });
  g_list_free(icons);
  if (!tray_error.empty()) return tray_error;
  host->notifications.start(bus, host->config.application_id, [host](const nlohmann::json& report) {
    emit(host, "notification-action", report);
  });
  if (wants_hidden_start(arguments) && find_window(host->app, host->config.main_window.label)) {
    host->hidden_at_start = true;
  }
  if (arguments.size() > 1) {
    if (auto link = first_deep_link(std::span(arguments).subspan(1))) host->state.keep_deep_link(*link);
  }
  return {};
}

// The default icon of every window (and, later, of the tray), decoded from the embedded PNGs.
std::string install_window_icon() {
  GList* icons = nullptr;
  for (std::size_t i = 0; i < window_icon_count; ++i) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (loader && gdk_pixbuf_loader_write(loader, window_icons[i].png, window_icons[i].png_length, &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    }
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_clear_error(&error);
    if (loader) g_object_unref(loader);
  }
  if (!icons) return "app icon missing";
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  return {};
}

// Creates the main window and its web view, runs the set-up, then loads the client. The window is
// mapped only after the set-up, unless it asked for a hidden start, so that a "--hidden" start never
// flashes on screen; the client boots either way.
std::string build_application(Host* host, const std::vector<std::string_view>& arguments) {
  if (!host->options->assets) return "no asset table";
  host->scheme = AppScheme{host->options->assets, std::string(host->config.app_host),
                           policy_text(policy_directives({host->config.api_origin,
                                                          host->config.ws_origin,
                                                          host->config.wc_relay_origin}),
                                       {host->options->assets->script_hashes,
                                        host->options->assets->script_hash_count})};
  if (!host->options->assets->find("/index.html")) return "the asset table has no /index.html";
  if (std::string error = install_window_icon(); !error.empty()) return error;

  WebKitWebView* view = build_web_view(host);
  GtkWindow* window = build_main_window(host, view);
  host->view = view;
  if (std::string error = set_up(host, arguments); !error.empty()) return error;
  host->built = true;
  if (host->options->on_main_window_built) host->options->on_main_window_built(window, view);
  if (!host->hidden_at_start) gtk_window_present(window);
  webkit_web_view_load_uri(view, host->config.start_url().c_str());
  return {};
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer user_data) {
  auto* host = static_cast<Host*>(user_data);
  gchar** argv = nullptr;
  const auto arguments = arguments_of(command_line, &argv);
  int status = 0;
  if (!host->built) {
    // The first launch: this process is the primary instance.
    const std::string error = build_application(host, arguments);
    if (!error.empty()) {
      g_printerr("error while building corvalin: %s\n", error.c_str());
      status = 1;
    }
  } else {
    // A later launch, handed over by its own process, which ends once this returns.
    const SecondLaunch later = second_launch(arguments);
    if (later.link) deliver_running_link(host, *later.link);
    else if (later.show_window) show_main_window(host);
  }
  g_strfreev(argv);
  return status;
}

// Launched by the desktop through D-Bus activation, or re-activated: show the window.
void on_activate(GApplication*, gpointer user_data) {
  auto* host = static_cast<Host*>(user_data);
  if (!host->built) {
    const std::string error = build_application(host, {});
    if (!error.empty()) g_printerr("error while building corvalin: %s\n", error.c_str());
    return;
  }
  show_main_window(host);
}

void on_startup(GApplication* app, gpointer user_data) {
  auto* host = static_cast<Host*>(user_data);
  GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
  g_signal_connect_swapped(quit_action, "activate", G_CALLBACK(+[](Host* h) { quit(h); }), host);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit_action));
  g_object_unref(quit_action);
  const char* quit_accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(app), "app.quit", quit_accels);
}

gboolean on_termination_signal(gpointer user_data) {
  quit(static_cast<Host*>(user_data));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv, const HostOptions& options) {
  Host host;
  host.options = &options;
  AppConfigResult configured = compiled_app_config();
  if (!configured.error.empty()) {
    g_printerr("error while building corvalin: %s\n", configured.error.c_str());
    return 1;
  }
  host.config = std::move(configured.config);
  if (options.adjust_config) options.adjust_config(host.config);
  if (!g_application_id_is_valid(host.config.application_id.c_str())) {
    g_printerr("error while building corvalin: invalid application id %s\n",
               host.config.application_id.c_str());
    return 1;
  }
  g_set_application_name(std::string(host.config.product_name).c_str());
  // Without a display GTK would end the process with its own message; say it ours.
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("error while building corvalin: cannot open the display\n");
    return 1;
  }

  // Single instance comes first: a second process hands its arguments over and ends before it
  // builds anything.
  host.app = gtk_application_new(host.config.application_id.c_str(),
                                 G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(host.app, "startup", G_CALLBACK(on_startup), &host);
  g_signal_connect(host.app, "command-line", G_CALLBACK(on_command_line), &host);
  g_signal_connect(host.app, "activate", G_CALLBACK(on_activate), &host);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(host.app), nullptr, &error)) {
    g_printerr("error while building corvalin: %s\n", error ? error->message : "cannot register");
    g_clear_error(&error);
    g_object_unref(host.app);
    return 1;
  }
  if (!g_application_get_is_remote(G_APPLICATION(host.app))) {
    g_unix_signal_add(SIGTERM, on_termination_signal, &host);
    g_unix_signal_add(SIGINT, on_termination_signal, &host);
  }
  const int status = g_application_run(G_APPLICATION(host.app), argc, argv);
  // The sink points at this frame's host; nothing may emit through it once the loop has ended.
  apns::set_event_sink({});
  apns_app = nullptr;
  g_object_unref(host.app);
  return status;
}

}  // namespace corvalin::host::gtk
