#include "platform/shell/gtk/status_notifier.h"

#include "platform/base/callback_guard.h"
#include "platform/shell/gtk/gobject_ref.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>

namespace platform::shell::gtk {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// What hosts take for "this item has no menu" (an object path cannot be empty).
constexpr const char* no_menu_path = "/NO_DBUSMENU";

// A host reports one click on the icon as one or more of: AboutToShow(0) and Event(0, "opened")
// when it opens the menu itself, and Activate or ContextMenu. Signals of different kinds within
// this window belong to the same click; a second signal of a kind already seen starts a new
// click, so that a double click still counts twice.
constexpr gint64 press_window_us = 500 * 1000;

// After the session bus dropped us, how often to look for it again: at first soon (a restarted
// bus is back within moments), then less often, so that a bus gone for good costs next to nothing.
constexpr guint reconnect_first_delay_ms = 1000;
constexpr guint reconnect_longest_delay_ms = 30 * 1000;

constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/>
      <arg name="guide" type="s"/>
    </signal>
  </interface>
</node>)xml";

// No exception may unwind through the GLib frames that call us; the application's handlers run
// inside these callbacks.
using platform::guard;

// dbusmenu labels take an underscore as the mark of an access key; entries show their text as
// it is.
std::string menu_label(const std::string& text) {
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        if (c == '_')
            label += '_';
        label += c;
    }
    return label;
}

// The colour a template glyph is drawn in: the text colour the GTK theme gives a menu bar, the
// closest thing to a panel GTK knows. Without a display there is no theme to ask; a light glyph
// then suits the dark panels most desktops ship.
GdkRGBA template_colour() {
    GdkRGBA colour{0.93, 0.93, 0.93, 1.0};
    if (!gdk_display_get_default())
        return colour;
    GtkWidget* bar = gtk_menu_bar_new();
    g_object_ref_sink(bar);
    GtkStyleContext* style = gtk_widget_get_style_context(bar);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    return colour;
}

std::uint8_t colour_byte(double channel) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(channel, 0.0, 1.0) * 255.0));
}

// RGBA rows as the item's pixmap wants them: ARGB32 in network byte order, i.e. bytes A,R,G,B.
// A template image keeps its alpha and takes the theme's colour.
std::vector<std::uint8_t> argb_pixmap(const OwnedImage& image, bool is_template) {
    std::vector<std::uint8_t> argb(image.rgba.size());
    std::optional<GdkRGBA> glyph;
    if (is_template)
        glyph = template_colour();
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const std::uint8_t* in = &image.rgba[i];
        std::uint8_t* out = &argb[i];
        if (glyph) {
            out[0] =
                static_cast<std::uint8_t>(std::lround(in[3] * std::clamp(glyph->alpha, 0.0, 1.0)));
            out[1] = colour_byte(glyph->red);
            out[2] = colour_byte(glyph->green);
            out[3] = colour_byte(glyph->blue);
        } else {
            out[0] = in[3];
            out[1] = in[0];
            out[2] = in[1];
            out[3] = in[2];
        }
    }
    return argb;
}

void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A host may refuse an item; the item stays exported and tries again with the next host.
    if (!reply && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_debug("the tray host did not take the status-bar item: %s", error->message);
}

// Everything the trays own: the connection, the name watch, entries, menus and items. Lives on
// the main thread; every GLib callback below gets a pointer into it.
struct Registry {
    struct Menu;

    struct Item {
        Registry* registry = nullptr;
        std::uint64_t handle = 0;
        GObjectRef<DbusmenuMenuitem> item;
    };

    struct Tray {
        Registry* registry = nullptr;
        std::string id;
        unsigned number = 0;
        std::string bus_name;
        std::string item_path;
        std::string menu_path;
        Menu* menu = nullptr;
        bool item_is_menu = false;
        std::uint32_t icon_width = 0;
        std::uint32_t icon_height = 0;
        std::vector<std::uint8_t> icon_argb;
        std::optional<std::string> tooltip;
        std::optional<std::string> title;
        GObjectRef<DbusmenuServer> server;
        guint object_id = 0;
        guint owner_id = 0;
        // The click being assembled from the host's signals (see press_window_us).
        gint64 press_started = 0;
        unsigned press_signals = 0;
    };

    struct Menu {
        Registry* registry = nullptr;
        GObjectRef<DbusmenuMenuitem> root;
        Tray* tray = nullptr;
    };

    enum PressSignal : unsigned { MenuAboutToShow = 1, MenuOpened = 2, IconClick = 4 };

    explicit Registry(Runtime& r) : runtime(r) {}
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Puts everything on `bus`, which must be open: items, menus, names and the watcher's watch.
    void attach(GObjectRef<GDBusConnection> bus);
    // Takes everything off the bus and lets go of it. What GLib's session-bus connection holds
    // must all be released, so that the next connection to the bus is a new one.
    void detach();
    Result<void> export_tray(const std::shared_ptr<Tray>& tray);
    void connection_closed(GError* error);
    void schedule_reconnect();
    void reconnected(GDBusConnection* bus, GError* error);

    void register_item(const Tray& tray);
    void emit(const Tray& tray, const char* interface, const char* signal, GVariant* parameters);
    void emit_changed(const Tray& tray, std::initializer_list<const char*> properties);
    GVariant* property(const Tray& tray, const char* name) const;
    void method_call(Tray& tray, const char* method);
    void press(Tray& tray, PressSignal signal, MouseButton button);
    void report_click(const Tray& tray, MouseButton button);
    Tray* find_tray(std::string_view id);
    DbusmenuMenuitem* find_item(std::uint64_t handle) const;

    Runtime& runtime;
    GObjectRef<GDBusConnection> connection;
    GDBusNodeInfo* node_info = nullptr;
    // Cancels the calls made on the current connection.
    GObjectRef<GCancellable> cancellable{g_cancellable_new()};
    // Cancels a reconnection under way; only when the trays go.
    GObjectRef<GCancellable> reconnect_cancellable{g_cancellable_new()};
    gulong closed_handler = 0;
    guint reconnect_source = 0;
    guint reconnect_delay_ms = reconnect_first_delay_ms;
    guint watcher_watch = 0;
    std::string watcher_owner; // empty while no watcher is on the bus
    int next_item_id = 1;
    unsigned next_tray_number = 1;
    std::map<std::uint64_t, std::unique_ptr<Item>> items;
    std::map<std::uint64_t, std::unique_ptr<Menu>> menus;
    std::vector<std::shared_ptr<Tray>> trays;
};

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto& registry = *static_cast<Registry*>(data);
    registry.watcher_owner = owner;
    // A watcher that (re)appears knows nothing of us: tell it about every item.
    for (const auto& tray : registry.trays)
        registry.register_item(*tray);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Registry*>(data)->watcher_owner.clear();
}

void on_item_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                         gpointer data) {
    auto tray = static_cast<std::weak_ptr<Registry::Tray>*>(data)->lock();
    if (!tray) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownObject", "the item is gone");
        return;
    }
    // Answer first: the application's handler may take its time or end the loop.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    guard("tray icon event", [&] { tray->registry->method_call(*tray, method); });
}

GVariant* on_item_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError** error, gpointer data) {
    auto tray = static_cast<std::weak_ptr<Registry::Tray>*>(data)->lock();
    if (!tray) {
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the item is gone");
        return nullptr;
    }
    return tray->registry->property(*tray, name);
}

void delete_tray_reference(gpointer data) {
    delete static_cast<std::weak_ptr<Registry::Tray>*>(data);
}

const GDBusInterfaceVTable item_vtable = {on_item_method_call, on_item_get_property, nullptr, {}};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto& item = *static_cast<Registry::Item*>(data);
    // The runtime decides: it ignores disabled entries (dbusmenu delivers their clicks too) and
    // flips check entries, which dbusmenu never does.
    guard("menu entry picked", [&] { item.registry->runtime.menu_item_picked(item.handle); });
}

gboolean on_menu_about_to_show(DbusmenuMenuitem*, gpointer data) {
    auto& menu = *static_cast<Registry::Menu*>(data);
    if (menu.tray)
        guard("menu about to show", [&] {
            menu.registry->press(*menu.tray, Registry::MenuAboutToShow, MouseButton::Left);
        });
    return FALSE;
}

gboolean on_menu_event(DbusmenuMenuitem*, const gchar* name, GVariant*, guint, gpointer data) {
    auto& menu = *static_cast<Registry::Menu*>(data);
    if (menu.tray && g_strcmp0(name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0)
        guard("menu opened",
              [&] { menu.registry->press(*menu.tray, Registry::MenuOpened, MouseButton::Left); });
    return FALSE;
}

void on_connection_closed(GDBusConnection*, gboolean, GError* error, gpointer data) {
    guard("session bus closed", [&] { static_cast<Registry*>(data)->connection_closed(error); });
}

void on_reconnected(GObject*, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    GObjectRef<GDBusConnection> bus(g_bus_get_finish(result, &error));
    // Cancelled only when the trays went: `data` is gone then.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    guard("session bus back", [&] { static_cast<Registry*>(data)->reconnected(bus.get(), error); });
}

gboolean on_reconnect_due(gpointer data) {
    auto& registry = *static_cast<Registry*>(data);
    registry.reconnect_source = 0;
    // GLib's shared session connection: dbusmenu exports on it too. Once every holder of the closed
    // one let go, this is a new connection to the bus at the same address.
    g_bus_get(G_BUS_TYPE_SESSION, registry.reconnect_cancellable.get(), on_reconnected, data);
    return G_SOURCE_REMOVE;
}

} // namespace

struct StatusNotifierTrays::Impl : Registry {
    using Registry::Registry;
};

Registry::~Registry() {
    // Stop what may call back into us first, then let go of the bus objects.
    g_cancellable_cancel(reconnect_cancellable.get());
    g_clear_handle_id(&reconnect_source, g_source_remove);
    detach();
    for (const auto& [handle, menu] : menus)
        g_signal_handlers_disconnect_by_data(menu->root.get(), menu.get());
    for (const auto& [handle, item] : items)
        g_signal_handlers_disconnect_by_data(item->item.get(), item.get());
    if (node_info)
        g_dbus_node_info_unref(node_info);
}

void Registry::attach(GObjectRef<GDBusConnection> bus) {
    // GLib's default for the session bus is to end the process when the connection closes: a bus
    // restart, or a message over the bus's size limit. Losing the tray must not end the program.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    connection = std::move(bus);
    cancellable = GObjectRef<GCancellable>(g_cancellable_new());
    closed_handler =
        g_signal_connect(connection.get(), "closed", G_CALLBACK(on_connection_closed), this);
    if (!node_info)
        node_info = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    for (const auto& tray : trays) {
        if (auto exported = export_tray(tray); !exported)
            g_warning("%s", exported.error().message.c_str());
    }
    watcher_watch = g_bus_watch_name_on_connection(
        connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
        on_watcher_vanished, this, nullptr);
}

void Registry::detach() {
    g_cancellable_cancel(cancellable.get());
    if (watcher_watch != 0)
        g_bus_unwatch_name(std::exchange(watcher_watch, 0));
    watcher_owner.clear();
    for (const auto& tray : trays) {
        if (tray->owner_id != 0)
            g_bus_unown_name(std::exchange(tray->owner_id, 0));
        if (tray->object_id != 0)
            g_dbus_connection_unregister_object(connection.get(),
                                                std::exchange(tray->object_id, 0));
        tray->server.reset();
    }
    if (closed_handler != 0)
        g_signal_handler_disconnect(connection.get(), std::exchange(closed_handler, 0));
    connection.reset();
}

Result<void> Registry::export_tray(const std::shared_ptr<Tray>& tray) {
    g_autoptr(GError) error = nullptr;
    tray->object_id = g_dbus_connection_register_object(
        connection.get(), tray->item_path.c_str(), node_info->interfaces[0], &item_vtable,
        new std::weak_ptr<Tray>(tray), delete_tray_reference, &error);
    if (tray->object_id == 0)
        return fail(ErrorCode::Unavailable,
                    "cannot export the status-bar item " + tray->id + ": " + error->message);
    if (tray->menu) {
        tray->server = GObjectRef<DbusmenuServer>(dbusmenu_server_new(tray->menu_path.c_str()));
        dbusmenu_server_set_root(tray->server.get(), tray->menu->root.get());
    }
    // Own the name before registering: the watcher checks who owns it, and the bus handles our
    // requests in the order we send them.
    tray->owner_id = g_bus_own_name_on_connection(connection.get(), tray->bus_name.c_str(),
                                                  G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                                  nullptr, nullptr, nullptr);
    return {};
}

void Registry::connection_closed(GError* error) {
    std::fprintf(stderr,
                 "the session bus connection closed (%s); the status-bar item comes back with "
                 "the bus\n",
                 error ? error->message : "no reason given");
    detach();
    reconnect_delay_ms = reconnect_first_delay_ms;
    schedule_reconnect();
}

void Registry::schedule_reconnect() {
    if (reconnect_source == 0)
        reconnect_source = g_timeout_add(reconnect_delay_ms, on_reconnect_due, this);
}

void Registry::reconnected(GDBusConnection* bus, GError* error) {
    // Closed: somebody still holds the connection that was lost, so GLib hands out that one.
    if (!bus || g_dbus_connection_is_closed(bus)) {
        g_debug("the session bus is not back yet: %s",
                error ? error->message : "the old connection is still held");
        reconnect_delay_ms = std::min(reconnect_delay_ms * 2, reconnect_longest_delay_ms);
        schedule_reconnect();
        return;
    }
    std::fprintf(stderr, "the session bus is back; the status-bar item is shown again\n");
    attach(GObjectRef<GDBusConnection>::retain(bus));
}

void Registry::register_item(const Tray& tray) {
    if (!connection || watcher_owner.empty())
        return;
    // All items share one connection, so only the first can sit at the well-known path behind
    // its bus name; the others register by object path, which watchers resolve against the
    // sender.
    const std::string& service = tray.number == 1 ? tray.bus_name : tray.item_path;
    g_dbus_connection_call(connection.get(), watcher_owner.c_str(), watcher_path, watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), on_registered,
                           nullptr);
}

void Registry::emit(const Tray& tray, const char* interface, const char* signal,
                    GVariant* parameters) {
    g_autoptr(GError) error = nullptr;
    if (!g_dbus_connection_emit_signal(connection.get(), nullptr, tray.item_path.c_str(), interface,
                                       signal, parameters, &error))
        g_debug("cannot announce %s of the status-bar item: %s", signal, error->message);
}

void Registry::emit_changed(const Tray& tray, std::initializer_list<const char*> properties) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : properties)
        g_variant_builder_add(&changed, "{sv}", name, property(tray, name));
    emit(tray, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}@as)", item_interface, &changed, g_variant_new_strv(nullptr, 0)));
}

GVariant* Registry::property(const Tray& tray, const char* name) const {
    const std::string_view property = name;
    if (property == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
        return g_variant_new_string(tray.id.c_str());
    if (property == "Title")
        return g_variant_new_string(runtime.context().config.identity.product_name.c_str());
    if (property == "Status")
        return g_variant_new_string("Active");
    if (property == "IconPixmap") {
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        if (!tray.icon_argb.empty())
            g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(tray.icon_width),
                                  static_cast<gint32>(tray.icon_height),
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE,
                                                            tray.icon_argb.data(),
                                                            tray.icon_argb.size(), 1));
        return g_variant_builder_end(&pixmaps);
    }
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "",
                             g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             tray.tooltip.value_or("").c_str(), "");
    if (property == "ItemIsMenu")
        return g_variant_new_boolean(tray.item_is_menu);
    if (property == "Menu")
        return g_variant_new_object_path(tray.menu ? tray.menu_path.c_str() : no_menu_path);
    if (property == "XAyatanaLabel" || property == "XAyatanaLabelGuide")
        return g_variant_new_string(tray.title.value_or("").c_str());
    return nullptr;
}

void Registry::method_call(Tray& tray, const char* method) {
    const std::string_view name = method;
    if (name == "Activate")
        press(tray, IconClick, MouseButton::Left);
    else if (name == "ContextMenu")
        press(tray, IconClick, MouseButton::Right);
    else if (name == "SecondaryActivate")
        report_click(tray, MouseButton::Middle);
    // Scroll has no counterpart among the icon's events.
}

void Registry::press(Tray& tray, PressSignal signal, MouseButton button) {
    const gint64 now = g_get_monotonic_time();
    if (tray.press_signals != 0 && now - tray.press_started < press_window_us &&
        (tray.press_signals & signal) == 0) {
        tray.press_signals |= signal;
        return;
    }
    tray.press_started = now;
    tray.press_signals = signal;
    report_click(tray, button);
}

void Registry::report_click(const Tray& tray, MouseButton button) {
    // Hosts tell of a click once it happened: no press, release or double click of their own.
    const std::string id = tray.id;
    runtime.tray_mouse_event(id, {TrayMouseEvent::Kind::Click, button, MouseButtonState::Down});
    runtime.tray_mouse_event(id, {TrayMouseEvent::Kind::Click, button, MouseButtonState::Up});
}

Registry::Tray* Registry::find_tray(std::string_view id) {
    for (const auto& tray : trays)
        if (tray->id == id)
            return tray.get();
    return nullptr;
}

DbusmenuMenuitem* Registry::find_item(std::uint64_t handle) const {
    auto found = items.find(handle);
    return found == items.end() ? nullptr : found->second->item.get();
}

StatusNotifierTrays::StatusNotifierTrays(Runtime& runtime)
    : m_impl(std::make_unique<Impl>(runtime)) {
    g_autoptr(GError) error = nullptr;
    // The process-wide session connection: dbusmenu exports its menus on it, and an item and its
    // menu must sit behind one bus name.
    m_impl->connection =
        GObjectRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!m_impl->connection) {
        // No session bus: no desktop to show an icon on. Menus and trays still work as models.
        g_debug("no session bus, so no status-bar item: %s", error->message);
        return;
    }
    m_impl->attach(std::move(m_impl->connection));
}

StatusNotifierTrays::~StatusNotifierTrays() = default;

Result<void> StatusNotifierTrays::create_menu_item(std::uint64_t item, const MenuItemState& state) {
    if (m_impl->items.contains(item))
        return fail(ErrorCode::InvalidInput, "the menu entry " + state.id + " exists");
    if (m_impl->next_item_id == INT_MAX)
        return fail(ErrorCode::Unavailable, "no menu entry ids are left");
    auto entry = std::make_unique<Impl::Item>();
    entry->registry = m_impl.get();
    entry->handle = item;
    entry->item =
        GObjectRef<DbusmenuMenuitem>(dbusmenu_menuitem_new_with_id(m_impl->next_item_id++));
    DbusmenuMenuitem* mi = entry->item.get();
    switch (state.kind) {
    case MenuItemKind::Separator:
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        break;
    case MenuItemKind::Check:
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           state.checked
                                               ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        [[fallthrough]];
    case MenuItemKind::Normal:
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL,
                                       menu_label(state.text).c_str());
        dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, state.enabled);
        break;
    }
    g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                     entry.get());
    m_impl->items.emplace(item, std::move(entry));
    return {};
}

Result<void> StatusNotifierTrays::set_menu_item_text(std::uint64_t item, const std::string& text) {
    DbusmenuMenuitem* entry = m_impl->find_item(item);
    if (!entry)
        return fail(ErrorCode::NotFound, "no such menu entry");
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(text).c_str());
    return {};
}

Result<void> StatusNotifierTrays::set_menu_item_enabled(std::uint64_t item, bool enabled) {
    DbusmenuMenuitem* entry = m_impl->find_item(item);
    if (!entry)
        return fail(ErrorCode::NotFound, "no such menu entry");
    dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    return {};
}

Result<void> StatusNotifierTrays::set_menu_item_checked(std::uint64_t item, bool checked) {
    DbusmenuMenuitem* entry = m_impl->find_item(item);
    if (!entry)
        return fail(ErrorCode::NotFound, "no such menu entry");
    dbusmenu_menuitem_property_set_int(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    return {};
}

Result<void> StatusNotifierTrays::create_menu(std::uint64_t menu,
                                              const std::vector<std::uint64_t>& items) {
    if (m_impl->menus.contains(menu))
        return fail(ErrorCode::InvalidInput, "the menu exists");
    for (std::uint64_t item : items)
        if (!m_impl->items.contains(item))
            return fail(ErrorCode::NotFound, "no such menu entry");
    auto entry = std::make_unique<Impl::Menu>();
    entry->registry = m_impl.get();
    // The root of a dbusmenu tree is entry 0: hosts ask for it and send it "opened" by that id.
    entry->root = GObjectRef<DbusmenuMenuitem>(dbusmenu_menuitem_new_with_id(0));
    for (std::uint64_t item : items)
        dbusmenu_menuitem_child_append(entry->root.get(), m_impl->items.at(item)->item.get());
    g_signal_connect(entry->root.get(), DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(on_menu_about_to_show), entry.get());
    g_signal_connect(entry->root.get(), DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(on_menu_event),
                     entry.get());
    m_impl->menus.emplace(menu, std::move(entry));
    return {};
}

Result<void> StatusNotifierTrays::insert_menu_item(std::uint64_t menu, std::uint64_t item,
                                                   std::size_t position) {
    auto found_menu = m_impl->menus.find(menu);
    if (found_menu == m_impl->menus.end())
        return fail(ErrorCode::NotFound, "no such menu");
    auto found_item = m_impl->items.find(item);
    if (found_item == m_impl->items.end())
        return fail(ErrorCode::NotFound, "no such menu entry");
    DbusmenuMenuitem* root = found_menu->second->root.get();
    GList* children = dbusmenu_menuitem_get_children(root);
    position = std::min<std::size_t>(position, g_list_length(children));
    if (!dbusmenu_menuitem_child_add_position(root, found_item->second->item.get(),
                                              static_cast<guint>(position)))
        return fail(ErrorCode::InvalidInput, "the menu entry is in a menu");
    return {};
}

Result<void> StatusNotifierTrays::create_tray(const TrayState& state) {
    if (m_impl->find_tray(state.id))
        return fail(ErrorCode::InvalidInput, "a tray icon " + state.id + " exists");
    Impl::Menu* menu = nullptr;
    if (state.menu) {
        auto found = m_impl->menus.find(*state.menu);
        if (found == m_impl->menus.end())
            return fail(ErrorCode::NotFound, "no such menu");
        menu = found->second.get();
        if (menu->tray)
            return fail(ErrorCode::InvalidInput, "the menu belongs to another tray icon");
    }
    if (state.icon && state.icon->rgba.size() !=
                          std::size_t{state.icon->width} * std::size_t{state.icon->height} * 4)
        return fail(ErrorCode::InvalidInput, "the tray icon's pixels do not match its size");

    auto tray = std::make_shared<Impl::Tray>();
    tray->registry = m_impl.get();
    tray->id = state.id;
    tray->number = m_impl->next_tray_number++;
    const std::string suffix = tray->number == 1 ? "" : "/" + std::to_string(tray->number);
    tray->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                     std::to_string(tray->number);
    tray->item_path = "/StatusNotifierItem" + suffix;
    tray->menu_path = "/MenuBar" + suffix;
    tray->menu = menu;
    tray->item_is_menu = state.menu_on_left_click && menu;
    if (state.icon) {
        tray->icon_width = state.icon->width;
        tray->icon_height = state.icon->height;
        tray->icon_argb = argb_pixmap(*state.icon, state.icon_is_template);
    }
    tray->tooltip = state.tooltip;
    tray->title = state.title;

    if (m_impl->connection) {
        if (auto exported = m_impl->export_tray(tray); !exported)
            return exported;
    }
    if (menu)
        menu->tray = tray.get();
    m_impl->trays.push_back(tray);
    m_impl->register_item(*tray);
    return {};
}

Result<void> StatusNotifierTrays::set_tray_tooltip(std::string_view id,
                                                   const std::optional<std::string>& tooltip) {
    Impl::Tray* tray = m_impl->find_tray(id);
    if (!tray)
        return fail(ErrorCode::NotFound, "no tray icon " + std::string(id));
    const bool changed = tray->tooltip.value_or("") != tooltip.value_or("");
    tray->tooltip = tooltip;
    if (changed && tray->object_id != 0) {
        m_impl->emit(*tray, item_interface, "NewToolTip", nullptr);
        m_impl->emit_changed(*tray, {"ToolTip"});
    }
    return {};
}

Result<void> StatusNotifierTrays::set_tray_title(std::string_view id,
                                                 const std::optional<std::string>& title) {
    Impl::Tray* tray = m_impl->find_tray(id);
    if (!tray)
        return fail(ErrorCode::NotFound, "no tray icon " + std::string(id));
    const bool changed = tray->title.value_or("") != title.value_or("");
    tray->title = title;
    if (changed && tray->object_id != 0) {
        const std::string label = title.value_or("");
        m_impl->emit(*tray, item_interface, "XAyatanaNewLabel",
                     g_variant_new("(ss)", label.c_str(), label.c_str()));
        m_impl->emit_changed(*tray, {"XAyatanaLabel", "XAyatanaLabelGuide"});
    }
    return {};
}

void StatusNotifierTrays::flush() {
    // Replies and signals still queued would be lost when the process ends right after.
    if (m_impl->connection)
        g_dbus_connection_flush_sync(m_impl->connection.get(), nullptr, nullptr);
}

} // namespace platform::shell::gtk
