#include "platform/shell/gtk/automatic_downloads.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace platform::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Verdict = AutomaticDownloads::Verdict;

// A download that no user action started, at `at` after the start of the row, and what becomes
// of it.
struct Start {
    std::chrono::milliseconds at;
    Verdict verdict;
};

struct VerdictCase {
    const char* name;
    std::vector<Start> starts;
};

void PrintTo(const VerdictCase& row, std::ostream* out) {
    *out << row.name;
}

// `count` starts `every` apart from `from` on: the first with `first`, the second with `second`,
// the rest with `rest`.
std::vector<Start> series(std::chrono::milliseconds from, std::chrono::milliseconds every,
                          int count, Verdict first, Verdict second, Verdict rest) {
    std::vector<Start> starts;
    for (int i = 0; i < count; ++i)
        starts.push_back({from + every * i, i == 0 ? first : i == 1 ? second : rest});
    return starts;
}

class AutomaticDownloadVerdicts : public testing::TestWithParam<VerdictCase> {};

TEST_P(AutomaticDownloadVerdicts, FirstOfABurstIsSavedAndFirstRefusalReported) {
    AutomaticDownloads downloads;
    // Far from the clock's zero, as a steady clock's times are.
    const AutomaticDownloads::Clock::time_point start{24h};
    int index = 0;
    for (const Start& download : GetParam().starts) {
        EXPECT_EQ(downloads.started(start + download.at), download.verdict)
            << "download " << index << " at " << download.at.count() << " ms";
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutomaticDownloadVerdicts,
    testing::Values(
        VerdictCase{"TheFirstIsSaved", {{0ms, Verdict::Save}}},
        // A hidden frame pointing at an attachment every 800 ms.
        VerdictCase{"AFloodGetsItsFirstOnly", series(0ms, 800ms, 30, Verdict::Save,
                                                     Verdict::RefuseAndReport, Verdict::Refuse)},
        // Not one a minute: the refused ones keep the spell going too.
        VerdictCase{"OneEveryFiftySecondsStaysRefused",
                    series(0ms, 50s, 12, Verdict::Save, Verdict::RefuseAndReport, Verdict::Refuse)},
        VerdictCase{"JustUnderAMinuteIsNoPause",
                    {{0ms, Verdict::Save}, {59999ms, Verdict::RefuseAndReport}}},
        // After a pause the next one is saved, and the next burst is reported again.
        VerdictCase{"APauseOfAMinuteStartsAfresh",
                    {{0ms, Verdict::Save},
                     {1s, Verdict::RefuseAndReport},
                     {2s, Verdict::Refuse},
                     {62s, Verdict::Save},
                     {63s, Verdict::RefuseAndReport},
                     {64s, Verdict::Refuse}}},
        VerdictCase{"OneNowAndThenIsAlwaysSaved",
                    series(0ms, 60s, 5, Verdict::Save, Verdict::Save, Verdict::Save)},
        // A time before the last one never ends the spell early.
        VerdictCase{"TimesOutOfOrder",
                    {{10s, Verdict::Save},
                     {5s, Verdict::RefuseAndReport},
                     {69s, Verdict::Refuse},
                     {129s, Verdict::Save}}}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

TEST(AutomaticDownloadSettings, TheSpellIsASetting) {
    AutomaticDownloads downloads({5s});
    const AutomaticDownloads::Clock::time_point start{24h};
    EXPECT_EQ(downloads.started(start), Verdict::Save);
    EXPECT_EQ(downloads.started(start + 4s), Verdict::RefuseAndReport);
    EXPECT_EQ(downloads.started(start + 9s), Verdict::Save);
}

} // namespace
} // namespace platform::shell::gtk
