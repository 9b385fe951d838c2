#pragma once

// Turns the page's last clock update into the tray's four clock texts.
//
// Thread: describe() reads and re-reads the process's time zone settings (tzset), so call it on
// the main thread, where the tray lives; it touches nothing else.

#include "clock/records.h"
#include "clock/texts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::clock {

struct Display {
    std::string status_text;          // first line of the tray menu
    std::string tooltip;              // always the state, never the error text
    std::optional<std::string> title; // beside the icon; none while not clocked in
    // Points into the Texts table given to describe(), which outlives every use of it. None
    // when nobody is signed in: the clock-in/out entry is then disabled.
    std::optional<std::string_view> toggle_text;

    friend bool operator==(const Display&, const Display&) = default;
};

// `now` is milliseconds since the Unix epoch. Every input gives a result: times are taken as
// the page sent them, with wrap-around arithmetic and negatives counted as zero.
[[nodiscard]] Display describe(const ClockUpdate& update, std::int64_t now, const Texts& texts);

// "H:MM" for a duration in milliseconds, cut (not rounded) to whole minutes; negative is 0:00.
[[nodiscard]] std::string duration_text(std::int64_t milliseconds);

// "HH:MM" of an instant (milliseconds since the Unix epoch) on the local wall clock, with the
// UTC offset in force at that instant under the time zone set at the moment of the call. Empty
// when the local date is outside the years std::chrono::year can hold (-32767 to 32767).
[[nodiscard]] std::string local_time_text(std::int64_t milliseconds);

} // namespace velmora::clock
