#pragma once

// How many addresses the opener hands to the desktop. A page can ask for any number from one
// click (window.open in a loop), and each one starts a process of the desktop's. So:
//   - every address must be charged to a user action (a click, a key press) that the window
//     shell numbered, and each action opens one address at most;
//   - over all actions, a bucket of `burst` addresses refills one every `refill_every`, which
//     a person clicking links at human speed never empties;
//   - what is dropped is reported once per burst: the first drop after an address was handed
//     on, or after `quiet` without drops, says so; the rest of the burst is silent.
// Plain bookkeeping on the times given; owned by the opener, on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace platform::opener {

class OpenLimit {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // Thirty links in a row as fast as a person clicks, and one a second for as long as
        // they like; a held key's repeat (some thirty presses a second) opens no more.
        std::size_t burst = 30;
        std::chrono::milliseconds refill_every{std::chrono::seconds(1)};
        std::chrono::milliseconds quiet{std::chrono::seconds(2)};
    };

    OpenLimit() = default;
    explicit OpenLimit(Settings settings);

    // Spends the user action on an address. Why not, when it may not: there is no action, or
    // it was spent already.
    [[nodiscard]] std::optional<std::string> spend_action(std::optional<std::uint64_t> action);
    // Takes one address from the bucket at `now`; false when it is empty.
    [[nodiscard]] bool take(Clock::time_point now);
    // An address was handed on: the next drop starts a new burst.
    void handed_on();
    // An address was dropped at `now`: whether this is the burst's first drop, to be reported.
    [[nodiscard]] bool dropped(Clock::time_point now);

  private:
    Settings m_settings;
    // Recently spent actions; the shell numbers them anew each time, so a short memory does.
    std::deque<std::uint64_t> m_spent;
    double m_tokens = 0;
    std::optional<Clock::time_point> m_refilled_at;
    bool m_in_burst = false;
    std::optional<Clock::time_point> m_last_drop;
};

} // namespace platform::opener
