#include "config/permissions.h"

#include <array>
#include <string>
#include <utility>

namespace config {

namespace {

using platform::shell::acl::CommandGrant;
using platform::shell::acl::Glob;
using platform::shell::acl::LocalContext;
using platform::shell::acl::PermissionManifest;
using platform::shell::acl::PermissionRecord;

// The four command keys a page may call, in the table's order.
constexpr std::array<std::string_view, 4> granted_keys = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "request_saved_password",
    "set_clock_state",
};

PermissionRecord allow(std::string identifier, std::string command) {
    PermissionRecord record;
    record.identifier = std::move(identifier);
    record.allowed_commands = {std::move(command)};
    return record;
}

PermissionRecord deny(std::string identifier, std::string command) {
    PermissionRecord record;
    record.identifier = std::move(identifier);
    record.denied_commands = {std::move(command)};
    return record;
}

// The application's own manifest: no default set, four records.
PermissionManifest app_manifest() {
    PermissionManifest manifest;
    for (auto record : {allow("allow-request-saved-password", "request_saved_password"),
                        allow("allow-set-clock-state", "set_clock_state"),
                        deny("deny-request-saved-password", "request_saved_password"),
                        deny("deny-set-clock-state", "set_clock_state")}) {
        auto identifier = record.identifier;
        manifest.permissions.emplace(std::move(identifier), std::move(record));
    }
    return manifest;
}

// Every grant of every key: the web application's own pages (local), then the three remote
// origins, all only in the window "main". Each key compiles its own copies.
platform::Result<std::vector<CommandGrant>> grants_for_one_key(std::string_view web_host,
                                                               std::string_view second_domain) {
    auto main_window = Glob::compile("main");
    if (!main_window) {
        return tl::unexpected(main_window.error());
    }
    std::vector<CommandGrant> grants;
    grants.push_back(CommandGrant{LocalContext{}, {*main_window}, {}, std::nullopt});
    // web_host may carry a port ("localhost:8443"); it then becomes the pattern's port.
    const std::string remote_origins[] = {
        "https://" + std::string(web_host),
        "https://*." + std::string(second_domain),
        "http://localhost:*",
    };
    for (const auto& source : remote_origins) {
        auto remote = platform::shell::acl::compile_remote(source);
        if (!remote) {
            return tl::unexpected(remote.error());
        }
        grants.push_back(CommandGrant{std::move(*remote), {*main_window}, {}, std::nullopt});
    }
    return grants;
}

} // namespace

platform::Result<platform::shell::acl::PermissionTable>
make_permission_table(std::string_view web_host, std::string_view second_domain) {
    platform::shell::acl::PermissionTable table;

    table.manifests.emplace("__app-acl__", app_manifest());
    // The service and core manifests (autostart, core, core:app, core:event, core:image,
    // core:menu, core:path, core:resources, core:tray, core:webview, core:window, opener,
    // updater) go here. They are reference data only: no call is decided by them.

    for (auto key : granted_keys) {
        auto grants = grants_for_one_key(web_host, second_domain);
        if (!grants) {
            return tl::unexpected(grants.error());
        }
        table.allowed_commands.emplace(std::string(key), std::move(*grants));
    }
    table.app_commands_guarded = true;
    return table;
}

} // namespace config
