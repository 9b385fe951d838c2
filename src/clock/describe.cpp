#include "clock/describe.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace velmora::clock {

namespace {

constexpr std::string_view tooltip_prefix = "Velmora – ";

constexpr std::int64_t ms_per_minute = 60'000;
constexpr std::int64_t ms_per_hour = 3'600'000;

// The page's numbers are untrusted: signed overflow would be undefined, so wrap through the
// unsigned type, whose conversion back is defined as two's complement since C++20.
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

void append_two_digits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// Replaces every occurrence, scanning on after each inserted text so that a replacement is
// never searched again.
std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

} // namespace

std::string duration_text(std::int64_t milliseconds) {
    if (milliseconds < 0)
        milliseconds = 0;
    std::string out = std::to_string(milliseconds / ms_per_hour);
    out += ':';
    append_two_digits(out, static_cast<int>(milliseconds / ms_per_minute % 60));
    return out;
}

std::string local_time_text(std::int64_t milliseconds) {
    // Floor, not truncation: -1 ms lies in the last second before the epoch.
    std::int64_t seconds = milliseconds / 1000;
    if (milliseconds % 1000 < 0)
        --seconds;
    if (!std::in_range<std::time_t>(seconds))
        return {};
    auto instant = static_cast<std::time_t>(seconds);

    // localtime_r need not look at TZ again after the first call; tzset makes a change of the
    // user's time zone show at the next refresh.
    tzset();
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr)
        return {};
    // glibc still answers for instants hundreds of millions of years away; a wall-clock time
    // there means nothing, so keep to the years a calendar date can hold.
    auto year = static_cast<long long>(local.tm_year) + 1900;
    if (year < static_cast<int>(std::chrono::year::min()) ||
        year > static_cast<int>(std::chrono::year::max()))
        return {};

    std::string out;
    append_two_digits(out, local.tm_hour);
    out += ':';
    append_two_digits(out, local.tm_min);
    return out;
}

Display describe(const ClockUpdate& update, std::int64_t now, const Texts& texts) {
    Display display;
    if (!update.state) {
        display.status_text = update.error ? *update.error : std::string(texts.not_signed_in);
        display.tooltip = std::string(tooltip_prefix) + std::string(texts.not_signed_in);
        return display;
    }

    const ClockState& state = *update.state;
    std::int64_t elapsed = 0;
    if (state.clockedIn) {
        elapsed = wrapping_sub(now, state.fetchedAt);
        if (elapsed < 0)
            elapsed = 0;
    }
    std::string duration = duration_text(wrapping_add(state.clockedToday, elapsed));

    std::string state_text;
    if (state.clockedIn && state.clockedInSince) {
        state_text = replace_all(std::string(texts.in_since), "{time}",
                                 local_time_text(*state.clockedInSince));
        state_text = replace_all(std::move(state_text), "{duration}", duration);
    } else {
        state_text = replace_all(std::string(texts.today), "{duration}", duration);
    }

    display.status_text = update.error ? *update.error : state_text;
    display.tooltip = std::string(tooltip_prefix) + state_text;
    if (state.clockedIn)
        display.title = std::move(duration);
    display.toggle_text = state.clockedIn ? texts.clock_out : texts.clock_in;
    return display;
}

} // namespace velmora::clock
