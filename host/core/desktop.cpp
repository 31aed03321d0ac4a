/*
 * Turns page requests into typed commands and computes the host's badge, tray, link, second-launch
 * and autostart decisions without any toolkit calls. parse_command_message checks the JSON
 * envelope and passes the name and args to parse_command, which picks the command by name and
 * reads its fields through an Arguments reader. The reader keeps only the first refusal, so a
 * command may be built from fallback values and is then dropped because an error was recorded. The
 * tray menu and the host event names are fixed tables searched linearly.
 */
#include "desktop.h"

#include <array>
#include <limits>

namespace corvalin::host {

using nlohmann::json;

namespace {

struct ArgumentError {
  std::string text;
};

// For example, ("set_native_badge", "count", "expected a signed 64-bit integer") gives "invalid
// args `count` for command `set_native_badge`: expected a signed 64-bit integer".
std::string refusal(std::string_view command, std::string_view argument, std::string_view why) {
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

// Reads arguments of one command and remembers the first refusal.
class Arguments {
 public:
  Arguments(std::string_view command, const json& args) : command_(command), args_(args) {}

  // Each reader returns a neutral value (false, 0, empty or null) on refusal so reading can
  // continue; only error tells success from failure.
  bool boolean(std::string_view name) {
    const json* value = required(name);
    if (!value) return false;
    if (!value->is_boolean()) return wrong(name, "expected a boolean"), false;
    return value->get<bool>();
  }

  std::int64_t integer(std::string_view name) {
    const json* value = required(name);
    if (!value) return 0;
    // Unsigned numbers count as integers too; only those that fit are taken.
    if (value->is_number_unsigned()) {
      if (value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return std::int64_t(value->get<std::uint64_t>());
      }
    } else if (value->is_number_integer()) {
      return value->get<std::int64_t>();
    }
    return wrong(name, "expected a signed 64-bit integer"), 0;
  }

  // With optional set, an absent or null key gives an empty string without refusal, but a present
  // non-string value is still refused.
  std::string text(std::string_view name, bool optional = false) {
    const json* value = optional ? present(name) : required(name);
    if (!value) return {};
    if (!value->is_string()) return wrong(name, "expected a string"), std::string();
    return value->get<std::string>();
  }

  // Always optional: when the key is not given the result is json null, which is what
  // ShowNotification.extra keeps.
  json object(std::string_view name) {
    const json* value = present(name);
    if (!value) return nullptr;
    if (!value->is_object()) return wrong(name, "expected an object"), json();
    return *value;
  }

  // Returns nullptr both when the key is missing and when it is not an array, with a refusal
  // recorded in either case.
  const json* array(std::string_view name) {
    const json* value = required(name);
    if (value && !value->is_array()) return wrong(name, "expected an array"), nullptr;
    return value;
  }

  void wrong(std::string_view name, std::string_view why) {
    // Later refusals are ignored, so the page sees the first problem in reading order.
    if (error.empty()) error = refusal(command_, name, why);
  }

  std::string error;

 private:
  // Absent and null both count as not given.
  const json* present(std::string_view name) const {
    auto it = args_.find(name);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  const json* required(std::string_view name) {
    const json* value = present(name);
    // This yields, for example, "invalid args `title` for command `notification_show`: missing
    // required key `title`".
    if (!value) wrong(name, "missing required key `" + std::string(name) + "`");
    return value;
  }

  std::string_view command_;
  const json& args_;
};

std::optional<RegisterActionTypes> action_types(Arguments& a) {
  const json* list = a.array("types");
  if (!list) return std::nullopt;
  RegisterActionTypes result;
  for (const json& type : *list) {
    // actions may be absent and then counts as empty, but if present it must be an array. One bad
    // entry rejects the whole list.
    if (!type.is_object() || !type.contains("id") || !type["id"].is_string() ||
        (type.contains("actions") && !type["actions"].is_array())) {
      a.wrong("types", "each action type needs a string `id` and an array `actions`");
      return std::nullopt;
    }
    NotificationActionType parsed{type["id"].get<std::string>(), {}};
    for (const json& action : type.value("actions", json::array())) {
      if (!action.is_object() || !action.contains("id") || !action["id"].is_string() ||
          (action.contains("title") && !action["title"].is_string())) {
        a.wrong("types", "each action needs a string `id` and a string `title`");
        return std::nullopt;
      }
      // A missing title defaults to the empty string.
      parsed.actions.push_back({action["id"].get<std::string>(), action.value("title", "")});
    }
    result.types.push_back(std::move(parsed));
  }
  return result;
}

// Only the text side is lowered, and only ASCII letters, so prefix must already be lower case, as
// deep_link_scheme is.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

constexpr std::array<TrayMenuItem, 4> menu{{
    {"show", "Open corvalin", TrayAction::show},
    {"new-chat", "New chat", TrayAction::new_chat},
    {"lock", "Lock", TrayAction::lock},
    {"quit", "Quit", TrayAction::quit},
}};

constexpr std::array<std::string_view, 6> host_events{
    "native-new-chat", "native-lock-requested", "native-deep-link",
    "native-apns-token", "native-apns-error", "notification-action"};

}  // namespace

ParsedCommand parse_command(std::string_view name, const json& raw_args) {
  // Lets null args count as an empty object, so commands without fields accept a missing args.
  static const json no_args = json::object();
  const json& args = raw_args.is_null() ? no_args : raw_args;
  if (!args.is_object()) {
    return {std::nullopt, "invalid args for command `" + std::string(name) + "`: expected an object"};
  }
  Arguments a(name, args);
  std::optional<Command> command;
  if (name == "native_show_window") command = ShowWindow{};
  else if (name == "take_pending_deep_link") command = TakePendingDeepLink{};
  else if (name == "native_autostart_enabled") command = AutostartEnabled{};
  else if (name == "set_native_autostart") command = SetAutostart{a.boolean("enabled")};
  else if (name == "native_register_remote_notifications") command = RegisterRemoteNotifications{};
  else if (name == "native_unregister_remote_notifications") command = UnregisterRemoteNotifications{};
  else if (name == "set_native_badge") command = SetBadge{a.integer("count")};
  else if (name == "notification_permission_state") command = NotificationPermission{};
  else if (name == "notification_request_permission") command = RequestNotificationPermission{};
  else if (name == "notification_show") {
    ShowNotification show;
    show.title = a.text("title");
    show.body = a.text("body", true);
    show.sound = a.text("sound", true);
    show.group = a.text("group", true);
    show.action_type_id = a.text("actionTypeId", true);
    show.extra = a.object("extra");
    command = std::move(show);
  } else if (name == "notification_register_action_types") {
    // When action_types returns nullopt it has already recorded a refusal, so the check below
    // returns it.
    if (auto types = action_types(a)) command = std::move(*types);
  } else {
    // An unknown name returns at once, before any argument is read.
    return {std::nullopt, "command `" + std::string(name) + "` not found"};
  }
  // Checked after every read so that a command built from fallback values is never returned.
  if (!a.error.empty()) return {std::nullopt, a.error};
  return {std::move(command), {}};
}

ParsedCommand parse_command_message(std::string_view message) {
  // With exceptions turned off, malformed JSON gives a discarded value instead of throwing.
  json request = json::parse(message, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
      !request["command"].is_string()) {
    return {std::nullopt, "malformed host request: expected {\"command\": <name>, \"args\": {...}}"};
  }
  // A missing args becomes null, which parse_command treats as {}.
  return parse_command(request["command"].get<std::string>(), request.value("args", json()));
}

bool is_host_event(std::string_view name) {
  for (std::string_view known : host_events) {
    if (name == known) return true;
  }
  return false;
}

BadgeView badge_view(std::int64_t count) {
  // Counts below 1, negatives included, hide the launcher count and restore the starting tooltip.
  // A count of 3 gives a visible 3, tray title "3" and tooltip "corvalin · 3 unread".
  if (count < 1) return {0, false, {}, std::string(tray_tooltip_at_start)};
  const std::string decimal = std::to_string(count);
  return {count, true, decimal, "corvalin · " + decimal + " unread"};
}

std::span<const TrayMenuItem> tray_menu() { return menu; }

std::optional<TrayAction> tray_action(std::string_view item_id) {
  for (const TrayMenuItem& item : menu) {
    if (item.id == item_id) return item.action;
  }
  return std::nullopt;
}

std::optional<std::string> first_deep_link(std::span<const std::string_view> arguments) {
  const std::string prefix = std::string(deep_link_scheme) + ":";
  for (std::string_view argument : arguments) {
    if (starts_with_ignoring_case(argument, prefix)) return std::string(argument);
  }
  return std::nullopt;
}

SecondLaunch second_launch(std::span<const std::string_view> arguments) {
  for (std::string_view argument : arguments) {
    // A "--hidden" anywhere in the arguments, even first, makes the launch change nothing.
    if (argument == "--hidden") return {false, std::nullopt};
  }
  // The launching process's own path comes first; a link can only follow it.
  return {true, arguments.empty() ? std::nullopt : first_deep_link(arguments.subspan(1))};
}

AutostartEntry autostart_entry(std::string_view executable, std::string_view product_name,
                               std::string_view application_id) {
  // The entry runs outside any working directory, so a relative path is refused.
  if (executable.empty() || executable.front() != '/') {
    return {{}, "the executable path is not absolute"};
  }
  // Quoted as an Exec argument, then escaped again as a string value of the key file.
  std::string exec = "\"";
  for (char c : executable) {
    // A newline would end the Exec line, so control characters are refused rather than written.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return {{}, "the executable path contains a control character"};
    }
    if (c == '"' || c == '`' || c == '$') exec += '\\';
    // Three backslashes plus the character itself turn one backslash into four. '%' is doubled, so
    // "/opt/a%b" gives Exec="/opt/a%%b" --hidden.
    if (c == '\\') exec += "\\\\\\";
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += "\" --hidden";
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + std::string(product_name) + "\n";
  text += "Exec=" + exec + "\n";
  // The application identifier doubles as the icon name.
  text += "Icon=" + std::string(application_id) + "\n";
  text += "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  return {text, {}};
}

}  // namespace corvalin::host
