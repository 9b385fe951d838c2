#include "platform/shell/gtk/user_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = UserActions::Clock;

// One thing that happens, `after` the one before it: a press, or a request that the engine
// marks as a user gesture.
struct Step {
    enum Kind { Press, Request } kind;
    std::chrono::milliseconds after{0};
};

struct Row {
    const char* name;
    std::vector<Step> steps;
    // What each request was charged to, in order (0: nothing).
    std::vector<std::uint64_t> charged;
};

class UserActionsCharging : public testing::TestWithParam<Row> {};

TEST_P(UserActionsCharging, ChargesEachPressOnce) {
    UserActions actions;
    Clock::time_point now{};
    now += 1h;
    std::vector<std::uint64_t> charged;
    std::uint64_t presses = 0;
    for (const Step& step : GetParam().steps) {
        now += step.after;
        if (step.kind == Step::Press)
            actions.pressed(++presses, now);
        else
            charged.push_back(actions.charge(now).value_or(0));
    }
    EXPECT_EQ(charged, GetParam().charged);
}

constexpr auto P = Step::Press;
constexpr auto R = Step::Request;

INSTANTIATE_TEST_SUITE_P(
    Rows, UserActionsCharging,
    testing::Values(
        Row{"NoPressNoCharge", {{R}, {R, 10ms}}, {0, 0}},
        Row{"ALoopInOneClickGetsOne", {{P}, {R, 5ms}, {R}, {R}, {R}}, {1, 0, 0, 0}},
        Row{"ClicksAtHumanSpeed",
            {{P}, {R, 5ms}, {P, 400ms}, {R, 5ms}, {P, 300ms}, {R, 5ms}},
            {1, 2, 3}},
        Row{"ADoubleClickOnALinkOpensItTwice", {{P}, {R, 5ms}, {P, 80ms}, {R, 5ms}}, {1, 2}},
        // Clicks on a blank part of the page, then one on a button opening eight.
        Row{"PressesThatOpenedNothingDoNotPileUp",
            {{P},
             {P, 300ms},
             {P, 300ms},
             {P, 300ms},
             {P, 300ms},
             {P, 300ms},
             {R, 5ms},
             {R},
             {R},
             {R},
             {R},
             {R},
             {R},
             {R}},
            {6, 0, 0, 0, 0, 0, 0, 0}},
        // Eight letters typed; the field's handler opens eight at the eighth.
        Row{"TypedLettersOpenOne",
            {{P},
             {P, 50ms},
             {P, 50ms},
             {P, 50ms},
             {P, 50ms},
             {P, 50ms},
             {P, 50ms},
             {P, 50ms},
             {R, 5ms},
             {R},
             {R},
             {R},
             {R},
             {R},
             {R},
             {R}},
            {8, 0, 0, 0, 0, 0, 0, 0}},
        // Both presses reached the web view before the engine asked for either
        // window: the newer one stands for both.
        Row{"TwoQuickClicksBeforeTheirRequests",
            {{P}, {P, 30ms}, {R, 5ms}, {R, 5ms}, {R, 5ms}},
            {2, 0, 0}},
        Row{"ASpentPressStaysSpentUntilTheNext",
            {{P}, {R, 5ms}, {R, 500ms}, {P, 500ms}, {R, 5ms}},
            {1, 0, 2}},
        Row{"APressExpires", {{P}, {R, 3001ms}}, {0}},
        Row{"APressJustInTime", {{P}, {R, 3000ms}}, {1}},
        // An expired press is gone: the one after it is charged, not the old one.
        Row{"APressAfterAnExpiredOne",
            {{P}, {R, 3001ms}, {P, 10ms}, {R, 5ms}, {R, 5ms}},
            {0, 2, 0}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(UserActions, TakesItsLifetime) {
    UserActions actions({50ms});
    Clock::time_point now{};
    actions.pressed(7, now);
    actions.pressed(8, now);
    EXPECT_EQ(actions.charge(now + 50ms), 8u);
    actions.pressed(9, now + 60ms);
    EXPECT_EQ(actions.charge(now + 111ms), std::nullopt);
}

} // namespace
} // namespace platform::shell::gtk
