#pragma once

// Which of the user's inputs a new-window request is charged to. The engine tells whether a
// request came from a user gesture, not from which input: every window.open call inside one
// click handler counts as a gesture. So the web view numbers each press it gets (a mouse button,
// a key, a touch) and charges each to one request at most, the oldest first; a request finds
// none when every recent press is spent. An input that led to no request expires after a while,
// so presses on a page's own controls do not pile up into a stock for later.
//
// A press is noted when the web process dispatches it to the page (scripts/user_input.js), so a
// page still busy with the last click cannot take the next one. Two quick clicks on two links
// each take a press of their own, the oldest first. Plain bookkeeping on the times given; one
// per web view, on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace platform::shell::gtk {

class UserActions {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // How long after the press a request may still be charged to it: well beyond the
        // engine's own delay and the second it lets a gesture live on in timers.
        std::chrono::milliseconds lifetime{std::chrono::seconds(3)};
        // Unspent presses kept at most (the oldest go first).
        std::size_t most_kept = 8;
    };

    UserActions() = default;
    explicit UserActions(Settings settings) : m_settings(settings) {}

    // The user pressed something on the web view at `now`; `number` names the press, unlike
    // any press before it in any web view.
    void pressed(std::uint64_t number, Clock::time_point now);
    // A request that the engine marks as a user gesture arrived at `now`: the number of the
    // press it is charged to, or none.
    std::optional<std::uint64_t> charge(Clock::time_point now);

  private:
    struct Press {
        std::uint64_t number = 0;
        Clock::time_point at;
    };
    void expire(Clock::time_point now);

    Settings m_settings;
    std::deque<Press> m_unspent;
};

} // namespace platform::shell::gtk
