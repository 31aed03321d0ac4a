#pragma once
// The freedesktop facilities of the host, on the session bus: the tray as a StatusNotifierItem
// with a com.canonical.dbusmenu menu, the launcher badge (com.canonical.Unity.LauncherEntry),
// notifications (org.freedesktop.Notifications) and the XDG autostart entry. What they do is
// decided in core/desktop.h; this only speaks the protocols.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop.h"

namespace corvalin::host::gtk {

class Tray {
 public:
  // Exports the item and its menu on `bus`; on_action runs on the main thread for a primary
  // activation (TrayAction::show) or a chosen menu item. Answers an error text, or "".
  std::string build(GDBusConnection* bus, GList* icons, std::function<void(TrayAction)> on_action);
  void set_title(const std::string& title);
  void set_tooltip(const std::string& tooltip);
  ~Tray();

  // Exposed to the D-Bus vtables.
  GVariant* property(const gchar* interface, const gchar* name);
  void call(const gchar* interface, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation);

 private:
  void emit(const char* interface, const char* signal, GVariant* parameters);
  void register_with_watcher();

  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint name_id_ = 0;
  guint watcher_id_ = 0;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  GVariant* pixmaps_ = nullptr;
  std::string title_;
  std::string tooltip_{tray_tooltip_at_start};
  std::function<void(TrayAction)> on_action_;
};

// Sets the launcher's count for `application_id`; answers an error text, or "".
std::string update_launcher_badge(GDBusConnection* bus, const std::string& application_id,
                                  const BadgeView& badge);

class Notifications {
 public:
  using ActionReport = std::function<void(const nlohmann::json& report)>;
  void start(GDBusConnection* bus, std::string application_id, ActionReport on_action);
  ~Notifications();
  // Whether a notification server is on the bus (or can be started by it).
  bool available();
  void register_action_types(const std::vector<NotificationActionType>& types);
  // Answers with the server's id of the notification, or an error text.
  void show(const ShowNotification& notification,
            std::function<void(std::uint32_t id, std::string error)> done);

 private:
  struct Shown {
    ShowNotification notification;
    std::vector<NotificationAction> actions;
  };
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer);
  GDBusConnection* bus_ = nullptr;
  std::string application_id_;
  ActionReport on_action_;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  std::map<std::string, std::vector<NotificationAction>> action_types_;
  std::map<std::uint32_t, Shown> shown_;
};

// Launch at login: the XDG autostart entry of this executable with "--hidden".
struct AutostartState {
  bool enabled = false;
  std::string error;
};
AutostartState autostart_enabled(const std::string& application_id);
AutostartState set_autostart(bool enabled, const std::string& product_name,
                             const std::string& application_id);

}  // namespace corvalin::host::gtk
