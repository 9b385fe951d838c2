#include "config/permissions.h"

#include "config/manifests.h"

#include <array>
#include <string>
#include <utility>

namespace config {

namespace {

using platform::shell::acl::CommandGrant;
using platform::shell::acl::Glob;
using platform::shell::acl::LocalContext;

// The four command keys a page may call, in the table's order.
constexpr std::array<std::string_view, 4> granted_keys = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "request_saved_password",
    "set_clock_state",
};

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

    // Reference data only: the grants below decide every call, and no grant follows from a
    // manifest or its default set.
    table.manifests = make_permission_manifests();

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
