#include "platform/opener/open_limit.h"

#include <gtest/gtest.h>

namespace platform::opener {
namespace {

using namespace std::chrono_literals;
using Clock = OpenLimit::Clock;

TEST(OpenLimit, EachUserActionOpensOneAddress) {
    OpenLimit limit;
    EXPECT_EQ(limit.spend_action(1), std::nullopt);
    EXPECT_NE(limit.spend_action(1), std::nullopt);
    EXPECT_NE(limit.spend_action(1), std::nullopt);
    EXPECT_EQ(limit.spend_action(2), std::nullopt);
    EXPECT_NE(limit.spend_action(2), std::nullopt);
}

TEST(OpenLimit, NoUserActionOpensNothing) {
    OpenLimit limit;
    const auto why = limit.spend_action(std::nullopt);
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, "no click or key press of the user is left for it (one address per action)");
}

TEST(OpenLimit, TheBucketHoldsABurstAndRefills) {
    OpenLimit limit;
    Clock::time_point now{};
    now += 1h;
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(limit.take(now)) << i;
    EXPECT_FALSE(limit.take(now));
    EXPECT_FALSE(limit.take(now + 999ms));
    EXPECT_TRUE(limit.take(now + 1s));
    EXPECT_FALSE(limit.take(now + 1s));
    // Full again after a minute, and no fuller after an hour.
    now += 1h;
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(limit.take(now)) << i;
    EXPECT_FALSE(limit.take(now));
}

TEST(OpenLimit, APersonClickingLinksIsNeverRefused) {
    OpenLimit limit;
    Clock::time_point now{};
    // Forty links as fast as a person clicks them, then one a second for ten minutes.
    for (int i = 0; i < 40; ++i) {
        now += 300ms;
        EXPECT_TRUE(limit.take(now)) << "link " << i;
    }
    for (int i = 0; i < 600; ++i) {
        now += 1s;
        EXPECT_TRUE(limit.take(now)) << "second " << i;
    }
}

TEST(OpenLimit, AHeldKeyOpensNoMoreThanTheBound) {
    OpenLimit limit;
    Clock::time_point now{};
    int taken = 0;
    // Thirty repeats a second for a minute.
    for (int i = 0; i < 1800; ++i, now += 33ms)
        taken += limit.take(now) ? 1 : 0;
    EXPECT_LE(taken, 30 + 60);
}

TEST(OpenLimit, ADropIsReportedOncePerBurst) {
    OpenLimit limit({30, 1s, 2s});
    Clock::time_point now{};
    EXPECT_TRUE(limit.dropped(now));
    for (int i = 0; i < 299; ++i)
        EXPECT_FALSE(limit.dropped(now + 1ms * i));
    // An address handed on ends the burst.
    limit.handed_on();
    EXPECT_TRUE(limit.dropped(now + 1s));
    EXPECT_FALSE(limit.dropped(now + 2s));
    // So does a quiet spell.
    EXPECT_TRUE(limit.dropped(now + 4001ms));
    EXPECT_FALSE(limit.dropped(now + 4002ms));
}

} // namespace
} // namespace platform::opener
