/*
 * Tests make_permission_manifests against a hand-written table holding one case per manifest key.
 * A parameterized suite checks each case's records and default set. Plain tests check the key
 * order, record counts, the allow-/deny- naming rule, the opener's URL scope and the core bundle's
 * references. All tests share one manifest map built on first use. Many checks expect a manifest's
 * permissions to come out in byte order of their identifiers.
 */
#include "config/manifests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace config {
namespace {

using platform::shell::acl::PermissionManifest;
using platform::shell::acl::PermissionRecord;
using Manifests = std::map<std::string, PermissionManifest>;

const Manifests& manifests() {
    // Built once, on the first call, and shared by every test; the function-local static makes
    // that initialization thread-safe.
    static const Manifests instance = make_permission_manifests();
    return instance;
}

// compare returns 0 only when the first prefix.size() characters equal the prefix; a shorter text
// compares unequal.
bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Marks the single record that names no command, which several tests skip.
bool is_default_urls(const std::string& key, const std::string& identifier) {
    return key == "opener" && identifier == "allow-default-urls";
}

// default_members is nullopt when the manifest must have no default set at all; an empty vector
// would instead demand an empty set.
struct ManifestCase {
    const char* name;
    const char* key;
    // The commands named by the manifest's permissions, in the byte order of their names.
    std::vector<std::string> commands;
    std::optional<std::vector<std::string>> default_members;
};

// gtest calls this to print a parameter, so a failing case shows its key.
void PrintTo(const ManifestCase& c, std::ostream* os) {
    *os << c.key;
}

// clang-format off
const ManifestCase manifest_cases[] = {
    {"AppAcl", "__app-acl__", {"request_saved_password", "set_clock_state"}, std::nullopt},
    {"Autostart", "autostart", {"disable", "enable", "is_enabled"},
     std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}},
    {"Core", "core", {},
     std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                              "core:webview:default", "core:app:default", "core:image:default",
                              "core:resources:default", "core:menu:default", "core:tray:default"}},
    {"CoreApp", "core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
      "fetch_data_store_identifiers", "identifier", "name", "register_listener",
      "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", "toolkit_version", "version"},
     std::vector<std::string>{"allow-version", "allow-name", "allow-toolkit-version",
                              "allow-identifier", "allow-bundle-type", "allow-register-listener",
                              "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"CoreEvent", "core:event", {"emit", "emit_to", "listen", "unlisten"},
     std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"CoreImage", "core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
     std::vector<std::string>{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                              "allow-size"}},
    {"CoreMenu", "core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     std::vector<std::string>{"allow-new", "allow-append", "allow-prepend", "allow-insert",
                              "allow-remove", "allow-remove-at", "allow-items", "allow-get",
                              "allow-popup", "allow-create-default", "allow-set-as-app-menu",
                              "allow-set-as-window-menu", "allow-text", "allow-set-text",
                              "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
                              "allow-set-as-windows-menu-for-nsapp",
                              "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
                              "allow-set-checked", "allow-set-icon"}},
    {"CorePath", "core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     std::vector<std::string>{"allow-resolve-directory", "allow-resolve", "allow-normalize",
                              "allow-join", "allow-dirname", "allow-extname", "allow-basename",
                              "allow-is-absolute"}},
    {"CoreResources", "core:resources", {"close"}, std::vector<std::string>{"allow-close"}},
    {"CoreTray", "core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     std::vector<std::string>{"allow-new", "allow-get-by-id", "allow-remove-by-id",
                              "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
                              "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
                              "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                              "allow-set-show-menu-on-left-click"}},
    {"CoreWebview", "core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
      "webview_position", "webview_show", "webview_size"},
     std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position",
                              "allow-webview-size", "allow-internal-toggle-devtools"}},
    {"CoreWindow", "core:window",
     {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
      "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
      "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
      "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
      "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
      "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
      "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
      "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
      "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
      "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     std::vector<std::string>{"allow-get-all-windows", "allow-scale-factor",
                              "allow-inner-position", "allow-outer-position", "allow-inner-size",
                              "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
                              "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
                              "allow-is-resizable", "allow-is-maximizable",
                              "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
                              "allow-is-enabled", "allow-title", "allow-current-monitor",
                              "allow-primary-monitor", "allow-monitor-from-point",
                              "allow-available-monitors", "allow-cursor-position", "allow-theme",
                              "allow-is-always-on-top", "allow-activity-name",
                              "allow-scene-identifier", "allow-internal-toggle-maximize"}},
    {"Opener", "opener", {"open_path", "open_url", "reveal_item_in_dir"},
     std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                              "allow-default-urls"}},
    {"Updater", "updater", {"check", "download", "download_and_install", "install"},
     std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                              "allow-download-and-install"}},
};
// clang-format on

class ManifestContent : public testing::TestWithParam<ManifestCase> {
  protected:
    // at() throws for a key missing from the map, and gtest reports that as a failure of the test.
    const PermissionManifest& manifest() const { return manifests().at(GetParam().key); }
};

// The allow- records, then the deny- records, each name the manifest's commands in byte order,
// one record per command, and no other command.
TEST_P(ManifestContent, NamesEachCommandOnceAllowedAndOnceDenied) {
    const auto& c = GetParam();
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    std::vector<std::string> identifiers;
    // Identifiers starting with "allow-" sort before those starting with "deny-". So allowed and
    // denied each collect the commands in order, the allow- half coming first.
    for (const auto& [identifier, record] : manifest().permissions) {
        // In the opener, allow-default-urls would sort before allow-open-url and break the count
        // of 2n, so it is left out.
        if (is_default_urls(c.key, identifier)) {
            continue;
        }
        identifiers.push_back(identifier);
        allowed.insert(allowed.end(), record.allowed_commands.begin(),
                       record.allowed_commands.end());
        denied.insert(denied.end(), record.denied_commands.begin(), record.denied_commands.end());
    }
    EXPECT_EQ(allowed, c.commands);
    EXPECT_EQ(denied, c.commands);
    // ASSERT rather than EXPECT, so the index loop below never reads past the end of identifiers.
    ASSERT_EQ(identifiers.size(), 2 * c.commands.size());
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
        EXPECT_TRUE(starts_with(identifiers[i], "allow-")) << identifiers[i];
        // With n commands the deny- records start at index n; for core:event, n is 4 and
        // identifiers[4] is deny-emit.
        EXPECT_TRUE(starts_with(identifiers[c.commands.size() + i], "deny-"))
            << identifiers[c.commands.size() + i];
    }
}

TEST_P(ManifestContent, HasItsDefaultSetInOrder) {
    const auto& c = GetParam();
    const auto& manifest = this->manifest();
    // No manifest built here has named permission sets or a global scope schema.
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema);
    if (!c.default_members) {
        EXPECT_FALSE(manifest.default_set);
        return;
    }
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->members, *c.default_members);
    // The bundle's members are other manifests' sets, checked in CoreNamesEveryGroupsDefaultSet.
    if (std::string_view(c.key) == "core") {
        return; // it names other manifests' sets
    }
    // Each member is an allow- permission of this manifest, listed once.
    std::set<std::string> seen;
    for (const auto& member : manifest.default_set->members) {
        SCOPED_TRACE(member);
        // set::insert reports false in second for a member seen before.
        EXPECT_TRUE(seen.insert(member).second) << "listed twice";
        EXPECT_TRUE(starts_with(member, "allow-"));
        // For the opener this also finds allow-default-urls, which opener_manifest inserts by
        // hand.
        EXPECT_TRUE(manifest.permissions.count(member));
    }
}

// The lambda turns each case's name into the test's suffix, as in
// Table/ManifestContent.HasItsDefaultSetInOrder/CoreMenu.
INSTANTIATE_TEST_SUITE_P(Table, ManifestContent, testing::ValuesIn(manifest_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PermissionManifests, AreTheFourteenInKeyOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, manifest] : manifests()) {
        keys.push_back(key);
    }
    std::vector<std::string> expected;
    for (const auto& c : manifest_cases) {
        expected.push_back(c.key);
    }
    // The map orders its keys by bytes, so manifest_cases must list them the same way:
    // "__app-acl__" first, since "_" sorts before letters, and "core" before "core:app" as its
    // prefix.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.size(), 14u);
}

TEST(PermissionManifests, CountTheirRecords) {
    // Each count is twice the group's commands, except core, which has none, and opener, which has
    // 3 × 2 + 1 with allow-default-urls.
    const std::pair<const char*, std::size_t> counts[] = {
        {"__app-acl__", 4},    {"autostart", 6},   {"core", 0},          {"core:app", 32},
        {"core:event", 8},     {"core:image", 10}, {"core:menu", 44},    {"core:path", 16},
        {"core:resources", 2}, {"core:tray", 24},  {"core:webview", 36}, {"core:window", 158},
        {"opener", 7},         {"updater", 8},
    };
    std::size_t total = 0;
    for (const auto& [key, count] : counts) {
        EXPECT_EQ(manifests().at(key).permissions.size(), count) << key;
        total += manifests().at(key).permissions.size();
    }
    EXPECT_EQ(total, 355u);

    // The bundle and the eight shell groups beside the window group; then the window group.
    std::size_t group_allow = 0;
    std::size_t group_deny = 0;
    for (const auto& [key, manifest] : manifests()) {
        // The bare "core" bundle passes this filter but holds no records, so only the eight groups
        // other than core:window add to the counts.
        if (!starts_with(key, "core") || key == "core:window") {
            continue;
        }
        for (const auto& [identifier, record] : manifest.permissions) {
            (starts_with(identifier, "allow-") ? group_allow : group_deny) += 1;
        }
    }
    // 86 is the sum of the eight groups' commands, 16 + 4 + 5 + 22 + 8 + 1 + 12 + 18, and each
    // command gives one allow- and one deny- record.
    EXPECT_EQ(group_allow, 86u);
    EXPECT_EQ(group_deny, 86u);
    const auto& window = manifests().at("core:window").permissions;
    // The window group alone has 79 commands, hence 79 allow- records.
    EXPECT_EQ(std::count_if(window.begin(), window.end(),
                            [](const auto& entry) { return starts_with(entry.first, "allow-"); }),
              79);
}

// "allow-" + n allows exactly one command and denies none, "deny-" + n the reverse, and the
// command is n with "-" turned into "_". Only the opener's URL scope breaks the pattern.
TEST(PermissionManifests, EveryRecordButOneFollowsTheNamingRule) {
    std::size_t checked = 0;
    for (const auto& [key, manifest] : manifests()) {
        for (const auto& [identifier, record] : manifest.permissions) {
            SCOPED_TRACE(key + " " + identifier);
            EXPECT_EQ(record.identifier, identifier);
            // No generated record sets a version, description, denied scope or platforms.
            EXPECT_FALSE(record.version);
            EXPECT_FALSE(record.description);
            EXPECT_FALSE(record.denied_scope);
            EXPECT_FALSE(record.platforms);
            if (is_default_urls(key, identifier)) {
                continue;
            }
            EXPECT_FALSE(record.allowed_scope);
            const bool allows = starts_with(identifier, "allow-");
            ASSERT_TRUE(allows || starts_with(identifier, "deny-"));
            const auto& named = allows ? record.allowed_commands : record.denied_commands;
            const auto& other = allows ? record.denied_commands : record.allowed_commands;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE(other.empty());
            // Command names hold no dash, so turning every dash back into an underscore recovers
            // the command uniquely.
            EXPECT_EQ(named[0].find('-'), std::string::npos);
            // 6 and 5 are the lengths of "allow-" and "deny-", so "deny-emit-to" gives "emit-to"
            // and then "emit_to".
            std::string expected = identifier.substr(allows ? 6 : 5);
            std::replace(expected.begin(), expected.end(), '-', '_');
            EXPECT_EQ(named[0], expected);
            ++checked;
        }
    }
    // All 355 records except allow-default-urls.
    EXPECT_EQ(checked, 354u);
}

TEST(PermissionManifests, OpenerDefaultUrlsCarriesTheUrlScope) {
    // at() on both levels throws if the opener manifest or its URL record is missing.
    const auto& record = manifests().at("opener").permissions.at("allow-default-urls");
    EXPECT_EQ(record.identifier, "allow-default-urls");
    EXPECT_TRUE(record.allowed_commands.empty());
    EXPECT_TRUE(record.denied_commands.empty());
    EXPECT_FALSE(record.denied_scope);
    ASSERT_TRUE(record.allowed_scope);
    std::vector<std::string> scope;
    for (const auto& item : *record.allowed_scope) {
        // Each scope item is dumped as compact JSON and compared, in order, with the expected
        // objects.
        scope.push_back(item.dump());
    }
    EXPECT_EQ(scope, (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                               R"({"url":"http://*"})", R"({"url":"https://*"})"}));
}

// Each member of the bundle's set names the default set of one shell group, and every group
// is named once.
TEST(PermissionManifests, CoreNamesEveryGroupsDefaultSet) {
    const auto& core = manifests().at("core");
    EXPECT_TRUE(core.permissions.empty());
    ASSERT_TRUE(core.default_set);
    std::set<std::string> named;
    for (const auto& member : core.default_set->members) {
        SCOPED_TRACE(member);
        // rfind is used because the group keys contain colons themselves, so "core:path:default"
        // splits into "core:path" and "default".
        const auto separator = member.rfind(':');
        ASSERT_NE(separator, std::string::npos);
        const auto key = member.substr(0, separator);
        EXPECT_EQ(member.substr(separator + 1), "default");
        ASSERT_TRUE(manifests().count(key));
        const auto& set = manifests().at(key).default_set;
        ASSERT_TRUE(set);
        EXPECT_EQ(set->identifier, "default");
        EXPECT_TRUE(named.insert(key).second) << "named twice";
    }
    std::set<std::string> groups;
    for (const auto& [key, manifest] : manifests()) {
        if (starts_with(key, "core:")) {
            groups.insert(key);
        }
    }
    // named equals groups only if every core: manifest is referenced and no member points
    // elsewhere; there are nine such groups.
    EXPECT_EQ(named, groups);
    EXPECT_EQ(groups.size(), 9u);
}

} // namespace
} // namespace config
