#include "platform/shell/gtk/reload_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadBackoff::Clock;

// Each row: how long the page stayed up after each reload before its web process ended again,
// and the waits the back-off must give, the first for the first end.
struct Row {
    const char* name;
    std::vector<std::chrono::milliseconds> up_for;
    std::vector<std::chrono::milliseconds> waits;
};

class ReloadBackoffSchedule : public testing::TestWithParam<Row> {};

TEST_P(ReloadBackoffSchedule, GivesTheWaits) {
    const Row& row = GetParam();
    ReloadBackoff backoff;
    Clock::time_point now{};
    now += 5min; // the page ran a while before its first end
    std::vector<std::chrono::milliseconds> waits;
    for (std::size_t i = 0; i < row.waits.size(); ++i) {
        if (i > 0)
            now += waits.back() + row.up_for[i - 1];
        waits.push_back(backoff.next_delay(now));
    }
    EXPECT_EQ(waits, row.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReloadBackoffSchedule,
    testing::Values(Row{"EndsAtOnceEveryTime",
                        {0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms},
                        {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}},
                    Row{"StaysUpAWhileThenStartsAgain", {2s, 60s, 0ms}, {1s, 2s, 1s, 2s}},
                    Row{"JustShortOfRecovered", {59999ms, 59999ms}, {1s, 2s, 4s}},
                    Row{"RecoveredAfterTheCeiling",
                        {0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 1min},
                        {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 1s}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(ReloadBackoff, TakesItsSettings) {
    ReloadBackoff backoff({10ms, 25ms, 100ms});
    Clock::time_point now{};
    EXPECT_EQ(backoff.next_delay(now), 10ms);
    EXPECT_EQ(backoff.next_delay(now += 10ms), 20ms);
    EXPECT_EQ(backoff.next_delay(now += 20ms), 25ms);
    EXPECT_EQ(backoff.next_delay(now += 25ms + 100ms), 10ms);
}

} // namespace
} // namespace platform::shell::gtk
