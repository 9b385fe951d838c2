#include "platform/shell/gtk/print_guard.h"

#include <algorithm>

namespace platform::shell::gtk {

PrintGuard::Verdict PrintGuard::requested(bool user_action, Clock::time_point now) {
    if (m_open)
        return drop(Reason::DialogOpen, now);
    if (!user_action)
        return drop(Reason::NoUserAction, now);
    m_open = true;
    // The user printed: the next drop starts a burst of its own.
    m_last_drop.reset();
    return Verdict::Show;
}

PrintGuard::Verdict PrintGuard::drop(Reason reason, Clock::time_point now) {
    m_reason = reason;
    const bool first = !m_last_drop || now - *m_last_drop >= m_settings.quiet;
    // Times given out of order never shorten the spell.
    m_last_drop = std::max(now, m_last_drop.value_or(now));
    return first ? Verdict::DropAndReport : Verdict::Drop;
}

} // namespace platform::shell::gtk
