#pragma once

// The application context the GTK backend tests build their apps with: the front end at
// https://velmora.test/, the permission table the program compiles in (made for the hosts
// "velmora.test" and "second.test"), the global script object and the program's window icon.

#include "config/app_context.h"
#include "config/permissions.h"
#include "platform/shell/context.h"
#include "platform/shell/scripts/scripts.h"

#include <memory>
#include <utility>

namespace e2e {

[[nodiscard]] inline platform::Result<platform::shell::Context> make_test_context() {
    auto table = config::make_permission_table("velmora.test", "second.test");
    if (!table)
        return tl::unexpected(table.error());
    auto frontend = platform::url::Url::parse("https://velmora.test/");
    if (!frontend)
        return tl::unexpected(frontend.error());
    platform::shell::Context context;
    context.config.identity = {"Velmora", "1.0.3", "com.tarnwick.velmora.e2e"};
    context.config.build.frontend_location = std::move(*frontend);
    context.authority = std::make_shared<const platform::shell::acl::Authority>(std::move(*table));
    context.global_scripts = {platform::shell::scripts::core};
    context.default_window_icon = config::default_window_icon();
    return context;
}

} // namespace e2e
