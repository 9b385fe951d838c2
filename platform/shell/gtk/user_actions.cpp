#include "platform/shell/gtk/user_actions.h"

namespace platform::shell::gtk {

void UserActions::pressed(std::uint64_t number, Clock::time_point now) {
    expire(now);
    m_unspent.push_back(Press{number, now});
    while (m_unspent.size() > m_settings.most_kept)
        m_unspent.pop_front();
}

std::optional<std::uint64_t> UserActions::charge(Clock::time_point now) {
    expire(now);
    if (m_unspent.empty())
        return std::nullopt;
    const std::uint64_t number = m_unspent.front().number;
    m_unspent.pop_front();
    return number;
}

void UserActions::expire(Clock::time_point now) {
    while (!m_unspent.empty() && now - m_unspent.front().at > m_settings.lifetime)
        m_unspent.pop_front();
}

} // namespace platform::shell::gtk
