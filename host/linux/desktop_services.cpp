/*
 * Speaks four session-bus and XDG protocols for the Linux host. Tray exports a StatusNotifierItem
 * and its dbusmenu from one introspection document, routes every property read and method call
 * through two static trampolines into Tray::property and Tray::call, and registers the item with
 * each StatusNotifierWatcher that appears. Notifications sends Notify calls, remembers each shown
 * notification and its actions by the server's id, turns matching ActionInvoked signals into a
 * JSON report, and forgets entries on NotificationClosed. update_launcher_badge emits one
 * LauncherEntry signal, and the autostart functions read, write or remove a desktop entry under
 * the user's config directory. Tray::build and Notifications::start have to run before their other
 * members can reach the bus; without a bus those members only store state or report an error.
 */
#include "desktop_services.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace corvalin::host::gtk {

namespace {

// Both objects live at fixed paths; the item's Menu property and the signals sent by Tray::emit
// depend on these values.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

// The interface order here matters: Tray::build exports interfaces[0] as the item and
// interfaces[1] as the menu.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// Parsed on first use and then kept for the life of the process; a parse error is not reported, so
// the XML above must stay valid.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
  return info;
}

// Menu items are numbered 1.. in menu order on the bus; 0 is the root.
std::optional<TrayAction> menu_action(gint32 dbus_id) {
  // Maps a bus id to an action, for example id 1 to items[0]; id 0, which is the root, and ids
  // past the end give nullopt, which the Event handler treats as unknown.
  const auto items = tray_menu();
  if (dbus_id < 1 || std::size_t(dbus_id) > items.size()) return std::nullopt;
  return tray_action(items[dbus_id - 1].id);
}

// Returns a floating a{sv}; the root asks panels to show its children as a submenu, and each item
// gets its label and is always enabled and visible. The caller must keep dbus_id within 0..size,
// because nothing here checks the range.
GVariant* menu_item_properties(gint32 dbus_id) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (dbus_id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    // std::string makes a NUL-terminated copy, since item.text may be a view that does not end in
    // NUL.
    const TrayMenuItem& item = tray_menu()[dbus_id - 1];
    g_variant_builder_add(&props, "{sv}", "label",
                          g_variant_new_string(std::string(item.text).c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// Builds the whole tree as (id, props, children): a root with id 0 holding one leaf per menu item,
// each with an empty child list, whatever parent or depth the caller requested.
GVariant* menu_layout() {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (gint32 id = 1; id <= gint32(tray_menu().size()); ++id) {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
    // The "@a{sv}" format takes ownership of the floating props, so nothing leaks here.
    g_variant_builder_add(&children, "v",
                          g_variant_new("(i@a{sv}av)", id, menu_item_properties(id), &none));
  }
  return g_variant_new("(i@a{sv}av)", 0, menu_item_properties(0), &children);
}

// StatusNotifierItem pixmaps are ARGB32 in network byte order.
GVariant* icon_pixmaps(GList* icons) {
  // Pixels are converted by hand because GdkPixbuf stores RGBA in memory order while the item
  // wants alpha first.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  for (GList* l = icons; l; l = l->next) {
    GdkPixbuf* source = GDK_PIXBUF(l->data);
    // Ensures four bytes per pixel: a copy with alpha is added when the source has none, and a
    // plain copy is made otherwise, so the reads below always use a stride of x*4.
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    // The rowstride can be larger than width*4, so rows are addressed with it while the output
    // rows are packed tightly.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<guchar> argb(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* rgba = pixels + y * stride + x * 4;
        guchar* out = argb.data() + (std::size_t(y) * width + x) * 4;
        // Reorders R,G,B,A into A,R,G,B; for example a pixel 10,20,30,255 is written as
        // 255,10,20,30.
        out[0] = rgba[3];
        out[1] = rgba[0];
        out[2] = rgba[1];
        out[3] = rgba[2];
      }
    }
    g_object_unref(pixbuf);
    // The bytes are copied into the variant, so argb can be released when the loop iteration ends.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  }
  // Sunk so that pixmaps_ holds a real reference, which the destructor drops; property() hands out
  // further references to it.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

// Looks up the Tray through user_data, which is the `this` passed when each object was registered.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                       const gchar* name, GError**, gpointer user_data) {
  return static_cast<Tray*>(user_data)->property(interface, name);
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer user_data) {
  static_cast<Tray*>(user_data)->call(interface, method, parameters, invocation);
}

// No set_property entry, so every exported property is read-only.
const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};

}  // namespace

std::string Tray::build(GDBusConnection* bus, GList* icons, std::function<void(TrayAction)> on_action) {
  // These checks run before anything is stored, so an early return leaves bus_ null and the
  // destructor does nothing.
  if (!bus) return "no session bus for the tray";
  if (!icons) return "app icon missing";
  // Takes its own reference, which the destructor releases.
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  on_action_ = std::move(on_action);
  pixmaps_ = icon_pixmaps(icons);
  GError* error = nullptr;
  // The menu object is registered only once the item exists, so one check of menu_object_ covers
  // both failures; error holds whichever registration failed, if any.
  item_object_ = g_dbus_connection_register_object(bus_, item_path, node_info()->interfaces[0],
                                                   &vtable, this, nullptr, &error);
  if (item_object_) {
    menu_object_ = g_dbus_connection_register_object(bus_, menu_path, node_info()->interfaces[1],
                                                     &vtable, this, nullptr, &error);
  }
  if (!menu_object_) {
    std::string text = error ? error->message : "cannot export the tray";
    g_clear_error(&error);
    return text;
  }
  // One well-known name per process, for example pid 4242 gives org.kde.StatusNotifierItem-4242-1;
  // the watcher is told this name.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // Failing to own the name is neither watched nor reported here.
  name_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  // Panels come and go; tell each new watcher about the item.
  watcher_id_ = g_bus_watch_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        // Called when the watcher appears, including at once if one already runs, so a panel that
        // restarts gets the item again.
        static_cast<Tray*>(self)->register_with_watcher();
      },
      nullptr, this, nullptr);
  return {};
}

Tray::~Tray() {
  // Tears down in reverse order and checks each id, so a build that failed half way through is
  // undone safely.
  if (watcher_id_) g_bus_unwatch_name(watcher_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (bus_) {
    if (item_object_) g_dbus_connection_unregister_object(bus_, item_object_);
    if (menu_object_) g_dbus_connection_unregister_object(bus_, menu_object_);
    g_object_unref(bus_);
  }
  if (pixmaps_) g_variant_unref(pixmaps_);
}

void Tray::register_with_watcher() {
  // Sent without waiting, with a five second timeout and no callback, so a failing or missing
  // watcher is ignored.
  g_dbus_connection_call(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         5000, nullptr, nullptr, nullptr);
}

// Signals always come from the item path. Without a bus, a floating parameter tuple is sunk and
// dropped so it does not leak; with a bus, the emit call takes it.
void Tray::emit(const char* interface, const char* signal, GVariant* parameters) {
  if (bus_) {
    g_dbus_connection_emit_signal(bus_, nullptr, item_path, interface, signal, parameters, nullptr);
  } else if (parameters) {
    g_variant_unref(g_variant_ref_sink(parameters));
  }
}

void Tray::set_title(const std::string& title) {
  title_ = title;
  // Sends the new label in the signal itself, with an empty guide string, so panels need not read
  // it back.
  emit(item_interface, "XAyatanaNewLabel", g_variant_new("(ss)", title_.c_str(), ""));
}

void Tray::set_tooltip(const std::string& tooltip) {
  tooltip_ = tooltip;
  // NewToolTip has no arguments; panels read the ToolTip property again, and that property now
  // returns tooltip_.
  emit(item_interface, "NewToolTip", nullptr);
}

// Each answer is a new floating variant that GDBus takes over; names that are not listed give
// nullptr.
GVariant* Tray::property(const gchar* interface, const gchar* name) {
  const std::string_view n = name;
  if (std::string_view(interface) == menu_interface) {
    // The menu reports dbusmenu protocol version 3, left-to-right text, a normal status and no
    // icon theme paths.
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (n == "Category") return g_variant_new_string("Communications");
  // Id and Title share one fixed string, and the title of the badge goes into XAyatanaLabel
  // instead.
  if (n == "Id" || n == "Title") return g_variant_new_string("corvalin");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // An empty icon name makes panels fall back to IconPixmap.
  if (n == "IconName") return g_variant_new_string("");
  // A fresh reference, because GDBus consumes the returned value while pixmaps_ stays owned by the
  // Tray.
  if (n == "IconPixmap") return g_variant_ref(pixmaps_);
  if (n == "ToolTip") {
    // The ToolTip tuple is icon name, pixmaps, title and text; only the title carries tooltip_.
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         tooltip_.c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(menu_path);
  if (n == "XAyatanaLabel") return g_variant_new_string(title_.c_str());
  if (n == "XAyatanaLabelGuide") return g_variant_new_string("");
  return nullptr;
}

void Tray::call(const gchar* interface, const gchar* method, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  if (std::string_view(interface) == item_interface) {
    // The primary click shows the window; the panel opens the menu itself on the secondary click,
    // and middle clicks and scrolling mean nothing here.
    if (m == "Activate") on_action_(TrayAction::show);
    // Every item method, including the ignored ones, gets an empty reply so the panel's call does
    // not time out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (m == "GetLayout") {
    // The revision is always 1, so panels never see the layout change.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, menu_layout()));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    // A null pointer for the "@as" slot tells g_variant_get to skip the requested property names,
    // so every property is always returned.
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Ids outside 0..size are left out of the answer without an error; id 0 gives the root's
      // properties.
      if (id >= 0 && id <= gint32(tray_menu().size())) {
        g_variant_builder_add(&out, "(i@a{sv})", id, menu_item_properties(id));
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    // Floating props are looked up, then sunk and freed; value is a separate reference owned here.
    GVariant* props = (id >= 0 && id <= gint32(tray_menu().size())) ? menu_item_properties(id) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    if (props) g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                 "no such menu item property");
      return;
    }
    // The "(v)" format takes its own reference to the non-floating value, so the unref that
    // follows balances the lookup.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event" || m == "EventGroup") {
    GVariantBuilder unknown;
    g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
    std::vector<TrayAction> chosen;
    // Collects ids that match no menu item as errors, and queues an action only for "clicked"
    // events on known items, ignoring other event types such as hover.
    auto event = [&](gint32 id, const gchar* event_id) {
      const auto action = menu_action(id);
      if (!action) g_variant_builder_add(&unknown, "i", id);
      else if (std::string_view(event_id) == "clicked") chosen.push_back(*action);
    };
    if (m == "Event") {
      gint32 id = 0;
      const gchar* event_id = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
      event(id, event_id);
      // The single Event method has no output, so the list of unknown ids is discarded here.
      g_variant_builder_clear(&unknown);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      gint32 id = 0;
      const gchar* event_id = nullptr;
      GVariant* data = nullptr;
      guint32 time = 0;
      // Each iteration yields a new reference to the event's data variant, which has to be dropped
      // before the next iteration.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &data, &time)) {
        event(id, event_id);
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &unknown));
    }
    // After the reply: "Quit" ends the process.
    for (TrayAction action : chosen) on_action_(action);
  } else if (m == "AboutToShow") {
    // FALSE tells the panel that the menu needs no update before it is shown.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    // Empty lists mean that no item needs an update and that no id was an error.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "unknown method");
  }
}

// --- launcher badge ----------------------------------------------------------------------------

std::string update_launcher_badge(GDBusConnection* bus, const std::string& application_id,
                                  const BadgeView& badge) {
  // Without a bus nothing is sent and the text becomes the error.
  if (!bus) return "no session bus for the launcher badge";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(badge.launcher_count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(badge.launcher_visible));
  const std::string app_uri = "application://" + application_id + ".desktop";
  GError* error = nullptr;
  // The "(sa{sv})" format takes the builder's contents, so props needs no separate clearing.
  g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/corvalin",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", app_uri.c_str(), &props), &error);
  // An empty string means that emitting the signal succeeded.
  std::string text = error ? error->message : "";
  g_clear_error(&error);
  return text;
}

// --- notifications -----------------------------------------------------------------------------

namespace {
// The same string is used as bus name and as interface name, which is how the notification spec
// names both.
constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";
}  // namespace

// Without a bus nothing is stored, so available() later answers false and show() answers an error
// at once.
void Notifications::start(GDBusConnection* bus, std::string application_id, ActionReport on_action) {
  if (!bus) return;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  application_id_ = std::move(application_id);
  on_action_ = std::move(on_action);
  // Both subscriptions send to on_signal, which tells them apart by the signal name; they only
  // match signals from the notification server's name and path.
  action_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, notifications_name, notifications_name, "ActionInvoked", notifications_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, notifications_name, notifications_name, "NotificationClosed", notifications_path,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

Notifications::~Notifications() {
  // A start() that never ran leaves nothing to undo.
  if (!bus_) return;
  g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
  g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  g_object_unref(bus_);
}

bool Notifications::available() {
  if (!bus_) return false;
  // A call that fails or times out after two seconds leaves has_owner FALSE, so the activatable
  // check below still runs.
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", notifications_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  gboolean has_owner = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
  }
  if (has_owner) return true;
  GVariant* activatable = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  bool found = false;
  if (activatable) {
    GVariantIter* names = nullptr;
    g_variant_get(activatable, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) found = found || std::strcmp(name, notifications_name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(activatable);
  }
  return found;
}

void Notifications::register_action_types(const std::vector<NotificationActionType>& types) {
  // A later registration with the same id replaces the earlier list of actions.
  for (const NotificationActionType& type : types) action_types_[type.id] = type.actions;
}

void Notifications::show(const ShowNotification& notification,
                         std::function<void(std::uint32_t, std::string)> done) {
  // The error is reported synchronously, before any bus traffic, with id 0.
  if (!bus_) return done(0, "no session bus for notifications");
  std::vector<NotificationAction> actions;
  if (auto it = action_types_.find(notification.action_type_id); it != action_types_.end()) {
    actions = it->second;
  }
  GVariantBuilder action_list;
  g_variant_builder_init(&action_list, G_VARIANT_TYPE("as"));
  // A click on the notification itself counts as its first action.
  if (!actions.empty()) {
    g_variant_builder_add(&action_list, "s", "default");
    g_variant_builder_add(&action_list, "s", actions.front().title.c_str());
  }
  for (const NotificationAction& action : actions) {
    g_variant_builder_add(&action_list, "s", action.id.c_str());
    g_variant_builder_add(&action_list, "s", action.title.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(application_id_.c_str()));
  // The sound name "Blow" marks an incoming call, which changes both the category and, when a
  // sound is set, the themed sound name.
  const bool call = notification.sound == "Blow";
  g_variant_builder_add(&hints, "{sv}", "category",
                        g_variant_new_string(call ? "call.incoming" : "im.received"));
  if (!notification.sound.empty()) {
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string(call ? "phone-incoming-call" : "message-new-instant"));
  }
  struct Pending {
    Notifications* self;
    Shown shown;
    std::function<void(std::uint32_t, std::string)> done;
  };
  // Lives on the heap until the async reply arrives, where the unique_ptr frees it on both paths.
  auto* pending = new Pending{this, {notification, std::move(actions)}, std::move(done)};
  g_dbus_connection_call(
      bus_, notifications_name, notifications_path, notifications_name, "Notify",
      g_variant_new("(susssasa{sv}i)", "corvalin", 0u, application_id_.c_str(),
                    notification.title.c_str(), notification.body.c_str(), &action_list, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          std::string text = error ? error->message : "the notification server did not answer";
          g_clear_error(&error);
          pending->done(0, text);
          return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        // Only notifications the server accepted are remembered, keyed by its id, so that
        // on_signal can match them later.
        pending->self->shown_[id] = std::move(pending->shown);
        pending->done(id, {});
      },
      pending);
}

void Notifications::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* signal, GVariant* parameters, gpointer user_data) {
  auto* self = static_cast<Notifications*>(user_data);
  guint32 id = 0;
  if (std::string_view(signal) == "NotificationClosed") {
    // Signals with an unexpected signature are dropped before they are parsed.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    g_variant_get(parameters, "(uu)", &id, nullptr);
    // Closing forgets the notification, so an action invoked on it later is ignored.
    self->shown_.erase(id);
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &key);
  auto it = self->shown_.find(id);
  // The server sends these signals to every client, so ids that are not in shown_ belong to other
  // applications.
  if (it == self->shown_.end()) return;  // not ours
  const Shown& shown = it->second;
  std::string action_id = key;
  // A body click is reported as the first action, which matches the "default" entry that show()
  // added to the list.
  if (action_id == "default" && !shown.actions.empty()) action_id = shown.actions.front().id;
  bool known = false;
  for (const NotificationAction& action : shown.actions) known = known || action.id == action_id;
  // Action keys that were never offered are ignored.
  if (!known) return;
  const ShowNotification& n = shown.notification;
  // The report is built before the erase because n refers into the map entry that the erase
  // destroys.
  nlohmann::json report = {
      {"actionId", action_id},
      {"actionTypeId", n.action_type_id},
      {"notification", {{"id", id}, {"title", n.title}, {"body", n.body}, {"group", n.group},
                        {"extra", n.extra.is_null() ? nlohmann::json::object() : n.extra}}}};
  // A notification produces at most one action report, after which its entry is gone.
  self->shown_.erase(it);
  self->on_action_(report);
}

// --- launch at login ---------------------------------------------------------------------------

namespace {

std::string autostart_path(const std::string& application_id) {
  // Resolves to <user config dir>/autostart/<application_id>.desktop, for example
  // ~/.config/autostart/a.b.c.desktop.
  gchar* path = g_build_filename(g_get_user_config_dir(), "autostart",
                                 (application_id + ".desktop").c_str(), nullptr);
  std::string text = path;
  g_free(path);
  return text;
}

}  // namespace

AutostartState autostart_enabled(const std::string& application_id) {
  GKeyFile* entry = g_key_file_new();
  GError* error = nullptr;
  AutostartState state;
  // A missing file means disabled with no error; any other load failure becomes the error text,
  // and enabled stays false.
  if (g_key_file_load_from_file(entry, autostart_path(application_id).c_str(), G_KEY_FILE_NONE, &error)) {
    // A missing or invalid Hidden key reads as FALSE because its error is dropped.
    const bool hidden = g_key_file_get_boolean(entry, "Desktop Entry", "Hidden", nullptr);
    GError* missing = nullptr;
    const bool switched_on = g_key_file_get_boolean(entry, "Desktop Entry", "X-GNOME-Autostart-enabled", &missing);
    // Enabled unless Hidden is set; X-GNOME-Autostart-enabled only turns it off when present and
    // false, because any error reading that key, such as its absence, counts as on.
    state.enabled = !hidden && (missing != nullptr || switched_on);
    g_clear_error(&missing);
  } else if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    state.error = error->message;
  }
  g_clear_error(&error);
  g_key_file_free(entry);
  return state;
}

AutostartState set_autostart(bool enabled, const std::string& product_name,
                             const std::string& application_id) {
  const std::string path = autostart_path(application_id);
  if (!enabled) {
    // Removing a file that is already absent is success; on any other failure the entry is assumed
    // to remain, so enabled is reported as true along with the error.
    if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
      return {true, "cannot remove " + path + ": " + g_strerror(errno)};
    }
    return {false, {}};
  }
  // The entry names the running executable; if the link cannot be read, an empty path is passed on
  // and autostart_entry decides whether that is an error.
  gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
  AutostartEntry entry = autostart_entry(executable ? executable : "", product_name, application_id);
  g_free(executable);
  if (!entry.error.empty()) return {false, entry.error};
  gchar* folder = g_path_get_dirname(path.c_str());
  // The folder is created only when needed, with 0700 permissions for any directories that are
  // made.
  const int made = g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  if (made != 0) return {false, "cannot create the autostart folder: " + std::string(g_strerror(errno))};
  GError* error = nullptr;
  // g_file_set_contents writes through a temporary file and a rename, so a failed write leaves any
  // earlier entry in place.
  if (!g_file_set_contents(path.c_str(), entry.text.c_str(), -1, &error)) {
    std::string text = error->message;
    g_clear_error(&error);
    return {false, text};
  }
  return {true, {}};
}

}  // namespace corvalin::host::gtk
