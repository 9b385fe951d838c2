#include "platform/shell/gtk/automatic_downloads.h"

#include <algorithm>

namespace platform::shell::gtk {

AutomaticDownloads::Verdict AutomaticDownloads::started(Clock::time_point now) {
    const bool first = !m_last || now - *m_last >= m_settings.quiet;
    // Times given out of order never shorten the spell.
    m_last = std::max(now, m_last.value_or(now));
    if (first) {
        m_reported = false;
        return Verdict::Save;
    }
    if (m_reported)
        return Verdict::Refuse;
    m_reported = true;
    return Verdict::RefuseAndReport;
}

} // namespace platform::shell::gtk
