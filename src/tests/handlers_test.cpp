/*
 * Tests the app's window, run and page-load handlers through the memory backend, which records
 * each platform operation as a line of text. Setup creates the main window; a close request hides
 * it; a reopen or a second start shows it with unminimize, show and focus, always on the main
 * thread. Second starts go through the real single-instance socket in the fixture's temporary
 * directory, and run_main_thread_until runs the tasks they queue. Page loads focus the window once
 * per run, as tracked by FOCUSED, and evaluate PASSWORD_WATCH_SCRIPT on every finished load.
 */
#include "app_fixture.h"

#include "config/build_settings.h"
#include "lib/handlers.h"
#include "lib/main_window.h"
#include "platform/single_instance/channel.h"

#include <algorithm>
#include <chrono>
#include <gmock/gmock.h>
#include <thread>

namespace velmora::testing {
namespace {

using platform::shell::PageLoadEvent;
using platform::shell::RunEvent;
using platform::shell::WindowEvent;
using platform::shell::WindowOperation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The operations that showing the main window records, in this order.
const std::vector<std::string> shown = {"unminimize main", "show main", "focus main"};

// Starts the program again, as a new process does: its message goes through the running
// instance's socket to the listener's thread.
void start_again(const platform::test_support::TempDir& directory) {
    namespace si = platform::single_instance;
    // The fixture's app already listens on si.sock, so this claim must hand the message over; the
    // callback would only run had it become the listener.
    auto claim = si::hand_over_or_listen((directory / "si.sock").string(),
                                         si::encode_message("/home/someone", {"/usr/bin/velmora"}),
                                         [](si::Message) {});
    ASSERT_EQ(claim.outcome, si::Outcome::HandedOver);
}

// Runs what reaches the main thread until `done`, given the number of tasks run so far, holds;
// for ten seconds at most.
bool run_main_thread_until(platform::shell::memory::MemoryBackend& backend,
                           const std::function<bool(std::size_t)>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t ran = 0;
    // The condition is checked before anything runs, so a condition already true returns true at
    // once.
    while (!done(ran)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // run_pending returns how many tasks it ran; when none are queued yet, a short sleep waits
        // for the listener's thread instead of spinning.
        std::size_t now = backend.run_pending();
        if (now == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ran += now;
    }
    return true;
}

TEST_F(AppTest, SetupCreatesTheMainWindowVisibleAtItsSize) {
    start();
    auto window = backend->window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->config.url, "https://" + std::string(config::web_host) + "/");
    // The tray follows; its order is checked with the tray.
    auto operations = backend->operations();
    // The first three operations are checked as one slice: initialize, run, then the window's URL,
    // title, size 1280x820, minimum 400x500, and visible.
    ASSERT_GE(operations.size(), 3u);
    EXPECT_THAT(std::vector(operations.begin(), operations.begin() + 3),
                ElementsAre("initialize", "run",
                            "create_window main url=https://" + std::string(config::web_host) +
                                "/ title=Velmora size=1280x820 min=400x500 visible"));
    // The global scripts come first, then the opener's link-click script.
    EXPECT_EQ(window->init_scripts.size(), 5u);
}

// A failed create_window makes the setup fail, and the process ends with the setup error wrapping
// the backend's "no display".
TEST_F(AppTest, FailingToCreateTheMainWindowEndsTheProgram) {
    backend->fail_next_create_window({platform::ErrorCode::Internal, "no display"});
    EXPECT_DEATH(start(), "the application's setup failed: creating the main window failed: no "
                          "display");
}

// The close is prevented, only a hide is recorded, and the window still exists, hidden.
TEST_F(AppTest, ClosingAWindowHidesItInstead) {
    start();
    backend->clear_operations();
    auto event = backend->raise_window_event("main", WindowEvent::Kind::CloseRequested);
    EXPECT_TRUE(event.is_close_prevented());
    EXPECT_THAT(backend->operations(), ElementsAre("hide main"));
    ASSERT_TRUE(backend->window("main"));
    EXPECT_FALSE(backend->window("main")->visible);
}

// Even when the hide fails, the close stays prevented and the window is not destroyed.
TEST_F(AppTest, AFailedHideKeepsTheCloseCancelled) {
    start();
    backend->fail_window_operation(WindowOperation::Hide);
    auto event = backend->raise_window_event("main", WindowEvent::Kind::CloseRequested);
    EXPECT_TRUE(event.is_close_prevented());
    EXPECT_TRUE(backend->window("main"));
}

TEST_F(AppTest, OtherWindowEventsChangeNothing) {
    start();
    backend->clear_operations();
    auto event = backend->raise_window_event("main", WindowEvent::Kind::Focused);
    EXPECT_FALSE(event.is_close_prevented());
    EXPECT_THAT(backend->operations(), IsEmpty());
}

// The window is hidden before each pass, so each reopen must record the full three steps whether
// has_visible_windows is false or true.
TEST_F(AppTest, ReopenShowsTheMainWindowWhetherOrNotWindowsAreVisible) {
    start();
    for (bool visible : {false, true}) {
        (void)backend->raise_window_event("main", WindowEvent::Kind::CloseRequested);
        backend->clear_operations();
        RunEvent reopen;
        reopen.kind = RunEvent::Kind::Reopen;
        reopen.has_visible_windows = visible;
        backend->raise_run_event(reopen);
        EXPECT_EQ(backend->operations(), shown);
        EXPECT_TRUE(backend->window("main")->visible);
        EXPECT_TRUE(backend->window("main")->focused);
    }
}

// app->exit(0) reaches the backend as a quit, and nothing else is recorded.
TEST_F(AppTest, TheRunEventHandlerNeverPreventsAnExit) {
    start();
    backend->clear_operations();
    app->exit(0);
    EXPECT_TRUE(backend->quit_requested());
    EXPECT_THAT(backend->operations(), ElementsAre("quit"));
}

// handle_second_instance runs on another thread and records nothing there; it queues one task, and
// running it on this thread records the three showing steps.
TEST_F(AppTest, ASecondLaunchShowsTheMainWindowOnTheMainThread) {
    start();
    backend->clear_operations();
    std::thread listener([this] {
        handle_second_instance(*app, {"/usr/bin/velmora", "--hidden"}, "/home/someone");
    });
    listener.join();
    // Nothing happened on the listener's thread; one request waits for the main thread.
    EXPECT_THAT(backend->operations(), IsEmpty());
    EXPECT_EQ(backend->run_pending(), 1u);
    EXPECT_EQ(backend->operations(), shown);
}

// The queued request runs while only "initialize" has been recorded; after start(), operations[2]
// is create_window and the three showing steps follow it at 3 to 5, so the request is carried out
// once the window exists.
TEST_F(AppTest, ASecondStartBeforeTheWindowExistsShowsItOnceItIsCreated) {
    start_again(*directory);
    // The request reaches the main thread before the setup step has made the window.
    ASSERT_TRUE(run_main_thread_until(*backend, [](std::size_t ran) { return ran > 0; }))
        << "the second start never reached the main thread";
    EXPECT_THAT(backend->operations(), ElementsAre("initialize"));
    start();
    auto operations = backend->operations();
    ASSERT_GE(operations.size(), 6u);
    EXPECT_THAT(operations[2], ::testing::StartsWith("create_window main "));
    EXPECT_EQ(std::vector(operations.begin() + 3, operations.begin() + 6), shown);
    EXPECT_TRUE(backend->window("main")->focused);
}

// Twenty hand-overs race the setup; success is a "show main" recorded after the create_window
// line. While no create_window is recorded, find starts at the end and the condition stays false.
TEST_F(AppTest, SecondStartsWhileTheWindowIsCreatedShowIt) {
    // The listener delivers while the main thread builds the window: it may only hand over
    // messages (ThreadSanitizer checks that nothing else is shared).
    std::thread again([this] {
        for (int i = 0; i < 20; ++i)
            start_again(*directory);
    });
    start();
    again.join();
    auto shown_after_creation = [this](std::size_t) {
        auto operations = backend->operations();
        auto created = std::find_if(operations.begin(), operations.end(), [](const auto& line) {
            return line.starts_with("create_window main ");
        });
        return std::find(created, operations.end(), "show main") != operations.end();
    };
    EXPECT_TRUE(run_main_thread_until(*backend, shown_after_creation));
}

// Without start() there is no main window, and showing it records nothing.
TEST_F(AppTest, ShowingTheMainWindowBeforeItExistsDoesNothing) {
    backend->clear_operations();
    show_main_window(*app);
    EXPECT_THAT(backend->operations(), IsEmpty());
}

// The unminimize fails, yet show and focus are still recorded and the window becomes visible.
TEST_F(AppTest, ShowingTheMainWindowGoesOnPastAFailedStep) {
    start();
    (void)backend->raise_window_event("main", WindowEvent::Kind::CloseRequested);
    backend->fail_window_operation(WindowOperation::Unminimize);
    backend->clear_operations();
    show_main_window(*app);
    EXPECT_EQ(backend->operations(), shown);
    EXPECT_TRUE(backend->window("main")->visible);
}

// A started load does nothing; the first finished load focuses and evaluates the watch script, and
// a later finished load only evaluates it.
TEST_F(AppTest, OnlyTheFirstFinishedLoadFocusesAndEveryOneWatchesForPasswords) {
    start();
    backend->clear_operations();
    const auto url = "https://" + std::string(config::web_host) + "/login";
    const auto watch = "eval main " + std::string(PASSWORD_WATCH_SCRIPT);
    backend->raise_page_load("main", PageLoadEvent::Kind::Started, url);
    EXPECT_THAT(backend->operations(), IsEmpty());
    backend->raise_page_load("main", PageLoadEvent::Kind::Finished, url);
    EXPECT_THAT(backend->operations(), ElementsAre("focus main", watch));
    backend->clear_operations();
    backend->raise_page_load("main", PageLoadEvent::Kind::Finished, url);
    EXPECT_THAT(backend->operations(), ElementsAre(watch));
}

// A failed focus still sets FOCUSED, so the next finished load does not try to focus again.
TEST_F(AppTest, AFailedFocusStillUsesUpTheRunsOneFocus) {
    start();
    backend->fail_window_operation(WindowOperation::Focus);
    backend->clear_operations();
    const auto url = "https://" + std::string(config::web_host) + "/";
    const auto watch = "eval main " + std::string(PASSWORD_WATCH_SCRIPT);
    backend->raise_page_load("main", PageLoadEvent::Kind::Finished, url);
    EXPECT_THAT(backend->operations(), ElementsAre("focus main", watch));
    EXPECT_TRUE(FOCUSED.load());
    backend->clear_operations();
    backend->raise_page_load("main", PageLoadEvent::Kind::Finished, url);
    EXPECT_THAT(backend->operations(), ElementsAre(watch));
}

// With its last argument false, as for a window created hidden, a finished load only evaluates the
// watch script, even at another host, and FOCUSED stays false.
TEST_F(AppTest, AWindowCreatedHiddenIsNeverFocusedByAPageLoad) {
    start();
    backend->clear_operations();
    auto window = app->window("main");
    ASSERT_TRUE(window);
    handle_page_load(*window, {PageLoadEvent::Kind::Finished, "https://example.test/"}, false);
    EXPECT_THAT(backend->operations(),
                ElementsAre("eval main " + std::string(PASSWORD_WATCH_SCRIPT)));
    EXPECT_FALSE(FOCUSED.load());
}

} // namespace
} // namespace velmora::testing
