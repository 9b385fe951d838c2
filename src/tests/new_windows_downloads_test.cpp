#include "app_fixture.h"

#include "lib/clock_tray.h"
#include "platform/opener/opener.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using platform::shell::DownloadEvent;
using platform::shell::NewWindowResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what the opener hands to the desktop; launches nothing.
class RecordingDesktop final : public platform::opener::Desktop {
  public:
    platform::Result<void> open_url(const std::string& url) override {
        calls.push_back("open " + url);
        return result();
    }
    platform::Result<void> reveal(const std::string& path) override {
        calls.push_back("reveal " + path);
        return result();
    }
    platform::Result<void> result() const {
        if (failing)
            return platform::fail(platform::ErrorCode::Unavailable, "no handler");
        return {};
    }

    std::vector<std::string> calls;
    bool failing = false;
};

class NewWindowsAndDownloads : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        desktop = std::make_shared<RecordingDesktop>();
        app->state<platform::opener::Opener>().replace_desktop(desktop);
        start();
    }

    std::optional<std::filesystem::path> slot() {
        auto& download_path = app->state<ClockTray>().download_path;
        std::lock_guard lock(download_path.mutex);
        return download_path.value;
    }

    std::shared_ptr<RecordingDesktop> desktop;
};

TEST_F(NewWindowsAndDownloads, EveryNewWindowRequestGoesToTheDefaultHandlerAndIsRefused) {
    // No test of scheme, host or origin: whatever the webview reports is handed on.
    const std::vector<std::string> urls = {"https://other.example/page?q=1#top",
                                           "mailto:someone@example.com", "tel:+4930123",
                                           "nobody-handles-this:anything", "smb://server/share"};
    for (const std::string& url : urls)
        EXPECT_EQ(backend->raise_new_window("main", url), NewWindowResponse::Deny) << url;
    std::vector<std::string> expected;
    for (const std::string& url : urls)
        expected.push_back("open " + url);
    EXPECT_EQ(desktop->calls, expected);
    // No window comes of it.
    auto operations = backend->operations();
    EXPECT_EQ(std::count_if(operations.begin(), operations.end(),
                            [](const std::string& op) { return op.starts_with("create_window"); }),
              1);
}

TEST_F(NewWindowsAndDownloads, LocalFilesAndTextWithoutASchemeAreNotOpened) {
    // A page could otherwise have a file it downloaded opened in its type's application.
    for (const std::string url : {"file:///home/u/Downloads/run.desktop", "FILE:///etc/passwd",
                                  "file:relative", "no scheme at all", ""})
        EXPECT_EQ(backend->raise_new_window("main", url), NewWindowResponse::Deny) << url;
    EXPECT_THAT(desktop->calls, IsEmpty());
}

TEST_F(NewWindowsAndDownloads, AFailureToOpenStillRefusesTheWindow) {
    desktop->failing = true;
    EXPECT_EQ(backend->raise_new_window("main", "unknown-scheme:x"), NewWindowResponse::Deny);
    EXPECT_THAT(desktop->calls, ElementsAre("open unknown-scheme:x"));
}

// One step of a download sequence and what the slot holds afterwards.
struct Step {
    DownloadEvent::Kind kind;
    std::optional<std::string> path;
    bool success = true;
    std::optional<std::string> slot_after;
};

struct DownloadCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> calls;
};

void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloadSequences : public NewWindowsAndDownloads,
                          public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadSequences, RevealWhatTheSlotSays) {
    for (const Step& step : GetParam().steps) {
        DownloadEvent event{step.kind, "https://host.test/file", step.path, step.success};
        EXPECT_TRUE(backend->raise_download("main", event));
        // The handler leaves a requested download's destination as proposed.
        EXPECT_EQ(event.path, step.path);
        EXPECT_EQ(slot(), step.slot_after);
    }
    EXPECT_EQ(desktop->calls, GetParam().calls);
}

constexpr auto requested = DownloadEvent::Kind::Requested;
constexpr auto finished = DownloadEvent::Kind::Finished;
const std::string first = "/home/u/Downloads/report (2).pdf";
const std::string second = "/home/u/Downloads/archive (1).tar.gz";

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSequences,
    ::testing::Values(
        DownloadCase{"OneThatSucceeds",
                     {{requested, first, false, first}, {finished, std::nullopt, true, {}}},
                     {"reveal " + first}},
        DownloadCase{"OneThatFails",
                     {{requested, first, false, first}, {finished, std::nullopt, false, {}}},
                     {}},
        // Both requested before either finishes: the first to finish reveals the second's
        // file, the second to finish reveals nothing.
        DownloadCase{"TwoOverlapping",
                     {{requested, first, false, first},
                      {requested, second, false, second},
                      {finished, std::nullopt, true, {}},
                      {finished, std::nullopt, true, {}}},
                     {"reveal " + second}},
        DownloadCase{"AFinishWithAPathOfItsOwnLeavesTheSlot",
                     {{requested, first, false, first}, {finished, second, true, first}},
                     {"reveal " + second}},
        DownloadCase{"AFailedFinishWithAPathRevealsNothing",
                     {{requested, first, false, first}, {finished, second, false, first}},
                     {}},
        DownloadCase{"AFinishWithNothingRemembered", {{finished, std::nullopt, true, {}}}, {}},
        DownloadCase{"ARequestWithoutADestinationEmptiesTheSlot",
                     {{requested, first, false, first},
                      {requested, std::nullopt, false, {}},
                      {finished, std::nullopt, true, {}}},
                     {}}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

TEST_F(NewWindowsAndDownloads, AFailedRevealIsIgnored) {
    desktop->failing = true;
    DownloadEvent request{requested, "https://host.test/file", first, false};
    EXPECT_TRUE(backend->raise_download("main", request));
    DownloadEvent done{finished, "https://host.test/file", std::nullopt, true};
    EXPECT_TRUE(backend->raise_download("main", done));
    EXPECT_THAT(desktop->calls, ElementsAre("reveal " + first));
    EXPECT_EQ(slot(), std::nullopt);
}

} // namespace
} // namespace velmora::testing
