#include "login_item/login_item.h"

#include "platform/autostart/autostart.h"
#include "platform/base/process.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace login_item::platform {

namespace {

constexpr std::string_view hidden_argument = "--hidden";

// Says on one line of standard error, after `what`, why launch at login did not do what was
// asked, whatever the message holds (it may quote a path with line breaks in it).
void report(const std::string& what, const ::platform::Error& error) {
    constexpr std::string_view prefix = "launch at login: ";
    std::string line = error.message;
    if (line.starts_with(prefix))
        line.erase(0, prefix.size());
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    std::fprintf(stderr, "%s%s\n", what.c_str(), line.c_str());
}

} // namespace

bool is_enabled(const ::platform::shell::App& app) {
    return app.state<::platform::autostart::Autostart>().is_enabled().value_or(false);
}

void set_enabled(const ::platform::shell::App& app, bool enabled) {
    auto& autostart = app.state<::platform::autostart::Autostart>();
    auto outcome = enabled ? autostart.enable() : autostart.disable();
    // The user asked for this and it did not happen: say so.
    if (!outcome)
        report(std::string("switching launch at login ") + (enabled ? "on" : "off") + " failed: ",
               outcome.error());
}

void repair(const ::platform::shell::App& app) {
    // The setting said on, and now it is off: the user would not otherwise learn why.
    if (auto outcome = app.state<::platform::autostart::Autostart>().repair(); !outcome)
        report("launch at login switched off: ", outcome.error());
}

bool started_at_login(std::span<const std::string> arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument == hidden_argument; });
}

bool started_at_login() {
    return started_at_login(::platform::process::arguments());
}

} // namespace login_item::platform
