/*
 * Exercises the update path. A watcher loop cleans up once, then tries a download at once and
 * after each wait until a package is stored in PendingUpdate. Only after storing it does it post
 * the offer to the main thread. show_update puts an entry and a separator above the tray menu.
 * Picking the entry takes the package out and installs it; a good install focuses the main window,
 * quits, and launches the new executable once the loop has finished. Download, clean-up and sleep
 * are injected through WatchOptions, so tests replace them.
 */
#include "app_fixture.h"

#include "lib/clock_tray.h"
#include "lib/tray.h"
#include "platform/base/process.h"
#include "platform/shell/runtime.h"
#include "update/install.h"
#include "update/offer.h"
#include "update/pending_update.h"
#include "update/watch.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <gmock/gmock.h>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::testing {
namespace {

using platform::shell::App;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Only the version is set; the rest of the package stays default.
update::Downloaded downloaded(std::string version) {
    update::Downloaded result;
    result.release.version = std::move(version);
    return result;
}

// A watcher's outcomes in order. Built by moving: a downloaded package cannot be copied.
template <class... Outcomes> std::deque<update::Outcome> script_of(Outcomes&&... outcomes) {
    // Each outcome is forwarded into the deque in argument order.
    std::deque<update::Outcome> script;
    (script.emplace_back(std::forward<Outcomes>(outcomes)), ...);
    return script;
}

// The texts of the tray's menu, from the top.
std::vector<std::string> menu_texts(platform::shell::memory::MemoryBackend& backend) {
    std::vector<std::string> texts;
    auto view = backend.tray("clock");
    if (!view)
        return texts;
    for (const auto& item : view->menu)
        texts.push_back(item.id == "update" ? "[update] " + item.text : item.text);
    return texts;
}

std::optional<std::string> pending_version(const App& app) {
    // Read under the pending state's mutex; empty when nothing was stored or it was taken out.
    auto& pending = app.state<update::PendingUpdate>();
    std::lock_guard lock(pending.mutex);
    if (!pending.downloaded)
        return std::nullopt;
    return pending.downloaded->release.version;
}

// --- the watcher ---------------------------------------------------------------------------

// A download that answers from a script and a sleep that only records, both into one log.
struct Script {
    std::mutex mutex;
    // Consumed from the front, one per download, so a script must hold as many outcomes as the
    // watcher will try.
    std::deque<update::Outcome> outcomes;
    std::vector<std::string> log;
};

class WatcherTest : public AppTest {
  protected:
    // Runs the watcher's body on a thread of its own, as watch() does, to its end.
    void run_watcher(std::deque<update::Outcome> outcomes, bool on_main_thread = false) {
        script->outcomes = std::move(outcomes);
        update::WatchOptions options;
        // Each lambda shares the script through the shared pointer, so the log written on the
        // watcher's thread can be read afterwards.
        options.download = [script = script](const App&) -> update::Outcome {
            std::lock_guard lock(script->mutex);
            script->log.push_back("download");
            auto outcome = std::move(script->outcomes.front());
            script->outcomes.pop_front();
            return outcome;
        };
        options.clean_up = [script = script] {
            std::lock_guard lock(script->mutex);
            script->log.push_back("clean up");
        };
        // Waits for nothing; the interval is logged in whole seconds.
        options.sleep = [script = script](std::chrono::nanoseconds interval) {
            std::lock_guard lock(script->mutex);
            script->log.push_back(
                "sleep " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(interval).count()) +
                " s");
        };
        // Records the offered version together with what is pending at that moment.
        auto offer = [this](const App& app, const std::string& version) {
            // What the offer offers is already pending when it runs.
            offers.push_back(version + " pending " + pending_version(app).value_or("nothing"));
        };
        // With on_main_thread the loop runs here, where a post runs at once.
        if (on_main_thread) {
            update::watch_loop(*app, offer, options);
            return;
        }
        // The thread gets copies of its arguments, and join waits for the loop to return.
        std::thread thread(update::watch_loop, *app, offer, options);
        thread.join();
    }
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::vector<std::string> offers;
};

TEST_F(WatcherTest, TriesAtOnceThenEverySixHoursUntilAnUpdateIsStoredAndOfferedOnce) {
    start();
    ::testing::internal::CaptureStderr();
    // A network error, no update, a refused package, then a package: only the two failures are
    // written, and the empty result is silent.
    run_watcher(script_of(
        platform::fail(platform::ErrorCode::Io, "Could not resolve host"), std::nullopt,
        platform::fail(platform::ErrorCode::Refused, "signature mismatch"), downloaded("1.2.0")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "checking for updates failed: Could not resolve host\n"
              "checking for updates failed: signature mismatch\n");
    // The body returned after the fourth attempt: no further check follows in this run.
    // What killed installs of earlier runs left goes first, once.
    EXPECT_THAT(script->log, ElementsAre("clean up", "download", "sleep 21600 s", "download",
                                         "sleep 21600 s", "download", "sleep 21600 s", "download"));
    EXPECT_EQ(pending_version(*app), "1.2.0");
    EXPECT_THAT(offers, IsEmpty()); // posted to the main thread, not run on the watcher's
    // The first run of pending tasks delivers the single offer, and the second finds nothing more.
    backend->run_pending();
    EXPECT_THAT(offers, ElementsAre("1.2.0 pending 1.2.0"));
    backend->run_pending();
    EXPECT_EQ(offers.size(), 1u);
}

TEST_F(WatcherTest, AnUpdateFoundAtOnceWaitsForNothing) {
    start();
    ::testing::internal::CaptureStderr();
    run_watcher(script_of(downloaded("1.0.4")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(script->log, ElementsAre("clean up", "download"));
    backend->run_pending();
    EXPECT_THAT(offers, ElementsAre("1.0.4 pending 1.0.4"));
}

TEST_F(WatcherTest, ADescriptionQuotingTheServerStaysOnItsOneLine) {
    start();
    ::testing::internal::CaptureStderr();
    run_watcher(
        script_of(platform::fail(platform::ErrorCode::InvalidInput,
                                 "invalid semantic version \"1.2.0\nchecking for updates failed: "
                                 "forged\r\x7f\": unexpected character"),
                  downloaded("1.2.0")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "checking for updates failed: invalid semantic version \"1.2.0\\x0achecking for "
              "updates failed: forged\\x0d\\x7f\": unexpected character\n");
}

TEST_F(WatcherTest, TheUpdateIsStoredBeforeTheOfferIsPosted) {
    start();
    // On the main thread a post runs at once, so an offer posted first would find nothing.
    run_watcher(script_of(downloaded("1.2.0")), true);
    EXPECT_THAT(offers, ElementsAre("1.2.0 pending 1.2.0"));
}

TEST_F(WatcherTest, AnOfferThatCannotBePostedLeavesTheUpdatePending) {
    start();
    // With the loop ended the post is refused, and the package stays stored.
    backend->end_loop(0);
    run_watcher(script_of(downloaded("1.2.0")));
    EXPECT_EQ(pending_version(*app), "1.2.0");
    EXPECT_THAT(offers, IsEmpty());
}

// The setup step starts the real watcher with show_update; its first attempt needs no wait.
class SetupWatcherTest : public AppTest {
  protected:
    SetupWatcherTest() {
        // The fixture's watcher options make the real watcher's download return a package at once.
        updates.download = [](const App&) -> update::Outcome { return downloaded("1.2.0"); };
        updates.interval = 24h; // a wait before the first attempt would never end
    }
};

TEST_F(SetupWatcherTest, TheSetupStepStartsTheWatcherWhoseOfferReachesTheTrayMenu) {
    start();
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Runs the main thread's tasks until the offer has added its two lines to the seven, or 30 s
    // have passed.
    while (menu_texts(*backend).size() < 9 && std::chrono::steady_clock::now() < deadline) {
        backend->run_pending();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_THAT(menu_texts(*backend),
                ElementsAre("[update] Restart to update to 1.2.0", "", "Not signed in", "Clock in",
                            "", "Open Velmora", "Start at login", "", "Quit Velmora"));
    EXPECT_EQ(pending_version(*app), "1.2.0");
}

// --- the offer -----------------------------------------------------------------------------

struct OfferCase {
    const char* name;
    const char* language;
    const char* version;
    const char* text;
};

class OfferTest : public AppTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferTest, PutsTheEntryAndASeparatorAboveTheRestOfTheMenu) {
    setenv("LANGUAGE", GetParam().language, 1);
    start();
    backend->clear_operations();
    // Called directly, so the menu grows from seven entries to nine.
    show_update(*app, GetParam().version);
    auto view = backend->tray("clock");
    ASSERT_TRUE(view);
    ASSERT_EQ(view->menu.size(), 9u);
    EXPECT_EQ(view->menu[0].id, "update");
    EXPECT_EQ(view->menu[0].text, GetParam().text);
    EXPECT_TRUE(view->menu[0].enabled);
    EXPECT_EQ(view->menu[0].kind, platform::shell::MenuItemKind::Normal);
    EXPECT_EQ(view->menu[1].kind, platform::shell::MenuItemKind::Separator);
    std::vector<std::string> rest;
    for (std::size_t i = 2; i < view->menu.size(); ++i)
        rest.push_back(view->menu[i].id);
    EXPECT_THAT(rest, ElementsAre("menu-item-1", "toggle", "menu-item-4", "open", "start-at-login",
                                  "menu-item-6", "quit"));
    auto operations = backend->operations();
    // Exactly four operations; the first creates the enabled entry with the translated text.
    ASSERT_EQ(operations.size(), 4u);
    EXPECT_EQ(operations[0],
              "create_menu_item entry update \"" + std::string(GetParam().text) + "\" enabled");
}

INSTANTIATE_TEST_SUITE_P(
    Languages, OfferTest,
    ::testing::Values(
        OfferCase{"English", "en", "1.2.0", "Restart to update to 1.2.0"},
        OfferCase{"German", "de", "1.2.0", "Neu starten f\xC3\xBCr Version 1.2.0"},
        OfferCase{"Prerelease", "en", "1.0.4-beta.1", "Restart to update to 1.0.4-beta.1"},
        // A version is put in once, never read again as a template.
        OfferCase{"Placeholder", "en", "{version}", "Restart to update to {version}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, TheOffersTextStaysWhenTheLanguageChangesAndOtherTextsMove) {
    start();
    show_update(*app, "1.2.0");
    setenv("LANGUAGE", "de", 1);
    // The refresh rebuilds the clock texts in German, while the offer entry keeps its English
    // text.
    refresh_tray(*app);
    auto texts = menu_texts(*backend);
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[0], "[update] Restart to update to 1.2.0");
    EXPECT_EQ(texts[2], "Nicht angemeldet");
}

TEST_F(AppTest, WithoutAStoredTrayNothingIsOffered) {
    show_update(*app, "1.2.0");
    // Without a stored tray nothing is pushed.
    EXPECT_THAT(backend->operations(), ElementsAre("initialize"));
}

TEST_F(AppTest, AnEntryThatCannotBeCreatedLeavesTheMenuAsItWas) {
    start();
    backend->fail_tray_operation("create_menu_item");
    show_update(*app, "1.2.0");
    EXPECT_EQ(menu_texts(*backend).size(), 7u);
    // The separator is not even tried without an entry above it.
    auto operations = backend->operations();
    // Only setup's two separators appear; once the entry fails, no third is created.
    EXPECT_EQ(std::count_if(operations.begin(), operations.end(),
                            [](const std::string& line) {
                                return line.starts_with("create_menu_item separator");
                            }),
              2);
}

// --- install and restart -------------------------------------------------------------------

class InstallTest : public AppTest {
  protected:
    // Stores the package under the mutex before showing the entry, in the same order as the
    // watcher.
    void offer(std::string version) {
        {
            auto& pending = app->state<update::PendingUpdate>();
            std::lock_guard lock(pending.mutex);
            pending.downloaded = downloaded(version);
        }
        show_update(*app, version);
    }
    std::vector<std::string> launched;
};

TEST_F(InstallTest, AFailedInstallWritesOneLineAndASecondPickDoesNothing) {
    start();
    offer("1.2.0");
    backend->clear_operations();
    // The test program is no application bundle: the real install fails.
    ::testing::internal::CaptureStderr();
    // Picking the entry takes the package out before installing, so the failure leaves nothing
    // pending.
    backend->pick_menu_item("update");
    auto first = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.starts_with("installing the update failed: ")) << first;
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
    EXPECT_TRUE(first.ends_with("\n"));
    EXPECT_EQ(pending_version(*app), std::nullopt);
    EXPECT_FALSE(backend->quit_requested());

    ::testing::internal::CaptureStderr();
    // With nothing pending, the second pick does nothing and writes nothing.
    backend->pick_menu_item("update");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(backend->operations(), IsEmpty());
    EXPECT_FALSE(backend->quit_requested());
    // The entry stays, with nothing behind it.
    EXPECT_EQ(menu_texts(*backend)[0], "[update] Restart to update to 1.2.0");
}

TEST_F(InstallTest, AFailureIsOneLineWhateverItsDescriptionHolds) {
    start();
    offer("1.2.0");
    ::testing::internal::CaptureStderr();
    // The installer is passed in here, and its error is reported in place of the real one.
    update::install_and_restart(*app,
                                [](const update::Downloaded&) -> platform::Result<std::string> {
                                    return platform::fail(platform::ErrorCode::Refused,
                                                          "the entry ../\nx leaves the bundle");
                                });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "installing the update failed: the entry ../\\x0ax leaves the bundle\n");
    EXPECT_FALSE(backend->quit_requested());
}

TEST_F(InstallTest, NothingPendingDoesNothing) {
    start();
    backend->clear_operations();
    int installs = 0;
    ::testing::internal::CaptureStderr();
    // With nothing pending, the installer is never called and no operation is made.
    update::install_and_restart(*app, [&](const update::Downloaded&) {
        ++installs;
        return platform::Result<std::string>("/x");
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(installs, 0);
    EXPECT_THAT(backend->operations(), IsEmpty());
}

TEST_F(InstallTest, ASuccessfulInstallComesToTheFrontAndRestartsIntoTheNewBundle) {
    start();
    offer("1.2.0");
    // Replaces launching a new process so the restart can be observed.
    app->runtime()->set_launcher(
        [this](const std::string& executable, const std::vector<std::string>& arguments) {
            launched.push_back(executable);
            launched.insert(launched.end(), arguments.begin(), arguments.end());
            return platform::Result<void>{};
        });
    backend->clear_operations();
    std::vector<std::string> installed;
    update::install_and_restart(*app, [&](const update::Downloaded& update) {
        installed.push_back(update.release.version);
        EXPECT_EQ(pending_version(*app), std::nullopt); // taken out before the install
        return platform::Result<std::string>("/opt/Velmora.app/Contents/MacOS/velmora");
    });
    EXPECT_THAT(installed, ElementsAre("1.2.0"));
    // Success focuses the main window, then asks the loop to quit.
    EXPECT_THAT(backend->operations(), ElementsAre("focus main", "quit"));
    EXPECT_TRUE(backend->quit_requested());
    EXPECT_THAT(launched, IsEmpty()); // nothing starts before the loop has ended
    // finish ends the run with status 0 and only then launches the installed executable.
    EXPECT_EQ(app->runtime()->finish(), 0);
    auto arguments = platform::process::arguments();
    arguments.erase(arguments.begin());
    // The new executable gets the current program's arguments, without the current program's own
    // path.
    arguments.insert(arguments.begin(), "/opt/Velmora.app/Contents/MacOS/velmora");
    EXPECT_EQ(launched, arguments);
}

TEST_F(AppTest, ActivateActsOnTheMainThreadOnly) {
    start();
    backend->clear_operations();
    // activate called from another thread does nothing, not even once the pending tasks have run.
    std::thread([app = *app] { update::activate(app); }).join();
    backend->run_pending();
    EXPECT_THAT(backend->operations(), IsEmpty());
    update::activate(*app);
    EXPECT_THAT(backend->operations(), ElementsAre("focus main"));
}

} // namespace
} // namespace velmora::testing
