#pragma once

// The clock as the web application's page reports it.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::clock {

struct ClockState {
    bool clockedIn = false;
    std::optional<std::int64_t> clockedInSince; // ms since the Unix epoch
    std::int64_t clockedToday = 0;              // ms worked today as of fetchedAt
    std::int64_t fetchedAt = 0;                 // ms since the Unix epoch

    friend bool operator==(const ClockState&, const ClockState&) = default;
};

struct ClockUpdate {
    std::optional<ClockState> state; // none: nobody is signed in
    std::optional<std::string> error;

    friend bool operator==(const ClockUpdate&, const ClockUpdate&) = default;
};

} // namespace velmora::clock
