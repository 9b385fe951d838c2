#include "login_item/login_item.h"

#include "platform/autostart/autostart.h"
#include "platform/base/process.h"

#include <algorithm>

namespace login_item::platform {

namespace {

constexpr std::string_view hidden_argument = "--hidden";

} // namespace

bool is_enabled(const ::platform::shell::App& app) {
    return app.state<::platform::autostart::Autostart>().is_enabled().value_or(false);
}

void set_enabled(const ::platform::shell::App& app, bool enabled) {
    auto& autostart = app.state<::platform::autostart::Autostart>();
    [[maybe_unused]] auto outcome = enabled ? autostart.enable() : autostart.disable();
}

bool started_at_login(std::span<const std::string> arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument == hidden_argument; });
}

bool started_at_login() {
    return started_at_login(::platform::process::arguments());
}

} // namespace login_item::platform
