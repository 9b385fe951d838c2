#pragma once

// Which of the user's inputs a new-window request is charged to. The engine tells whether a
// request came from a user gesture, not from which input: every window.open call inside one
// click handler counts as a gesture. So the web view numbers each press it gets (a mouse button,
// a key, a touch) and charges the newest one to one request at most; a request finds none when
// that press is spent or too old. A press replaces the one before it, spent or not: presses that
// led to no request (on a blank part of the page, letters typed into a field) are no stock for
// later, so one action of the user opens one address at most.
//
// A press is noted when the web process dispatches it to the page, in any of its frames
// (scripts/user_input.js), so a page still busy with the last click cannot take the next one.
// Plain bookkeeping on the times given; one per web view, on the main thread.

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::shell::gtk {

class UserActions {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // How long after the press a request may still be charged to it: well beyond the
        // engine's own delay and the second it lets a gesture live on in timers.
        std::chrono::milliseconds lifetime{std::chrono::seconds(3)};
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

    Settings m_settings;
    // The newest press, while it is unspent.
    std::optional<Press> m_unspent;
};

} // namespace platform::shell::gtk
