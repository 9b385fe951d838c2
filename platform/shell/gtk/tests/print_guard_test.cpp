#include "platform/shell/gtk/print_guard.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace platform::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Verdict = PrintGuard::Verdict;
using Reason = PrintGuard::Reason;

// One step of a row: a print request at `at` after the start of the row (with or without a
// press of the user charged to it) and what becomes of it, or the open dialog going.
struct Step {
    std::chrono::milliseconds at;
    enum Kind { Request, Pressed, Close } kind;
    Verdict verdict = Verdict::Show;
};

Step request(std::chrono::milliseconds at, Verdict verdict) {
    return {at, Step::Request, verdict};
}
Step pressed(std::chrono::milliseconds at, Verdict verdict) {
    return {at, Step::Pressed, verdict};
}
Step close(std::chrono::milliseconds at) {
    return {at, Step::Close};
}

struct GuardCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const GuardCase& row, std::ostream* out) {
    *out << row.name;
}

class PrintGuardVerdicts : public testing::TestWithParam<GuardCase> {};

TEST_P(PrintGuardVerdicts, ShowsOneDialogForAPressAndReportsEachBurstOnce) {
    PrintGuard guard;
    // Far from the clock's zero, as a steady clock's times are.
    const PrintGuard::Clock::time_point start{24h};
    int index = 0;
    for (const Step& step : GetParam().steps) {
        if (step.kind == Step::Close)
            guard.closed();
        else
            EXPECT_EQ(guard.requested(step.kind == Step::Pressed, start + step.at), step.verdict)
                << "step " << index << " at " << step.at.count() << " ms";
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintGuardVerdicts,
    testing::Values(GuardCase{"APressShows", {pressed(0ms, Verdict::Show)}},
                    // A frame asking every 3 s with nobody acting: one line for all of it.
                    GuardCase{"NobodyActingIsOneBurst",
                              {request(0ms, Verdict::DropAndReport), request(3s, Verdict::Drop),
                               request(6s, Verdict::Drop), request(59s, Verdict::Drop)}},
                    GuardCase{"AQuietMinuteStartsANewBurst",
                              {request(0ms, Verdict::DropAndReport),
                               request(60s, Verdict::DropAndReport), request(61s, Verdict::Drop)}},
                    // While the dialog is open even a request with a press is dropped; the dialog
                    // shown starts a new burst.
                    GuardCase{"OneDialogAtATime",
                              {request(0ms, Verdict::DropAndReport), pressed(1s, Verdict::Show),
                               request(2s, Verdict::DropAndReport), pressed(3s, Verdict::Drop),
                               close(4s), pressed(5s, Verdict::Show), close(6s),
                               request(7s, Verdict::DropAndReport)}},
                    GuardCase{"TimesOutOfOrderDoNotEndABurst",
                              {request(60s, Verdict::DropAndReport), request(0ms, Verdict::Drop),
                               request(119s, Verdict::Drop)}}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST(PrintGuard, SaysWhyItDropped) {
    PrintGuard guard;
    const PrintGuard::Clock::time_point now{24h};
    EXPECT_EQ(guard.requested(false, now), Verdict::DropAndReport);
    EXPECT_EQ(guard.last_reason(), Reason::NoUserAction);
    EXPECT_EQ(guard.requested(true, now), Verdict::Show);
    EXPECT_TRUE(guard.is_dialog_open());
    EXPECT_EQ(guard.requested(true, now), Verdict::DropAndReport);
    EXPECT_EQ(guard.last_reason(), Reason::DialogOpen);
    guard.closed();
    EXPECT_FALSE(guard.is_dialog_open());
}

} // namespace
} // namespace platform::shell::gtk
