#include "platform/shell/gtk/download_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace platform::shell::gtk {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;
constexpr std::uint64_t TiB = 1024 * GiB;
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

struct ReserveCase {
    const char* name;
    std::uint64_t size;
    std::uint64_t reserve;
};

void PrintTo(const ReserveCase& row, std::ostream* out) {
    *out << row.name;
}

class FreeSpaceReserve : public testing::TestWithParam<ReserveCase> {};

TEST_P(FreeSpaceReserve, IsTheSmallerOfOneGibAndFivePercent) {
    EXPECT_EQ(free_space_reserve(GetParam().size), GetParam().reserve);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeSpaceReserve,
    testing::Values(ReserveCase{"Empty", 0, 0}, ReserveCase{"TinyRoundsDown", 19, 0},
                    ReserveCase{"TwentyBytes", 20, 1}, ReserveCase{"SixteenMib", 16 * MiB, 838860},
                    ReserveCase{"TenGib", 10 * GiB, 512 * MiB},
                    // Where 5 % reaches 1 GiB, and beyond.
                    ReserveCase{"TwentyGib", 20 * GiB, GiB},
                    ReserveCase{"JustUnderTwentyGib", 20 * GiB - 20, GiB - 1},
                    ReserveCase{"FourTib", 4 * TiB, GiB},
                    // No overflow on the largest size a file system could report.
                    ReserveCase{"Largest", most, GiB}),
    [](const testing::TestParamInfo<ReserveCase>& info) { return info.param.name; });

struct SpaceCase {
    const char* name;
    std::uint64_t size;
    std::uint64_t available;
    std::uint64_t still_to_come;
    bool go_on;
    std::uint64_t look_again_after;
};

void PrintTo(const SpaceCase& row, std::ostream* out) {
    *out << row.name;
}

class JudgeFreeSpace : public testing::TestWithParam<SpaceCase> {};

TEST_P(JudgeFreeSpace, StopsBeforeTheReserveAndLooksMoreOftenNearIt) {
    const SpaceCase& c = GetParam();
    const SpaceVerdict verdict = judge_free_space(c.size, c.available, c.still_to_come);
    EXPECT_EQ(verdict.go_on, c.go_on);
    if (c.go_on) {
        EXPECT_EQ(verdict.look_again_after, c.look_again_after);
    }
}

// On a 100 GiB file system the reserve is 1 GiB and a download stops 128 MiB above it; on a
// 16 MiB one the reserve is 819.2 KiB and a download stops 4 MiB above it.
constexpr std::uint64_t big = 100 * GiB;
constexpr std::uint64_t allowance = 128 * MiB;
constexpr std::uint64_t small = 16 * MiB;
constexpr std::uint64_t small_reserve = 838860;
constexpr std::uint64_t small_allowance = 4 * MiB;

TEST(WriteAllowance, IsAnEighthOfTheReserveAndAtLeastFourMib) {
    EXPECT_EQ(write_allowance(0), 4 * MiB);
    EXPECT_EQ(write_allowance(small_reserve), small_allowance);
    EXPECT_EQ(write_allowance(32 * MiB), 4 * MiB);
    EXPECT_EQ(write_allowance(40 * MiB), 5 * MiB);
    EXPECT_EQ(write_allowance(GiB), allowance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeFreeSpace,
    testing::Values(
        SpaceCase{"FarFromTheReserve", big, 50 * GiB, 0, true, max_look_interval_bytes},
        SpaceCase{"HalfOfWhatIsLeft", big, GiB + allowance + 6 * MiB, 0, true, 3 * MiB},
        SpaceCase{"NeverMoreOftenThanTheLeast", big, GiB + allowance + KiB, 0, true,
                  min_look_interval_bytes},
        SpaceCase{"ExactlyAtTheAllowance", big, GiB + allowance, 0, true, min_look_interval_bytes},
        SpaceCase{"WithinTheAllowance", big, GiB + allowance - 1, 0, false, 0},
        SpaceCase{"BelowTheReserve", big, GiB / 2, 0, false, 0},
        SpaceCase{"NothingFree", big, 0, 0, false, 0},
        // What the server announced must fit beside the reserve too.
        SpaceCase{"AnnouncedFits", big, GiB + allowance + 10 * MiB, 10 * MiB, true,
                  min_look_interval_bytes},
        SpaceCase{"AnnouncedOneByteTooMany", big, GiB + allowance + 10 * MiB, 10 * MiB + 1, false,
                  0},
        SpaceCase{"AnnouncedMoreThanTheFileSystem", big, 50 * GiB, most, false, 0},
        SpaceCase{"SmallFileSystem", small, small_reserve + small_allowance + 2 * MiB, 0, true,
                  MiB},
        SpaceCase{"SmallFileSystemFull", small, small_reserve + small_allowance - 1, 0, false, 0},
        // Whatever the figures, nothing overflows.
        SpaceCase{"LargestFigures", most, most, 0, true, max_look_interval_bytes}),
    [](const testing::TestParamInfo<SpaceCase>& info) { return info.param.name; });

// A download on a small file system, its data in chunks of several sizes, looked at as the
// backend does: at the first chunk that brings what came since the last look to the verdict's
// figure. It is stopped while the reserve is still whole: each look comes before half of what
// is left above the allowance is gone, or within the least interval, and a chunk is far smaller
// than the allowance.
TEST(JudgeFreeSpaceOverADownload, StopsBeforeTheReserve) {
    const std::uint64_t reserve = free_space_reserve(small);
    for (std::uint64_t chunk : {std::uint64_t{1} << 12, 16 * KiB, 64 * KiB, MiB}) {
        std::uint64_t available = small - 64 * KiB;
        std::uint64_t since_look = 0;
        std::uint64_t look_after = 0;
        int looks = 0;
        for (;;) {
            if (since_look >= look_after) {
                ++looks;
                since_look = 0;
                const SpaceVerdict verdict = judge_free_space(small, available, 0);
                if (!verdict.go_on)
                    break;
                look_after = verdict.look_again_after;
            }
            ASSERT_GE(available, chunk) << chunk;
            available -= chunk;
            since_look += chunk;
        }
        EXPECT_GE(available, reserve) << chunk;
        EXPECT_LT(available, reserve + small_allowance) << chunk;
        // Not a look per chunk: a few dozen for the whole file system.
        EXPECT_LT(looks, 64) << chunk;
    }
}

struct SizeCase {
    std::uint64_t bytes;
    const char* text;
};

TEST(SizeText, BinaryUnitsWithOneDecimal) {
    const SizeCase cases[] = {{0, "0 bytes"},
                              {1, "1 byte"},
                              {1023, "1023 bytes"},
                              {1024, "1.0 KiB"},
                              {1587, "1.5 KiB"},
                              {1588, "1.6 KiB"},
                              {free_space_reserve(32 * MiB), "1.6 MiB"},
                              {MiB - 52, "1023.9 KiB"},
                              {MiB - 51, "1.0 MiB"},
                              {GiB, "1.0 GiB"},
                              {TiB, "1.0 TiB"},
                              {1024 * TiB, "1.0 PiB"},
                              {most, "16.0 EiB"}};
    for (const SizeCase& c : cases)
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

} // namespace
} // namespace platform::shell::gtk
