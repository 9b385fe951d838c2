#include "platform/autostart/autostart.h"

#include "platform/base/process.h"

namespace platform::autostart {

Autostart::Autostart(LauncherKind kind, std::vector<std::string> extra_arguments)
    : m_kind(kind), m_extra_arguments(std::move(extra_arguments)) {}

Autostart::Autostart(LaunchAgent agent, std::optional<XdgAutostartEntry> entry)
    : m_agent(std::move(agent)), m_entry(std::move(entry)) {}

Result<void> Autostart::start(shell::App& app) {
    if (m_agent)
        return {};
    switch (m_kind) {
    case LauncherKind::LaunchAgent:
        // Looked up once: none of them changes while the process runs. A missing home or
        // executable is not a reason to fail the start; the operations report it.
        m_agent.emplace(app.context().package_info.name, home_directory(),
                        process::executable_path(), m_extra_arguments);
#if !defined(__APPLE__)
        // Only macOS reads the launch agent; freedesktop sessions read autostart entries.
        m_entry.emplace(app.context().package_info.name, config_home(), process::executable_path(),
                        m_extra_arguments);
#endif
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
    return agent().and_then([&](const LaunchAgent* agent) -> Result<bool> {
        if (m_off_despite_launch_agent)
            return false;
        return agent->is_enabled();
    });
}

Result<void> Autostart::enable() {
    auto agent = this->agent();
    if (!agent)
        return tl::unexpected(agent.error());
    if (!m_entry)
        return (*agent)->enable();
    // Refuse what the entry cannot carry before anything is written.
    if (auto text = m_entry->text(); !text)
        return tl::unexpected(text.error());
    if (auto r = (*agent)->enable(); !r)
        return r;
    auto written = m_entry->write();
    // The launch agent says on; without an entry the session would not start us. An entry
    // left from before still does (the failed write replaced nothing).
    if (written)
        m_off_despite_launch_agent = false;
    else if (!m_entry->exists().value_or(false))
        (void)(*agent)->disable();
    return written;
}

Result<void> Autostart::disable() {
    auto agent = this->agent();
    if (!agent)
        return tl::unexpected(agent.error());
    if (!m_entry)
        return (*agent)->disable();
    if (auto r = m_entry->remove(); !r)
        return r;
    auto removed = (*agent)->disable();
    // The launch agent still says on: put the entry back so that the session agrees.
    if (!removed)
        (void)m_entry->write();
    else
        m_off_despite_launch_agent = false;
    return removed;
}

Result<void> Autostart::repair() {
    auto agent = this->agent();
    if (!agent)
        return tl::unexpected(agent.error());
    // Without a home there is no launch agent, so nothing says on.
    if (!m_entry || !(*agent)->is_enabled().value_or(false))
        return {};
    auto ensured = m_entry->ensure();
    if (ensured)
        return {};
    // A stale entry that the failed write left in place starts another program or none: off
    // either way, and the launch agent is the record of that.
    if (!(*agent)->disable())
        m_off_despite_launch_agent = true;
    return ensured;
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
