/*
 * Hands the newest press to at most one request, within its lifetime.
 */
#include "platform/shell/gtk/user_actions.h"

#include <utility>

namespace platform::shell::gtk {

void UserActions::pressed(std::uint64_t number, Clock::time_point now) {
    m_unspent = Press{number, now};
}

std::optional<std::uint64_t> UserActions::charge(Clock::time_point now) {
    const std::optional<Press> press = std::exchange(m_unspent, std::nullopt);
    // The press is already spent here; at the 3 s default, 3000 ms later is charged, 3001 ms is
    // not.
    if (!press || now - press->at > m_settings.lifetime)
        return std::nullopt;
    return press->number;
}

} // namespace platform::shell::gtk
