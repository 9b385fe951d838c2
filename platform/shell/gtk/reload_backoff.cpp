/*
 * Doubles the reload wait from the previous one, measuring stability from when the last reload was
 * due.
 */
#include "platform/shell/gtk/reload_backoff.h"

#include <algorithm>

namespace platform::shell::gtk {

std::chrono::milliseconds ReloadBackoff::next_delay(Clock::time_point now) {
    // Measured from the planned reload, not the crash. With defaults: a crash at 0s waits 1s; a
    // crash at 3s (2s after that reload) waits 2s.
    const bool recovered = !m_reloaded_at || now - *m_reloaded_at >= m_settings.stable_after;
    // A non-positive delay would stay zero when doubled, so it restarts from the first wait.
    if (recovered || m_delay.count() <= 0)
        m_delay = m_settings.first_delay;
    else
        m_delay = std::min(m_delay * 2, m_settings.longest_delay);
    m_reloaded_at = now + m_delay;
    return m_delay;
}

} // namespace platform::shell::gtk
