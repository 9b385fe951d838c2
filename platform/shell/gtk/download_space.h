#pragma once

// How much of the free space of a file system a download may take. A download the user did not
// mean to be endless (or one a page started on its own) would otherwise fill the file system
// that holds the Downloads folder, and everything else writing there would fail. So a download
// leaves a reserve free: the smaller of 1 GiB and 5 % of the file system. Plain arithmetic on the
// figures given; the GTK backend looks them up with statvfs.

#include <cstdint>
#include <string>

namespace platform::shell::gtk {

inline constexpr std::uint64_t reserve_cap_bytes = std::uint64_t{1} << 30;
inline constexpr unsigned reserve_percent = 5;

// What the engine may write after a look at the free space before the download stops: data it
// has written but not yet reported (the looks trail the writes: on loopback a download was seen
// 1.7 MiB ahead of what the engine had reported), what comes before a cancel reaches it, and up
// to min_look_interval_bytes between looks near the end. A download is stopped while this much
// is still left above the reserve: an eighth of the reserve (128 MiB above 1 GiB, a fraction of
// a second of the fastest download), at least 4 MiB.
inline constexpr std::uint64_t min_write_allowance_bytes = std::uint64_t{4} << 20;
std::uint64_t write_allowance(std::uint64_t reserve);

// Bounds of the bytes received between two looks. A look costs a statvfs call; far from the
// reserve they come every 8 MiB, nearer it after half of what is left, never more often than
// every 64 KiB (within the allowance above).
inline constexpr std::uint64_t max_look_interval_bytes = std::uint64_t{8} << 20;
inline constexpr std::uint64_t min_look_interval_bytes = std::uint64_t{64} << 10;

// The free space kept on a file system of `size_bytes`: the smaller of 1 GiB and 5 % of it.
std::uint64_t free_space_reserve(std::uint64_t size_bytes);

struct SpaceVerdict {
    // Whether the download may go on. When not, it is stopped and its files removed.
    bool go_on = true;
    // Received bytes, of all downloads, after which to look again.
    std::uint64_t look_again_after = max_look_interval_bytes;
};

// Judges a download from a look at its file system: `size_bytes` in all, `available_bytes` free
// for the user; `still_to_come` is what the server announced and has not sent yet (0 when it
// announced nothing). The download goes on while what is free, less what is still to come and
// the write allowance of the reserve, stays at or above the reserve.
SpaceVerdict judge_free_space(std::uint64_t size_bytes, std::uint64_t available_bytes,
                              std::uint64_t still_to_come);

// `bytes` for a line on stderr, in binary units with one decimal: "512 bytes", "1.6 MiB",
// "1.0 GiB". Plain spaces, whatever the locale, so that the line can be searched for.
std::string size_text(std::uint64_t bytes);

} // namespace platform::shell::gtk
