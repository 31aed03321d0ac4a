// The decisions of the desktop integration: the command table and its refusals, badge texts, the
// tray menu, links among launch arguments and the launch-at-login entry.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "desktop.h"

using namespace corvalin::host;
using nlohmann::json;

namespace {

// Parses a command that must be refused and returns its error text, so that cases compare whole
// messages. An accepted command is recorded as a failure naming it and its arguments, and the loop
// goes on.
std::string refusal(std::string_view name, const json& args) {
  ParsedCommand parsed = parse_command(name, args);
  EXPECT_FALSE(parsed.command.has_value()) << name << " " << args.dump();
  return parsed.error;
}

}  // namespace

// Each entry pairs a command name with the smallest arguments it accepts. Commands without
// arguments take an empty object, native_show_window also takes null, and a negative badge count
// is accepted at this stage.
TEST(Commands, EveryCommandOfTheTableIsAcceptedWithItsArguments) {
  const std::vector<std::pair<std::string, json>> valid{
      {"native_show_window", json()},
      {"take_pending_deep_link", json::object()},
      {"native_autostart_enabled", json::object()},
      {"set_native_autostart", {{"enabled", true}}},
      {"native_register_remote_notifications", json::object()},
      {"native_unregister_remote_notifications", json::object()},
      {"set_native_badge", {{"count", -1}}},
      {"notification_permission_state", json::object()},
      {"notification_request_permission", json::object()},
      {"notification_show", {{"title", "corvalin"}, {"body", "New encrypted message"},
                             {"extra", {{"routeId", "r1"}}}, {"actionTypeId", "message"}}},
      {"notification_register_action_types",
       {{"types", {{{"id", "message"}, {"actions", {{{"id", "open"}, {"title", "Open"}}}}}}}}},
  };
  for (const auto& [name, args] : valid) {
    ParsedCommand parsed = parse_command(name, args);
    EXPECT_TRUE(parsed.command.has_value()) << name << ": " << parsed.error;
  }
}

// Values reach the typed command unchanged. The smallest 64-bit count is kept, not clamped,
// because clamping happens only when badge_view builds the texts.
TEST(Commands, ArgumentsAreReadAsGiven) {
  auto badge = parse_command("set_native_badge", {{"count", std::numeric_limits<std::int64_t>::min()}});
  ASSERT_TRUE(badge.command);
  EXPECT_EQ(std::get<SetBadge>(*badge.command).count, std::numeric_limits<std::int64_t>::min());
  auto autostart = parse_command("set_native_autostart", {{"enabled", false}});
  ASSERT_TRUE(autostart.command);
  EXPECT_FALSE(std::get<SetAutostart>(*autostart.command).enabled);
  // parse_command_message reads a whole request text with a command name and an args object, and
  // the nested action types arrive as structs.
  auto types = parse_command_message(
      R"({"command":"notification_register_action_types","args":{"types":[{"id":"message","actions":[{"id":"open","title":"Open"}]}]}})");
  ASSERT_TRUE(types.command) << types.error;
  const auto& registered = std::get<RegisterActionTypes>(*types.command).types;
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].actions.at(0).id, "open");
  EXPECT_EQ(registered[0].actions.at(0).title, "Open");
}

// Refusals follow one pattern, "invalid args `key` for command `name`: reason". The key is left
// out when args is not an object, and an unknown name gives "command `name` not found". Types are
// strict: "3", 2.5 and 18446744073709551615 (above the signed maximum 9223372036854775807) are all
// refused, and null counts as a missing key. Names match case-sensitively.
TEST(Commands, BadArgumentsAreRefusedNamingTheArgumentAndTheCommand) {
  struct Case { std::string name; json args; std::string expected; };
  const std::vector<Case> cases{
      {"set_native_badge", json::object(),
       "invalid args `count` for command `set_native_badge`: missing required key `count`"},
      {"set_native_badge", {{"count", "3"}},
       "invalid args `count` for command `set_native_badge`: expected a signed 64-bit integer"},
      {"set_native_badge", {{"count", 2.5}},
       "invalid args `count` for command `set_native_badge`: expected a signed 64-bit integer"},
      {"set_native_badge", {{"count", 18446744073709551615ull}},
       "invalid args `count` for command `set_native_badge`: expected a signed 64-bit integer"},
      {"set_native_autostart", {{"enabled", 1}},
       "invalid args `enabled` for command `set_native_autostart`: expected a boolean"},
      {"set_native_autostart", {{"enabled", nullptr}},
       "invalid args `enabled` for command `set_native_autostart`: missing required key `enabled`"},
      {"notification_show", {{"body", "x"}},
       "invalid args `title` for command `notification_show`: missing required key `title`"},
      {"notification_show", {{"title", "t"}, {"extra", "routeId"}},
       "invalid args `extra` for command `notification_show`: expected an object"},
      {"notification_register_action_types", {{"types", {{{"actions", json::array()}}}}},
       "invalid args `types` for command `notification_register_action_types`: each action type needs a string `id` and an array `actions`"},
      {"set_native_badge", json::array({3}),
       "invalid args for command `set_native_badge`: expected an object"},
      {"open_file", json::object(), "command `open_file` not found"},
      {"Native_Show_Window", json::object(), "command `Native_Show_Window` not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.name, c.args), c.expected);
}

// Empty text, a cut-off object, an array, an object without command, a number as the command and
// null each yield an error containing "malformed host request".
TEST(Commands, MalformedMessagesAreRefused) {
  for (const char* message : {"", "{", "[]", "{\"args\":{}}", "{\"command\":7}", "null"}) {
    ParsedCommand parsed = parse_command_message(message);
    EXPECT_FALSE(parsed.command) << message;
    EXPECT_NE(parsed.error.find("malformed host request"), std::string::npos) << message;
  }
}

TEST(Commands, OnlyKnownEventsGoToThePage) {
  for (const char* name : {"native-new-chat", "native-lock-requested", "native-deep-link",
                           "native-apns-token", "native-apns-error", "notification-action"}) {
    EXPECT_TRUE(is_host_event(name)) << name;
  }
  // Matching is exact, so a name that starts with a known event and runs on into script text is
  // refused, as is the empty name.
  EXPECT_FALSE(is_host_event("native-deep-link\");alert(1);//"));
  EXPECT_FALSE(is_host_event(""));
}

// Zero and every negative count, down to the smallest 64-bit value, give a hidden launcher badge
// at 0, an empty tray title and the connected tooltip. Positive counts are shown in full decimal
// with no cap, so the largest one prints all 19 digits.
TEST(Badge, CountsGiveTheLauncherAndTrayTexts) {
  struct Case { std::int64_t count; std::int64_t launcher; bool visible; std::string title, tooltip; };
  const std::vector<Case> cases{
      {3, 3, true, "3", "corvalin · 3 unread"},
      {1, 1, true, "1", "corvalin · 1 unread"},
      {0, 0, false, "", "corvalin · connected"},
      {-1, 0, false, "", "corvalin · connected"},
      {std::numeric_limits<std::int64_t>::min(), 0, false, "", "corvalin · connected"},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), true,
       "9223372036854775807", "corvalin · 9223372036854775807 unread"},
  };
  for (const Case& c : cases) {
    BadgeView view = badge_view(c.count);
    EXPECT_EQ(view.launcher_count, c.launcher) << c.count;
    EXPECT_EQ(view.launcher_visible, c.visible) << c.count;
    EXPECT_EQ(view.tray_title, c.title) << c.count;
    EXPECT_EQ(view.tray_tooltip, c.tooltip) << c.count;
  }
}

TEST(Tray, MenuHasFourItemsInOrderAndIdsAreExact) {
  const auto menu = tray_menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, "Open corvalin");
  EXPECT_EQ(menu[1].text, "New chat");
  EXPECT_EQ(menu[2].text, "Lock");
  EXPECT_EQ(menu[3].text, "Quit");
  // Action ids match exactly, so a capitalised or space-padded id yields no action.
  EXPECT_EQ(tray_action("quit"), TrayAction::quit);
  EXPECT_EQ(tray_action("new-chat"), TrayAction::new_chat);
  EXPECT_FALSE(tray_action("Quit"));
  EXPECT_FALSE(tray_action("quit "));
}

TEST(Launches, LinksAmongArguments) {
  const std::vector<std::string_view> launch{"/usr/bin/corvalin", "--verbose", "CORVALIN://chat/Bob",
                                             "corvalin://new-chat"};
  EXPECT_EQ(first_deep_link(std::span(launch).subspan(1)), "CORVALIN://chat/Bob");
  const std::vector<std::string_view> none{"/usr/bin/corvalin", "corvalinx://chat/bob", "https://x"};
  // A scheme that merely begins with corvalin, and an https URL, are not links.
  EXPECT_FALSE(first_deep_link(none));

  const std::vector<std::string_view> plain{"/usr/bin/corvalin"};
  EXPECT_TRUE(second_launch(plain).show_window);
  EXPECT_FALSE(second_launch(plain).link);
  const std::vector<std::string_view> linked{"/usr/bin/corvalin", "corvalin://chat/bob"};
  EXPECT_EQ(second_launch(linked).link, "corvalin://chat/bob");
  // A login start never pops the window up, whatever else it carries.
  const std::vector<std::string_view> login{"/usr/bin/corvalin", "corvalin://chat/bob", "--hidden"};
  EXPECT_FALSE(second_launch(login).show_window);
  // The link is dropped too, even though it comes before --hidden.
  EXPECT_FALSE(second_launch(login).link);
  // Only the exact argument --hidden counts. A value suffix or another case leaves an ordinary
  // launch that shows the window.
  const std::vector<std::string_view> almost{"/usr/bin/corvalin", "--hidden=1", "--HIDDEN"};
  EXPECT_TRUE(second_launch(almost).show_window);
}

TEST(Autostart, EntryStartsTheExecutableHidden) {
  AutostartEntry entry = autostart_entry("/opt/corvalin/bin/corvalin", "corvalin", "app.corvalin.desktop");
  ASSERT_EQ(entry.error, "");
  // The Exec line holds the executable path in double quotes, followed by --hidden, on a line of
  // its own.
  EXPECT_NE(entry.text.find("\nExec=\"/opt/corvalin/bin/corvalin\" --hidden\n"), std::string::npos) << entry.text;
  // rfind from position 0 is a starts-with test: the entry must open with the group header and the
  // Type line.
  EXPECT_EQ(entry.text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);

  // Characters the Exec key gives a meaning to are escaped, not interpreted.
  AutostartEntry odd = autostart_entry("/home/a b/$HOME/`x`/100%/q\"/back\\slash", "corvalin", "id");
  ASSERT_EQ(odd.error, "");
  // Inside the quotes, $, the backtick and the double quote gain a backslash, and % becomes %%.
  // The single backslash ends as four, escaped once for the quoted argument and again for the
  // key's string value.
  EXPECT_NE(odd.text.find("Exec=\"/home/a b/\\$HOME/\\`x\\`/100%%/q\\\"/back\\\\\\\\slash\" --hidden\n"),
            std::string::npos) << odd.text;

  // A relative path is refused with an error instead of text. So is a path with a newline, which
  // would start an extra key line.
  EXPECT_NE(autostart_entry("relative/corvalin", "corvalin", "id").error, "");
  EXPECT_NE(autostart_entry("/bin/a\nExec=rm", "corvalin", "id").error, "");
}
