/*
 * Tests how the main window's new-window requests and downloads are handled, with the opener's
 * desktop replaced by RecordingDesktop so URLs and paths are recorded instead of launched. Every
 * new-window request is denied: web, mail and phone addresses go to open_url, other schemes to
 * ask_then_open_url, and local addresses, attachments and text without a scheme are dropped.
 * Opening is bounded to one address per user action and by a limit set through replace_limit, with
 * drops reported on stderr. Download sequences check that each successful finish reveals the path
 * that finish names.
 */
#include "app_fixture.h"

#include "platform/opener/opener.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using platform::shell::DownloadEvent;
using platform::shell::NewWindowRequest;
using platform::shell::NewWindowResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what the opener hands to the desktop; launches nothing.
class RecordingDesktop final : public platform::opener::Desktop {
  public:
    // Records "open <url>" and answers with the shared result.
    platform::Result<void> open_url(const std::string& url) override {
        calls.push_back("open " + url);
        return result();
    }
    // Records "ask <url>"; the window argument is not used.
    platform::Result<void> ask_then_open_url(const std::string& url,
                                             const platform::shell::NativeWindow&) override {
        calls.push_back("ask " + url);
        return result();
    }
    // Records "reveal <path>".
    platform::Result<void> reveal(const std::string& path) override {
        calls.push_back("reveal " + path);
        return result();
    }
    // While failing is set, every method answers Unavailable with "no handler", after still
    // recording its call.
    platform::Result<void> result() const {
        if (failing)
            return platform::fail(platform::ErrorCode::Unavailable, "no handler");
        return {};
    }

    // Every call in the order made, as one line each.
    std::vector<std::string> calls;
    bool failing = false;
};

class NewWindowsAndDownloads : public AppTest {
  protected:
    // The desktop is replaced before start(), so every request raised in these tests reaches the
    // recorder.
    void SetUp() override {
        AppTest::SetUp();
        desktop = std::make_shared<RecordingDesktop>();
        app->state<platform::opener::Opener>().replace_desktop(desktop);
        start();
    }

    std::shared_ptr<RecordingDesktop> desktop;
};

// A new-window request charged to its own user action, as a click gives one.
NewWindowRequest clicked(std::string url) {
    // The counter is static and shared by every test in the process, so each request made here
    // carries an action number never used before: 1 for the first call, 2 for the next.
    static std::uint64_t last_action = 0;
    return NewWindowRequest{std::move(url), ++last_action};
}

// https, mailto and tel addresses are opened directly; an unknown scheme and smb are asked about;
// each is denied, and the only create_window recorded is the main window's own.
TEST_F(NewWindowsAndDownloads, EveryNewWindowRequestGoesToTheDefaultHandlerAndIsRefused) {
    // Web, mail and phone addresses open at once; the user is asked about any other scheme.
    const std::vector<std::string> urls = {"https://other.example/page?q=1#top",
                                           "mailto:someone@example.com", "tel:+4930123",
                                           "nobody-handles-this:anything", "smb://server/share"};
    for (const std::string& url : urls)
        EXPECT_EQ(backend->raise_new_window("main", clicked(url)), NewWindowResponse::Deny) << url;
    EXPECT_THAT(desktop->calls,
                ElementsAre("open https://other.example/page?q=1#top",
                            "open mailto:someone@example.com", "open tel:+4930123",
                            "ask nobody-handles-this:anything", "ask smb://server/share"));
    // No window comes of it.
    auto operations = backend->operations();
    EXPECT_EQ(std::count_if(operations.begin(), operations.end(),
                            [](const std::string& op) { return op.starts_with("create_window"); }),
              1);
}

// Refused here: file in either case and a relative file URL, a resource URL, a mailto whose
// attachment parameter has a percent-encoded letter, plain text and an empty string. None reaches
// the desktop.
TEST_F(NewWindowsAndDownloads, LocalAddressesAttachmentsAndTextWithoutASchemeAreNotOpened) {
    // A page could otherwise have a file it downloaded, or a resource of ours, opened in its
    // type's application, or a file attached to a mail.
    for (const std::string url :
         {"file:///home/u/Downloads/run.desktop", "FILE:///etc/passwd", "file:relative",
          "resource:///org/gtk/libgtk/theme/Adwaita/gtk-contained.css",
          "mailto:a@example.com?subject=Hi&%61ttachment=/etc/passwd", "no scheme at all", ""})
        EXPECT_EQ(backend->raise_new_window("main", clicked(url)), NewWindowResponse::Deny) << url;
    EXPECT_THAT(desktop->calls, IsEmpty());
}

// Both URLs are still handed over and both requests denied when the desktop reports failure.
TEST_F(NewWindowsAndDownloads, AFailureToOpenStillRefusesTheWindow) {
    desktop->failing = true;
    EXPECT_EQ(backend->raise_new_window("main", clicked("https://x.test/")),
              NewWindowResponse::Deny);
    EXPECT_EQ(backend->raise_new_window("main", clicked("unknown-scheme:x")),
              NewWindowResponse::Deny);
    EXPECT_THAT(desktop->calls, ElementsAre("open https://x.test/", "ask unknown-scheme:x"));
}

// 299 further requests reuse the first request's user_action, so only the first URL opens; stderr
// gets a single line, naming the second URL (/1), and later drops stay silent.
TEST_F(NewWindowsAndDownloads, ALoopInOneClickOpensOneAddressAndSaysSoOnce) {
    ::testing::internal::CaptureStderr();
    const NewWindowRequest first = clicked("https://other.example/0");
    EXPECT_EQ(backend->raise_new_window("main", first), NewWindowResponse::Deny);
    for (int i = 1; i < 300; ++i)
        EXPECT_EQ(backend->raise_new_window(
                      "main", {"https://other.example/" + std::to_string(i), first.user_action}),
                  NewWindowResponse::Deny);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(desktop->calls, ElementsAre("open https://other.example/0"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_THAT(said, ::testing::StartsWith("not opening https://other.example/1: its click or "
                                            "key press has opened an address already"));

    // The next click opens its own address, and its loop is reported again.
    ::testing::internal::CaptureStderr();
    // A new action opens its own URL, and its ten repeats produce one new line.
    const NewWindowRequest second = clicked("https://other.example/next");
    EXPECT_EQ(backend->raise_new_window("main", second), NewWindowResponse::Deny);
    for (int i = 0; i < 10; ++i)
        (void)backend->raise_new_window("main",
                                        {"https://other.example/again", second.user_action});
    const std::string said_again = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(desktop->calls,
                ElementsAre("open https://other.example/0", "open https://other.example/next"));
    EXPECT_EQ(std::count(said_again.begin(), said_again.end(), '\n'), 1) << said_again;
}

// Requests with no user action open nothing; one stderr line names only the first, and the two
// after it go unreported.
TEST_F(NewWindowsAndDownloads, ARequestNoUserActionLedToOpensNothing) {
    ::testing::internal::CaptureStderr();
    for (const std::string url : {"https://other.example/", "ssh://host", "mailto:a@b.test"})
        EXPECT_EQ(backend->raise_new_window("main", {url, std::nullopt}), NewWindowResponse::Deny);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(desktop->calls, IsEmpty());
    EXPECT_EQ(said, "not opening https://other.example/: no click or key press of the user is "
                    "left for it (one address per action); more addresses dropped at once go "
                    "unreported\n");
}

TEST_F(NewWindowsAndDownloads, ManyActionsInAWhileMeetTheBound) {
    // With a limit of 3 and both durations an hour, ten separate clicks open tel:0 to tel:2; tel:3
    // is reported once and tel:4 to tel:9 are dropped silently.
    app->state<platform::opener::Opener>().replace_limit(
        {3, std::chrono::hours(1), std::chrono::hours(1)});
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(backend->raise_new_window("main", clicked("tel:" + std::to_string(i))),
                  NewWindowResponse::Deny);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(desktop->calls, ElementsAre("open tel:0", "open tel:1", "open tel:2"));
    EXPECT_EQ(said, "not opening tel:3: more addresses than a person opens in a while; more "
                    "addresses dropped at once go unreported\n");
}

// With a limit of 1, five refused file requests spend none of it, so the following https request
// still opens.
TEST_F(NewWindowsAndDownloads, RefusedAddressesSpendNoneOfTheBound) {
    app->state<platform::opener::Opener>().replace_limit(
        {1, std::chrono::hours(1), std::chrono::hours(1)});
    for (int i = 0; i < 5; ++i)
        (void)backend->raise_new_window("main", clicked("file:///etc/passwd"));
    EXPECT_EQ(backend->raise_new_window("main", clicked("https://x.test/")),
              NewWindowResponse::Deny);
    EXPECT_THAT(desktop->calls, ElementsAre("open https://x.test/"));
}

// One event of a download sequence, all of one URL.
struct Step {
    DownloadEvent::Kind kind;
    std::optional<std::string> path;
    bool success = true;
};

// A named sequence of download events and the desktop calls it must produce.
struct DownloadCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> calls;
};

// Makes gtest print a case by its name.
void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloadSequences : public NewWindowsAndDownloads,
                          public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadSequences, EachFinishRevealsItsOwnFile) {
    for (const Step& step : GetParam().steps) {
        // Every event uses the same URL, so only the path each event carries tells the files
        // apart.
        DownloadEvent event{step.kind, "https://host.test/file", step.path, step.success};
        // raise_download must return true for every event, so no download is cancelled.
        EXPECT_TRUE(backend->raise_download("main", event));
        // The handler leaves a requested download's destination as proposed.
        EXPECT_EQ(event.path, step.path);
    }
    EXPECT_EQ(desktop->calls, GetParam().calls);
}

constexpr auto requested = DownloadEvent::Kind::Requested;
constexpr auto finished = DownloadEvent::Kind::Finished;
// Paths with spaces and parentheses reach reveal unchanged.
const std::string first = "/home/u/Downloads/report (2).pdf";
const std::string second = "/home/u/Downloads/archive (1).tar.gz";

// A finish reveals its own path only when it succeeded; a failed finish or one without a path
// reveals nothing, and a finish with no earlier request still reveals its path.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSequences,
    ::testing::Values(
        DownloadCase{"OneThatSucceeds",
                     {{requested, first, false}, {finished, first, true}},
                     {"reveal " + first}},
        DownloadCase{"OneThatFails", {{requested, first, false}, {finished, first, false}}, {}},
        // Both requested before either finishes: each finish shows its own file, in the order
        // they finish, never the other's (still being written).
        DownloadCase{"TwoOverlapping",
                     {{requested, first, false},
                      {requested, second, false},
                      {finished, first, true},
                      {finished, second, true}},
                     {"reveal " + first, "reveal " + second}},
        DownloadCase{"TwoOverlappingTheLaterFinishingFirst",
                     {{requested, first, false},
                      {requested, second, false},
                      {finished, second, true},
                      {finished, first, true}},
                     {"reveal " + second, "reveal " + first}},
        DownloadCase{"TwoOverlappingTheFirstFailing",
                     {{requested, first, false},
                      {requested, second, false},
                      {finished, first, false},
                      {finished, second, true}},
                     {"reveal " + second}},
        // A finish that names no file shows none, not the destination of some request.
        DownloadCase{
            "AFinishWithoutAPath", {{requested, first, false}, {finished, std::nullopt, true}}, {}},
        DownloadCase{
            "AFinishWithNothingRequested", {{finished, second, true}}, {"reveal " + second}}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

// A failing desktop does not stop the download: both events return true and the reveal is tried
// exactly once.
TEST_F(NewWindowsAndDownloads, AFailedRevealIsIgnored) {
    desktop->failing = true;
    DownloadEvent request{requested, "https://host.test/file", first, false};
    EXPECT_TRUE(backend->raise_download("main", request));
    DownloadEvent done{finished, "https://host.test/file", first, true};
    EXPECT_TRUE(backend->raise_download("main", done));
    EXPECT_THAT(desktop->calls, ElementsAre("reveal " + first));
}

} // namespace
} // namespace velmora::testing
