#include "platform/shell/gtk/user_downloads.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace platform::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = UserDownloads::Clock;

// One thing that happens, `after` the one before it.
struct Step {
    enum Kind {
        // The user presses a key or a mouse button that activates nothing (Enter in a field, a
        // click into a field or on a blank part of the page).
        Press,
        // The user types a character.
        Type,
        // The user clicks a control: a press, then its click.
        Click,
        // A navigation to `uri` that the engine marks as a user gesture.
        Gesture,
        // The server redirects such a navigation to `uri`.
        Redirect,
        // A navigation to `uri` that it does not.
        Navigation,
        // A frame other than the top one is answered from `uri`.
        FrameAnswer,
        // A download of `uri` starts.
        Download,
    } kind;
    std::chrono::milliseconds after{0};
    const char* uri = "";
};

struct Row {
    const char* name;
    std::vector<Step> steps;
    // For each download in order: whether it is the user's.
    std::vector<bool> users;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class UserDownloadsVerdicts : public testing::TestWithParam<Row> {};

TEST_P(UserDownloadsVerdicts, SavesWhatTheUserLedTo) {
    UserDownloads downloads;
    // Far from the clock's zero, as a steady clock's times are.
    Clock::time_point now{24h};
    std::uint64_t presses = 0;
    std::vector<bool> users;
    for (const Step& step : GetParam().steps) {
        now += step.after;
        switch (step.kind) {
        case Step::Press:
            downloads.pressed(++presses, now);
            break;
        case Step::Type:
            downloads.pressed(++presses, now, true);
            break;
        case Step::Click:
            downloads.pressed(++presses, now);
            downloads.clicked(presses, now);
            break;
        case Step::Gesture:
        case Step::Navigation:
            downloads.navigated(step.uri, step.kind == Step::Gesture, false, now);
            break;
        case Step::Redirect:
            downloads.navigated(step.uri, true, true, now);
            break;
        case Step::FrameAnswer:
            downloads.frame_answered(step.uri, now);
            break;
        case Step::Download:
            users.push_back(downloads.started(step.uri, now));
            break;
        }
    }
    EXPECT_EQ(users, GetParam().users);
}

constexpr auto P = Step::Press;
constexpr auto T = Step::Type;
constexpr auto C = Step::Click;
constexpr auto G = Step::Gesture;
constexpr auto R = Step::Redirect;
constexpr auto N = Step::Navigation;
constexpr auto F = Step::FrameAnswer;
constexpr auto D = Step::Download;

constexpr const char* report = "https://app.test/report.pdf";
constexpr const char* attachment = "https://app.test/attachment.bin";
constexpr const char* blob = "blob:https://app.test/0b5c";

// `each` `count` times; a repetition begins `every` after the last step of the one before.
std::vector<Step> repeated(int count, std::chrono::milliseconds every, std::vector<Step> each) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < each.size(); ++j) {
            Step step = each[j];
            if (i > 0 && j == 0)
                step.after = every;
            steps.push_back(step);
        }
    }
    return steps;
}

std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UserDownloadsVerdicts,
    testing::Values(
        Row{"NothingDoneNothingTheUsers", {{D, 0ms, attachment}}, {false}},
        Row{"AClickedLink", {{C}, {G, 5ms, report}, {D, 50ms, report}}, {true}},
        // The address a download names has no fragment.
        Row{"ALinkToAPartOfTheFile",
            {{C}, {G, 5ms, "https://app.test/report.pdf#page=2"}, {D, 50ms, report}},
            {true}},
        // A link to an address that the server redirects to the attachment.
        Row{"ARedirectedLink",
            {{C}, {G, 5ms, "https://app.test/latest"}, {R, 50ms, report}, {D, 10ms, report}},
            {true}},
        // However long the server takes to make the report; but not for ever.
        Row{"ASlowServer", {{C}, {G, 5ms, report}, {D, 9min, report}}, {true}},
        Row{"AnAnswerAfterTenMinutes", {{C}, {G, 5ms, report}, {D, 601s, report}}, {false}},
        // Two clicks half a second apart on a form whose answer comes 2 s later: both, and no
        // more.
        Row{"TwoClicksOnASlowForm",
            {{C},
             {G, 5ms, report},
             {C, 500ms},
             {G, 5ms, report},
             {D, 2s, report},
             {D, 500ms, report},
             {D, 500ms, report}},
            {true, true, false}},
        // An export fetches its table for 2 s, then clicks a link to it as a blob: URL, which
        // the engine no longer counts as a gesture; or does, for the newer click only.
        Row{"TwoClicksOnASlowExport",
            {{C},
             {C, 500ms},
             {N, 2s, blob},
             {D, 0ms, blob},
             {N, 500ms, blob},
             {D, 0ms, blob},
             {D, 100ms, blob}},
            {true, true, false}},
        Row{"TwoClicksOnASlowExportWithTheGestureCarriedOver",
            {{C},
             {C, 500ms},
             {G, 2s, blob},
             {D, 0ms, blob},
             {G, 500ms, blob},
             {D, 0ms, blob},
             {D, 100ms, blob}},
            {true, true, false}},
        Row{"FourQuickClicksOnADownloadLink",
            repeated(4, 150ms, {{C}, {G, 5ms, report}}) + std::vector<Step>{{D, 100ms, report},
                                                                            {D, 0ms, report},
                                                                            {D, 0ms, report},
                                                                            {D, 0ms, report},
                                                                            {D, 0ms, report}},
            {true, true, true, true, false}},
        // A click's script may start a download for it within five seconds.
        Row{"AClickLastsFiveSeconds", {{C}, {D, 5s, blob}}, {true}},
        Row{"AClickIsOverAfterFiveSeconds", {{C}, {D, 5001ms, blob}}, {false}},
        // A key every 1.6 s into a field, a hidden frame's download every 1.5 s.
        Row{"TypingPaysForNoTimer",
            repeated(8, 1500ms,
                     {{T}, {N, 100ms, attachment}, {F, 0ms, attachment}, {D, 0ms, attachment}}),
            std::vector<bool>(8, false)},
        // The page's handler of each key typed clicks a download link.
        Row{"TypingPaysForNoKeyHandler",
            repeated(4, 200ms, {{T}, {G, 5ms, attachment}, {D, 5ms, attachment}}),
            std::vector<bool>(4, false)},
        // Nor does a click on a button just before the key take that handler's download; the
        // export the button started does.
        Row{"AKeyHandlerTakesNoClick",
            {{C},
             {T, 100ms},
             {G, 5ms, attachment},
             {D, 5ms, attachment},
             {N, 1s, blob},
             {D, 0ms, blob}},
            {false, true}},
        // A click into a field, or on a blank part of the page, activates nothing.
        Row{"AClickOnNothing", {{P}, {N, 1s, blob}, {D, 0ms, blob}}, {false}},
        // A hidden frame that a timer adds right after a click on a button does not take the
        // click; the export that the button started does.
        Row{"AHiddenFrameTakesNoClick",
            {{C},
             {N, 1s, attachment},
             {F, 0ms, attachment},
             {D, 0ms, attachment},
             {N, 1s, blob},
             {D, 0ms, blob}},
            {false, true}},
        // One click whose handler clicks ten download links: its own download, no more.
        Row{"OneClickTenDownloads",
            {{C},
             {G, 5ms, "https://app.test/0"},
             {G, 0ms, "https://app.test/1"},
             {G, 0ms, "https://app.test/2"},
             {D, 10ms, "https://app.test/0"},
             {D, 0ms, "https://app.test/1"},
             {D, 0ms, "https://app.test/2"}},
            {true, false, false}},
        // The engine keeps the last of them only, and downloads that.
        Row{"OneClickTenDownloadsTheLastKept",
            {{C},
             {G, 5ms, "https://app.test/0"},
             {G, 0ms, "https://app.test/1"},
             {G, 0ms, "https://app.test/2"},
             {D, 10ms, "https://app.test/2"},
             {D, 0ms, "https://app.test/2"}},
            {true, false}},
        // A press that funded a download funds no navigation after it.
        Row{"APressSpentStaysSpent",
            {{C}, {G, 5ms, report}, {D, 10ms, report}, {G, 1s, report}, {D, 10ms, report}},
            {true, false}},
        Row{"ANavigationLongAfterThePress", {{P}, {G, 3001ms, report}, {D, 10ms, report}}, {false}},
        // A click on a link that led to a page leaves nothing for a timer's download after it.
        Row{"AClickSpentOnAPage",
            {{C}, {G, 5ms, "https://app.test/page"}, {N, 1s, attachment}, {D, 0ms, attachment}},
            {false}},
        // A form sent with Enter: a key press, no click.
        Row{"AFormSentWithAKey", {{P}, {G, 5ms, report}, {D, 1s, report}}, {true}},
        // The engine's word alone is not enough: each gesture takes a press.
        Row{"AGestureWithoutAPress", {{G, 0ms, report}, {D, 1s, report}}, {false}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(UserDownloads, KeepsABoundedNumberOfClicks) {
    UserDownloads downloads({3s, 10min, 5s, 3});
    Clock::time_point now{24h};
    for (std::uint64_t press = 1; press <= 5; ++press) {
        downloads.pressed(press, now);
        downloads.clicked(press, now);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(downloads.started(blob, now)) << i;
    EXPECT_FALSE(downloads.started(blob, now));
}

// Long data: addresses are kept in part; two that begin alike are still told apart.
TEST(UserDownloads, TellsLongAddressesApart) {
    UserDownloads downloads;
    Clock::time_point now{24h};
    const std::string head = "data:text/csv," + std::string(4096, 'a');
    downloads.pressed(1, now);
    downloads.navigated(head + "b", true, false, now);
    EXPECT_FALSE(downloads.started(head + "c", now));
    EXPECT_FALSE(downloads.started(head, now));
    EXPECT_TRUE(downloads.started(head + "b", now));
}

} // namespace
} // namespace platform::shell::gtk
