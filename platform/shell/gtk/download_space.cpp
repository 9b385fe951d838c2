#include "platform/shell/gtk/download_space.h"

#include <algorithm>
#include <iterator>

namespace platform::shell::gtk {

std::uint64_t free_space_reserve(std::uint64_t size_bytes) {
    // Divided first: no size overflows.
    return std::min(reserve_cap_bytes,
                    size_bytes / 100 * reserve_percent + size_bytes % 100 * reserve_percent / 100);
}

std::uint64_t write_allowance(std::uint64_t reserve) {
    return std::max(min_write_allowance_bytes, reserve / 8);
}

SpaceVerdict judge_free_space(std::uint64_t size_bytes, std::uint64_t available_bytes,
                              std::uint64_t still_to_come) {
    const std::uint64_t reserve = free_space_reserve(size_bytes);
    // Each term is compared before it is taken away: no sum overflows.
    std::uint64_t headroom = available_bytes;
    for (std::uint64_t kept : {reserve, write_allowance(reserve), still_to_come}) {
        if (headroom < kept)
            return {false, 0};
        headroom -= kept;
    }
    // Half of what is left: the next look comes while the other half is still free, so looks
    // grow denser as the reserve nears and a download never writes past it between two.
    return {true, std::clamp(headroom / 2, min_look_interval_bytes, max_look_interval_bytes)};
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Tenths of the unit of `scale` bytes, rounded to the nearest (no product overflows: the
    // remainder is below 2^60 at most).
    const auto tenths = [&](std::uint64_t scale) {
        return bytes / scale * 10 + (bytes % scale * 10 + scale / 2) / scale;
    };
    std::size_t unit = 0;
    std::uint64_t scale = 1024;
    // 1023.96 KiB shows as 1.0 MiB, not 1024.0 KiB.
    while (unit + 1 < std::size(units) && tenths(scale) >= 10240) {
        scale *= 1024;
        ++unit;
    }
    const std::uint64_t shown = tenths(scale);
    return std::to_string(shown / 10) + "." + std::to_string(shown % 10) + " " + units[unit];
}

} // namespace platform::shell::gtk
