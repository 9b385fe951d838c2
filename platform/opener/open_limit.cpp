/*
 * Keeps the opener's three checks. The first is a short memory of spent action numbers. The second
 * is a token bucket refilled in proportion to the time elapsed. The third is a burst flag that
 * lets only the first drop of a run be reported.
 */
#include "platform/opener/open_limit.h"

#include <algorithm>

namespace platform::opener {

namespace {

// Once 64 newer actions are recorded, an older number is forgotten and would be accepted again.
constexpr std::size_t spent_actions_kept = 64;

} // namespace

OpenLimit::OpenLimit(Settings settings) : m_settings(settings) {}

std::optional<std::string> OpenLimit::spend_action(std::optional<std::uint64_t> action) {
    if (!action)
        return "no click or key press of the user is left for it (one address per action)";
    if (std::find(m_spent.begin(), m_spent.end(), *action) != m_spent.end())
        return "its click or key press has opened an address already (one address per action)";
    m_spent.push_back(*action);
    if (m_spent.size() > spent_actions_kept)
        m_spent.pop_front();
    return std::nullopt;
}

bool OpenLimit::take(Clock::time_point now) {
    const double burst = static_cast<double>(m_settings.burst);
    // The first call starts the bucket full, with `burst` tokens.
    if (!m_refilled_at) {
        m_tokens = burst;
    } else if (now > *m_refilled_at && m_settings.refill_every.count() > 0) {
        // Tokens refill in fractions: 500 ms elapsed with a one-second refill adds 0.5, capped at
        // `burst`.
        const std::chrono::duration<double, std::milli> elapsed = now - *m_refilled_at;
        m_tokens = std::min(burst, m_tokens + elapsed / m_settings.refill_every);
    }
    // An earlier `now` moves the refill point neither back nor forward, so it adds nothing.
    m_refilled_at = std::max(now, m_refilled_at.value_or(now));
    if (m_tokens < 1.0)
        return false;
    m_tokens -= 1.0;
    return true;
}

void OpenLimit::handed_on() {
    m_in_burst = false;
}

bool OpenLimit::dropped(Clock::time_point now) {
    // The comparison is strict, so a drop exactly `quiet` after the last one still belongs to the
    // same burst.
    const bool quiet_before = !m_last_drop || now - *m_last_drop > m_settings.quiet;
    m_last_drop = now;
    const bool first = !m_in_burst || quiet_before;
    m_in_burst = true;
    return first;
}

} // namespace platform::opener
