#pragma once
// What the desktop integration decides, apart from GTK and D-Bus: the host's command table and
// its argument checks, the texts of the unread badge, the tray's menu, which launch arguments
// are links, and the launch-at-login entry. The platform layer only carries these out.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvalin::host {

// --- commands ----------------------------------------------------------------------------------

struct ShowWindow {};
struct TakePendingDeepLink {};
struct AutostartEnabled {};
struct SetAutostart { bool enabled; };
struct RegisterRemoteNotifications {};
struct UnregisterRemoteNotifications {};
struct SetBadge { std::int64_t count; };
// The notification facility, reached through the same bridge.
struct NotificationPermission {};
struct RequestNotificationPermission {};
struct ShowNotification {
  std::string title;
  std::string body;
  std::string sound;
  std::string group;
  std::string action_type_id;
  nlohmann::json extra;  // an object, or null
};
struct NotificationAction { std::string id; std::string title; };
struct NotificationActionType { std::string id; std::vector<NotificationAction> actions; };
struct RegisterActionTypes { std::vector<NotificationActionType> types; };

using Command = std::variant<ShowWindow, TakePendingDeepLink, AutostartEnabled, SetAutostart,
                             RegisterRemoteNotifications, UnregisterRemoteNotifications, SetBadge,
                             NotificationPermission, RequestNotificationPermission,
                             ShowNotification, RegisterActionTypes>;

struct ParsedCommand {
  std::optional<Command> command;
  std::string error;  // set when command is empty: the rejection text for the page
};

// Reads one request from the page: `command` by name, `args` an object (null counts as {}).
// A name outside the table, a missing argument or one of the wrong type is refused with a text
// that names the argument and the command.
ParsedCommand parse_command(std::string_view name, const nlohmann::json& args);
// The same, from the bridge's message text {"command": ..., "args": ...}.
ParsedCommand parse_command_message(std::string_view message);

// Names of the events the host emits; anything else is refused before it reaches the page.
bool is_host_event(std::string_view name);

// --- unread badge and tray ---------------------------------------------------------------------

struct BadgeView {
  std::int64_t launcher_count;  // what the launcher shows while visible
  bool launcher_visible;
  std::string tray_title;       // beside the tray icon; empty clears it
  std::string tray_tooltip;
};
BadgeView badge_view(std::int64_t count);
inline constexpr std::string_view tray_tooltip_at_start = "corvalin · connected";

enum class TrayAction { show, new_chat, lock, quit };
struct TrayMenuItem { std::string_view id; std::string_view text; TrayAction action; };
// The menu, in order.
std::span<const TrayMenuItem> tray_menu();
// By item id, compared exactly; nothing for an unknown id.
std::optional<TrayAction> tray_action(std::string_view item_id);

// --- links and launches ------------------------------------------------------------------------

inline constexpr std::string_view deep_link_scheme = "corvalin";
// The first argument that is a link of our scheme (letter case of the scheme ignored); the host
// does not judge links any further, the client does.
std::optional<std::string> first_deep_link(std::span<const std::string_view> arguments);

struct SecondLaunch {
  bool show_window;
  std::optional<std::string> link;  // delivered as a running link
};
// A later launch handed over to the running process: a login start ("--hidden") changes nothing;
// any other shows the window and brings its link along.
SecondLaunch second_launch(std::span<const std::string_view> arguments);

// --- launch at login ---------------------------------------------------------------------------

struct AutostartEntry {
  std::string text;
  std::string error;
};
// The XDG autostart entry that starts `executable` with "--hidden" at login.
AutostartEntry autostart_entry(std::string_view executable, std::string_view product_name,
                               std::string_view application_id);

}  // namespace corvalin::host
