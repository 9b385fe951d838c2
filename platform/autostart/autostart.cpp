#include "platform/autostart/autostart.h"

#include "platform/base/process.h"

namespace platform::autostart {

Autostart::Autostart(LauncherKind kind, std::vector<std::string> extra_arguments)
    : m_kind(kind), m_extra_arguments(std::move(extra_arguments)) {}

Autostart::Autostart(LaunchAgent agent) : m_agent(std::move(agent)) {}

Result<void> Autostart::start(shell::App& app) {
    if (m_agent)
        return {};
    switch (m_kind) {
    case LauncherKind::LaunchAgent:
        // Looked up once: none of them changes while the process runs. A missing home or
        // executable is not a reason to fail the start; the operations report it.
        m_agent.emplace(app.context().package_info.name, home_directory(),
                        process::executable_path(), m_extra_arguments);
        break;
    }
    return {};
}

Result<const LaunchAgent*> Autostart::agent() const {
    if (!m_agent)
        return fail(ErrorCode::Unavailable, "launch at login: the service has not started");
    return &*m_agent;
}

Result<bool> Autostart::is_enabled() const {
    return agent().and_then([](const LaunchAgent* agent) { return agent->is_enabled(); });
}

Result<void> Autostart::enable() const {
    return agent().and_then([](const LaunchAgent* agent) { return agent->enable(); });
}

Result<void> Autostart::disable() const {
    return agent().and_then([](const LaunchAgent* agent) { return agent->disable(); });
}

bool Autostart::handle_command(shell::CommandCall& call) {
    auto answer = [&](const auto& result, auto&& value) {
        if (result)
            call.responder.resolve(value(result));
        else
            call.responder.reject(result.error().message);
    };
    if (call.command == "enable") {
        answer(enable(), [](const auto&) { return nlohmann::json(nullptr); });
    } else if (call.command == "disable") {
        answer(disable(), [](const auto&) { return nlohmann::json(nullptr); });
    } else if (call.command == "is_enabled") {
        answer(is_enabled(), [](const auto& r) { return nlohmann::json(*r); });
    } else {
        return false;
    }
    return true;
}

} // namespace platform::autostart
