/*
 * Builds the fourteen permission manifests from constant tables of command names. Each group's
 * sorted command list goes through command_manifest, which makes one allow- and one deny- record
 * per command. When a default set is given, command_manifest attaches it, copied in its written
 * order. opener_manifest then adds one record that carries only a scope. make_permission_manifests
 * gathers the results under their keys and reads nothing but these arrays, so every call returns
 * the same data.
 */
#include "config/manifests.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace config {

namespace {

using platform::shell::acl::PermissionManifest;
using platform::shell::acl::PermissionRecord;
using platform::shell::acl::PermissionSetRecord;
using platform::shell::acl::ScopeItem;

using Names = std::span<const std::string_view>;

// Each list of commands is in the byte order of the names. A default set keeps the order in
// which it is written here, which is deliberately not the byte order.

constexpr std::string_view app_acl_commands[] = {"request_saved_password", "set_clock_state"};

// Each pair of arrays below holds a group's full command list and its default set. A default
// member is a permission identifier, so its underscores appear as dashes. The tests check that
// each member exists among the generated records.
constexpr std::string_view autostart_commands[] = {"disable", "enable", "is_enabled"};
constexpr std::string_view autostart_default[] = {"allow-enable", "allow-disable",
                                                  "allow-is-enabled"};

// Members have the form <group key>:default and name other manifests' default sets, not
// permissions of the bundle itself.
constexpr std::string_view core_default[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// toolkit_version reports the window shell's own version; version is the application's.
constexpr std::string_view app_commands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "toolkit_version",
    "version",
};
// Eight of the sixteen commands; the rest, such as exit or remove_data_store, are not in the set
// and exist only as their own allow- and deny- records.
constexpr std::string_view app_default[] = {
    "allow-version",         "allow-name",
    "allow-toolkit-version", "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::string_view event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view event_default[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                              "allow-emit-to"};

constexpr std::string_view image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view image_default[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                              "allow-rgba", "allow-size"};

constexpr std::string_view menu_commands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
constexpr std::string_view menu_default[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

constexpr std::string_view path_commands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
// All eight path commands, but in an order unrelated to the list above.
constexpr std::string_view path_default[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

constexpr std::string_view resources_commands[] = {"close"};
constexpr std::string_view resources_default[] = {"allow-close"};

constexpr std::string_view tray_commands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::string_view tray_default[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only four of the eighteen webview commands are in the default set.
constexpr std::string_view webview_default[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

constexpr std::string_view window_commands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Twenty-eight of the seventy-nine window commands.
constexpr std::string_view window_default[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

constexpr std::string_view opener_commands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// allow-default-urls is not generated from a command; only opener_manifest creates that record.
// open_path has its records but is left out of the set.
constexpr std::string_view opener_default[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};
// The opener's URL scope: one glob per scheme it would open.
constexpr std::string_view opener_default_urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

constexpr std::string_view updater_commands[] = {"check", "download", "download_and_install",
                                                 "install"};
// All four updater commands; download-and-install is placed last, although by bytes it sorts
// between download and install.
constexpr std::string_view updater_default[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

// The key is copied before the record is moved into the manifest, so the key never depends on a
// moved-from record.
void insert(PermissionManifest& manifest, PermissionRecord record) {
    auto identifier = record.identifier;
    manifest.permissions.emplace(std::move(identifier), std::move(record));
}

// "allow-" or "deny-" and the command's name with "_" turned into "-"; the command itself
// keeps its underscores.
std::string identifier_for(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    identifier += command;
    // Only the part after the prefix is rewritten, so ("deny-", "emit_to") gives "deny-emit-to".
    std::replace(identifier.begin() + static_cast<std::ptrdiff_t>(prefix.size()), identifier.end(),
                 '_', '-');
    return identifier;
}

// One permission allowing and one denying each command.
PermissionManifest command_manifest(Names commands) {
    // A list of n commands yields 2n records, with all allow- records inserted before the deny-
    // ones. An empty list, as for the core bundle, yields a manifest with no records and no
    // default set.
    PermissionManifest manifest;
    for (auto command : commands) {
        PermissionRecord record;
        record.identifier = identifier_for("allow-", command);
        // Each record names exactly one command, with its underscores kept.
        record.allowed_commands = {std::string(command)};
        insert(manifest, std::move(record));
    }
    for (auto command : commands) {
        PermissionRecord record;
        record.identifier = identifier_for("deny-", command);
        record.denied_commands = {std::string(command)};
        insert(manifest, std::move(record));
    }
    return manifest;
}

// default_members is not checked against commands here. The tests verify that each member is an
// allow- record of the same manifest, except in the core bundle.
PermissionManifest command_manifest(Names commands, Names default_members) {
    auto manifest = command_manifest(commands);
    // The set is always called "default" with an empty description, and its members keep the
    // written order instead of being sorted.
    manifest.default_set = PermissionSetRecord{
        "default", "", std::vector<std::string>(default_members.begin(), default_members.end())};
    return manifest;
}

// The opener's manifest breaks the naming pattern once: allow-default-urls names no command
// and carries the URL scope instead.
PermissionManifest opener_manifest() {
    // Three commands give six records, and the URL record below makes seven.
    auto manifest = command_manifest(opener_commands, opener_default);
    std::vector<ScopeItem> urls;
    for (auto url : opener_default_urls) {
        // Each glob becomes an object scope item {"url": glob}, in the order of
        // opener_default_urls.
        urls.push_back(ScopeItem::object({{"url", std::string(url)}}));
    }
    PermissionRecord default_urls;
    default_urls.identifier = "allow-default-urls";
    default_urls.allowed_scope = std::move(urls);
    insert(manifest, std::move(default_urls));
    return manifest;
}

} // namespace

// The std::map orders its keys by bytes, so "__app-acl__" comes first ("_" sorts before lowercase
// letters) and "core" comes before "core:app".
std::map<std::string, PermissionManifest> make_permission_manifests() {
    std::map<std::string, PermissionManifest> manifests;
    // The one-argument overload leaves default_set unset, so this manifest has no default set.
    manifests.emplace("__app-acl__", command_manifest(app_acl_commands));
    manifests.emplace("autostart", command_manifest(autostart_commands, autostart_default));
    // The bundle names no command of its own, only the groups' default sets.
    manifests.emplace("core", command_manifest({}, core_default));
    // Each group's record count is twice its command count: 32 here, 158 for core:window.
    manifests.emplace("core:app", command_manifest(app_commands, app_default));
    manifests.emplace("core:event", command_manifest(event_commands, event_default));
    manifests.emplace("core:image", command_manifest(image_commands, image_default));
    manifests.emplace("core:menu", command_manifest(menu_commands, menu_default));
    manifests.emplace("core:path", command_manifest(path_commands, path_default));
    manifests.emplace("core:resources", command_manifest(resources_commands, resources_default));
    manifests.emplace("core:tray", command_manifest(tray_commands, tray_default));
    manifests.emplace("core:webview", command_manifest(webview_commands, webview_default));
    manifests.emplace("core:window", command_manifest(window_commands, window_default));
    manifests.emplace("opener", opener_manifest());
    manifests.emplace("updater", command_manifest(updater_commands, updater_default));
    return manifests;
}

} // namespace config
