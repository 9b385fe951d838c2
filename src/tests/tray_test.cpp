/*
 * Exercises the status-bar item the clock feature builds. Setup creates the menu items and the
 * tray. Every refresh then pushes five values in a fixed order: status text, toggle text, toggle
 * enabled, tooltip and title. These come from the last clock state the page sent through
 * "set_clock_state". Menu picks and tray mouse events lead to page events, the main window,
 * quitting or the launch-at-login switch. A ticker thread posts refreshes to the main thread until
 * the loop ends, and cut_tray_text bounds every text to a number of characters, replacing bad
 * UTF-8 bytes one for one.
 */
#include "app_fixture.h"

#include "config/build_settings.h"
#include "lib/clock_tray.h"
#include "lib/main_window.h"
#include "lib/tray.h"
#include "login_item/login_item.h"
#include "platform/base/process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>
#include <thread>

namespace velmora::testing {
namespace {

using Json = nlohmann::json;
using platform::shell::MenuItemKind;
using platform::shell::MenuItemState;
using platform::shell::MouseButton;
using platform::shell::MouseButtonState;
using platform::shell::TrayMouseEvent;
using platform::shell::WindowEvent;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2026-12-17 08:00 UTC; the fixture's time zone is UTC.
constexpr std::int64_t eight_o_clock = 1797494400000;

// Wall-clock milliseconds, used as fetchedAt so that each state sent is fresh.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the refresh pushes, in its order, for the given texts.
std::vector<std::string> pushes(const std::string& status, const std::string& toggle, bool enabled,
                                const std::string& tooltip, const std::string& title) {
    // Texts are quoted, the enabled flag is written as true or false, and the title is passed as
    // it is, so an absent title reads none.
    return {"set_menu_item_text menu-item-1 \"" + status + "\"",
            "set_menu_item_text toggle \"" + toggle + "\"",
            std::string("set_menu_item_enabled toggle ") + (enabled ? "true" : "false"),
            "set_tray_tooltip clock \"" + tooltip + "\"", "set_tray_title clock " + title};
}

// The page's call is answered once the pushes are made.
std::vector<std::string> answered(std::vector<std::string> operations) {
    // The answer line comes after every push line.
    operations.push_back("answer set_clock_state ok null");
    return operations;
}

class TrayTest : public AppTest {
  protected:
    std::optional<platform::shell::memory::MemoryBackend::Answer> call(const std::string& key,
                                                                       Json arguments) {
        // Calls come from the main window at the web origin's app page.
        return backend->page_call("main", "https://" + std::string(config::web_host) + "/app", key,
                                  std::move(arguments));
    }
    void set_clock(Json update) {
        // The update goes under "update"; a good call answers ok with null.
        auto answer = call("set_clock_state", Json{{"update", std::move(update)}});
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->ok) << answer->value.dump();
        EXPECT_EQ(answer->value, nullptr);
    }
    // A page in the main window listening to the event.
    void listen(const std::string& event) {
        // Handler id 7 is the id emitted() expects in the dispatched event.
        auto answer = call("plugin:event|listen", Json{{"event", event}, {"handler", 7}});
        ASSERT_TRUE(answer && answer->ok);
    }
    platform::shell::memory::MemoryBackend::TrayView tray() {
        auto view = backend->tray("clock");
        EXPECT_TRUE(view);
        return view.value_or(platform::shell::memory::MemoryBackend::TrayView{});
    }
    platform::shell::MenuItem start_at_login_entry() {
        // Reads the stored tray under its mutex; index 4 is the start-at-login check item in
        // display order.
        auto& slot = app->state<ClockTray>().tray;
        std::lock_guard lock(slot.mutex);
        return slot.value->menu.items().at(4);
    }
    std::string emitted(const std::string& event) {
        // The exact evaluation by which an event without payload reaches the listener with id 7.
        return "eval main window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.dispatchEvent("
               "{\"event\":\"" +
               event + "\",\"id\":7,\"payload\":null})";
    }
};

TEST_F(TrayTest, SetupBuildsTheTrayInOrderAndShowsNobodySignedIn) {
    start();
    auto operations = backend->operations();
    ASSERT_GE(operations.size(), 3u);
    operations.erase(operations.begin(), operations.begin() + 3); // initialize, run, window
    // Items are created in another order than they are shown: the create_menu line gives the
    // display order, in which open comes before start-at-login.
    std::vector<std::string> expected = {
        "create_menu_item entry menu-item-1 \"Not signed in\" disabled",
        "create_menu_item entry toggle \"Clock in\" disabled",
        "create_menu_item check start-at-login \"Start at login\" enabled unchecked",
        "create_menu_item separator menu-item-4",
        "create_menu_item entry open \"Open Velmora\" enabled",
        "create_menu_item separator menu-item-6",
        "create_menu_item entry quit \"Quit Velmora\" enabled",
        "create_menu menu-item-1,toggle,menu-item-4,open,start-at-login,menu-item-6,quit",
        "create_tray clock icon=44x44 template tooltip=\"Velmora\" title=none menu "
        "left-click-menu"};
    // Setup ends with one refresh, so its five pushes follow the tray's creation.
    for (auto& push : pushes("Not signed in", "Clock in", false, "Velmora – Not signed in", "none"))
        expected.push_back(push);
    EXPECT_EQ(operations, expected);

    auto view = tray();
    ASSERT_EQ(view.menu.size(), 7u);
    EXPECT_EQ(view.menu[0].text, "Not signed in");
    EXPECT_FALSE(view.menu[0].enabled);
    EXPECT_EQ(view.menu[1].text, "Clock in");
    EXPECT_FALSE(view.menu[1].enabled);
    EXPECT_EQ(view.state.tooltip, "Velmora – Not signed in");
    EXPECT_EQ(view.state.title, std::nullopt);
    // Every pixel of the template glyph is black; only its alpha draws.
    ASSERT_TRUE(view.state.icon);
    const auto& rgba = view.state.icon->rgba;
    // 44 by 44 pixels with four channels each is 7744 bytes.
    ASSERT_EQ(rgba.size(), 44u * 44u * 4u);
    bool drawn = false;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] == 0)
            continue;
        drawn = true;
        // Or-ing red, green and blue is zero only when all three are zero.
        EXPECT_EQ(rgba[i] | rgba[i + 1] | rgba[i + 2], 0) << "pixel " << i / 4;
    }
    EXPECT_TRUE(drawn);
}

TEST_F(TrayTest, TheMenuIsInGermanForAGermanUser) {
    // The language is read from the environment at start.
    setenv("LANGUAGE", "de_DE", 1);
    start();
    auto view = tray();
    std::vector<std::string> texts;
    for (const auto& item : view.menu)
        texts.push_back(item.text);
    EXPECT_THAT(texts, ElementsAre("Nicht angemeldet", "Kommen", "", "Velmora öffnen",
                                   "Beim Anmelden starten", "", "Velmora beenden"));
    EXPECT_EQ(view.state.tooltip, "Velmora – Nicht angemeldet");
}

TEST_F(TrayTest, FailingToCreateTheTrayEndsTheProgram) {
    backend->fail_tray_operation("create_tray");
    // A failing create_tray ends the process, its error nested in the setup message.
    EXPECT_DEATH(start(), "the application's setup failed: creating the status-bar item "
                          "failed: create_tray failed");
}

TEST_F(TrayTest, ARefreshBeforeTheTrayIsStoredPushesNothing) {
    // With no tray stored yet the refresh pushes nothing, so only the backend's initialize is
    // recorded.
    refresh_tray(*app);
    EXPECT_THAT(backend->operations(), ElementsAre("initialize"));
}

TEST_F(TrayTest, ClockUpdatesChangeTheTextsAndAnUpdateWithoutStateDisablesToggle) {
    start();
    backend->clear_operations();
    // 5400000 ms is an hour and a half, so status, tooltip and title read 1:30, and being clocked
    // in makes the toggle read Clock out.
    set_clock({{"state",
                {{"clockedIn", true},
                 {"clockedInSince", eight_o_clock},
                 {"clockedToday", 5400000},
                 {"fetchedAt", now_ms()}}}});
    EXPECT_EQ(backend->operations(),
              answered(pushes("In since 08:00 · 1:30 h today", "Clock out", true,
                              "Velmora – In since 08:00 · 1:30 h today", "\"1:30\"")));

    // An error replaces the status line only.
    backend->clear_operations();
    // The state may also be an array in the order clocked in, since, clocked today, fetched at;
    // the error replaces only the status line, while the tooltip keeps the clock text.
    set_clock({{"state", {true, eight_o_clock, 5400000, now_ms()}}, {"error", "Server down"}});
    EXPECT_EQ(backend->operations(),
              answered(pushes("Server down", "Clock out", true,
                              "Velmora – In since 08:00 · 1:30 h today", "\"1:30\"")));

    backend->clear_operations();
    // An update without a state means nobody is signed in: the toggle is disabled and the title
    // removed.
    set_clock(Json::object());
    EXPECT_EQ(backend->operations(), answered(pushes("Not signed in", "Clock in", false,
                                                     "Velmora – Not signed in", "none")));
    auto view = tray();
    EXPECT_FALSE(view.menu[1].enabled);
    EXPECT_EQ(view.state.title, std::nullopt);
}

TEST_F(TrayTest, ALongErrorTextIsCutOnTheTrayAndTheCallStillAnswersNull) {
    start();
    std::string error;
    // Each é is two bytes, so the error is 20000 bytes long.
    for (int i = 0; i < 10000; ++i)
        error += "\xC3\xA9"; // é
    backend->clear_operations();
    set_clock({{"state", {true, eight_o_clock, 5400000, now_ms()}}, {"error", error}});
    // The cut counts characters: tray_text_limit characters of two bytes each make twice that many
    // bytes.
    EXPECT_EQ(backend->operations(),
              answered(pushes(error.substr(0, 2 * tray_text_limit), "Clock out", true,
                              "Velmora – In since 08:00 · 1:30 h today", "\"1:30\"")));
    EXPECT_EQ(tray().menu[0].text.size(), 2 * tray_text_limit);
}

TEST_F(TrayTest, ARejectedUpdateLeavesTheTrayAsItWas) {
    start();
    // 27900000 ms is seven and three quarter hours, shown as 7:45; not being clocked in drops the
    // since part.
    set_clock({{"state", {false, nullptr, 27900000, now_ms()}}});
    auto before = tray();
    EXPECT_EQ(before.menu[0].text, "7:45 h today");
    backend->clear_operations();
    // clockedIn must be a boolean; 1 is refused, the call answers an error and no push is made.
    auto answer = call("set_clock_state", Json{{"update", {{"state", {{"clockedIn", 1}}}}}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_THAT(backend->operations(), ElementsAre(::testing::StartsWith("answer set_clock_state "
                                                                         "error")));
    auto after = tray();
    EXPECT_EQ(after.menu[0].text, before.menu[0].text);
    EXPECT_EQ(after.state.tooltip, before.state.tooltip);
}

TEST_F(TrayTest, AFailedPushLeavesTheOthersToBeMade) {
    start();
    // Failed pushes are skipped one by one: the toggle's enabled state and the title still change.
    backend->fail_tray_operation("set_menu_item_text");
    backend->fail_tray_operation("set_tray_tooltip");
    set_clock({{"state", {true, nullptr, 3600000, now_ms()}}});
    auto view = tray();
    EXPECT_EQ(view.menu[0].text, "Not signed in"); // failed
    EXPECT_TRUE(view.menu[1].enabled);
    // 3600000 ms gives the title 1:00.
    EXPECT_EQ(view.state.title, "1:00");
}

TEST_F(TrayTest, ALanguageChangeReachesOnlyTheClockTextsAtTheNextRefresh) {
    start();
    set_clock({{"state", {false, nullptr, 60000, now_ms()}}});
    // A language changed after start reaches only the texts a refresh rebuilds.
    setenv("LANGUAGE", "de", 1);
    backend->clear_operations();
    refresh_tray(*app);
    EXPECT_EQ(backend->operations(),
              pushes("Heute 0:01 h", "Kommen", true, "Velmora – Heute 0:01 h", "none"));
    // The Open entry keeps the text it was created with.
    EXPECT_EQ(tray().menu[3].text, "Open Velmora");
}

TEST_F(TrayTest, ToggleTellsThePageOnlyWhileEnabled) {
    start();
    listen("toggle-clock");
    backend->clear_operations();
    // The toggle stays disabled until a state arrives, so picking it emits nothing.
    backend->pick_menu_item("toggle"); // disabled: nobody is signed in
    EXPECT_THAT(backend->operations(), IsEmpty());

    // Any state enables the toggle, even not clocked in with no time.
    set_clock({{"state", {false, nullptr, 0, now_ms()}}});
    backend->clear_operations();
    backend->pick_menu_item("toggle");
    // Emitting changes no text by itself.
    EXPECT_THAT(backend->operations(), ElementsAre(emitted("toggle-clock")));
}

TEST_F(TrayTest, OpenShowsTheMainWindowAndQuitEndsWithStatusZero) {
    start();
    // Closing only hides the window, so Open has something to show.
    backend->raise_window_event("main", WindowEvent::Kind::CloseRequested);
    backend->pick_menu_item("open");
    EXPECT_TRUE(backend->window("main")->visible);

    backend->pick_menu_item("quit");
    // Quitting takes effect only once the pending tasks have run.
    backend->run_pending();
    EXPECT_TRUE(backend->quit_requested());
    EXPECT_EQ(app->runtime()->exit_code(), 0);
}

TEST_F(TrayTest, StartAtLoginFollowsTheTick) {
    // Switching launch at login on before start makes setup tick the item.
    login_item::platform::set_enabled(*app, true);
    start();
    ASSERT_TRUE(tray().menu[4].checked);

    // Each pick flips the platform setting, and the tick follows it.
    backend->pick_menu_item("start-at-login");
    EXPECT_FALSE(tray().menu[4].checked);
    EXPECT_FALSE(login_item::platform::is_enabled(*app));

    backend->pick_menu_item("start-at-login");
    EXPECT_TRUE(tray().menu[4].checked);
    EXPECT_TRUE(login_item::platform::is_enabled(*app));
}

// The tick shows whether launch at login is on, also when switching it failed.
TEST_F(TrayTest, StartAtLoginTickFollowsTheRealStateAfterAFailure) {
    // A file named Library where a folder is expected makes switching on fail.
    std::ofstream(directory->path() / "Library") << "not a folder";
    start();
    ASSERT_FALSE(tray().menu[4].checked);
    ::testing::internal::CaptureStderr();
    backend->pick_menu_item("start-at-login");
    const auto error = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(login_item::platform::is_enabled(*app));
    EXPECT_FALSE(tray().menu[4].checked);
    // The failure is one line, and the tick stays off because the setting is still off.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

// Switched on by an older version, or the user deleted the autostart entry: the launch agent
// alone starts nothing on Linux, so the entry is put back at start, and the tick is on.
TEST_F(TrayTest, StartAtLoginPutsTheAutostartEntryBackAtStart) {
    login_item::platform::set_enabled(*app, true);
    const auto entry = directory->path() / ".config/autostart/Velmora.desktop";
    ASSERT_TRUE(std::filesystem::remove(entry));
    ::testing::internal::CaptureStderr();
    start();
    // Putting the entry back writes nothing to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The restored entry starts this executable with --hidden.
    EXPECT_NE(text.find("\nExec=" + platform::process::executable_path() + " --hidden\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(tray().menu[4].checked);
    EXPECT_TRUE(login_item::platform::is_enabled(*app));
}

// An entry that cannot be written means the session will not start the program: one line, and
// the tick off.
TEST_F(TrayTest, StartAtLoginIsOffWhenTheEntryCannotBeWrittenAtStart) {
    login_item::platform::set_enabled(*app, true);
    const auto folder = directory->path() / ".config/autostart";
    std::filesystem::remove_all(folder);
    // A file where the autostart folder should be makes writing the entry fail with "Not a
    // directory".
    std::ofstream(folder) << "not a folder";
    ::testing::internal::CaptureStderr();
    start();
    const auto error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "launch at login switched off: cannot write " +
                         (folder / "Velmora.desktop").string() + ": Not a directory\n");
    EXPECT_FALSE(tray().menu[4].checked);
    EXPECT_FALSE(login_item::platform::is_enabled(*app));
}

TEST_F(TrayTest, UnknownEntriesAndTheStatusLineDoNothing) {
    start();
    listen("toggle-clock");
    backend->clear_operations();
    // menu-item-1 is the status line; the direct calls pass ids that match no entry, "Open"
    // differing in case from "open".
    backend->pick_menu_item("menu-item-1");
    handle_tray_menu_event(*app, "Open", start_at_login_entry());
    handle_tray_menu_event(*app, "bogus", start_at_login_entry());
    EXPECT_THAT(backend->operations(), IsEmpty());
}

struct MouseCase {
    std::string name;
    TrayMouseEvent event;
    enum class Effect { Nothing, RefreshClock, ShowWindow } effect;
};

class TrayMouseTest : public TrayTest, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(TrayMouseTest, ActsByTheTable) {
    start();
    listen("refresh-clock");
    // The window is hidden first so that showing it can be seen.
    backend->raise_window_event("main", WindowEvent::Kind::CloseRequested);
    backend->clear_operations();
    backend->raise_tray_mouse_event("clock", GetParam().event);
    switch (GetParam().effect) {
    case MouseCase::Effect::Nothing:
        EXPECT_THAT(backend->operations(), IsEmpty());
        break;
    case MouseCase::Effect::RefreshClock:
        EXPECT_THAT(backend->operations(), ElementsAre(emitted("refresh-clock")));
        break;
    case MouseCase::Effect::ShowWindow:
        EXPECT_THAT(backend->operations(), Contains("show main"));
        EXPECT_TRUE(backend->window("main")->visible);
        break;
    }
}

using Kind = TrayMouseEvent::Kind;
using Effect = MouseCase::Effect;
// Pressing any button down refreshes the clock, and only a left double-click shows the window;
// releases, other double-clicks and pointer moves do nothing.
INSTANTIATE_TEST_SUITE_P(
    Tray, TrayMouseTest,
    ::testing::Values(
        MouseCase{"LeftDown",
                  {Kind::Click, MouseButton::Left, MouseButtonState::Down},
                  Effect::RefreshClock},
        MouseCase{"RightDown",
                  {Kind::Click, MouseButton::Right, MouseButtonState::Down},
                  Effect::RefreshClock},
        MouseCase{"MiddleDown",
                  {Kind::Click, MouseButton::Middle, MouseButtonState::Down},
                  Effect::RefreshClock},
        MouseCase{
            "LeftUp", {Kind::Click, MouseButton::Left, MouseButtonState::Up}, Effect::Nothing},
        MouseCase{"DoubleLeft",
                  {Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up},
                  Effect::ShowWindow},
        MouseCase{"DoubleRight",
                  {Kind::DoubleClick, MouseButton::Right, MouseButtonState::Up},
                  Effect::Nothing},
        MouseCase{"DoubleMiddle",
                  {Kind::DoubleClick, MouseButton::Middle, MouseButtonState::Up},
                  Effect::Nothing},
        MouseCase{"Enter", {Kind::Enter, MouseButton::Left, MouseButtonState::Up}, Effect::Nothing},
        MouseCase{"Move", {Kind::Move, MouseButton::Left, MouseButtonState::Up}, Effect::Nothing},
        MouseCase{
            "Leave", {Kind::Leave, MouseButton::Left, MouseButtonState::Up}, Effect::Nothing}),
    [](const auto& info) { return info.param.name; });

TEST_F(TrayTest, TheTickerPostsRefreshesUntilTheLoopEndsAndThenGoesOnQuietly) {
    start();
    set_clock({{"state", {true, nullptr, 0, now_ms()}}});
    backend->clear_operations();
    // The ticker runs with an interval of 5 ms against the fixture's app.
    std::jthread ticker(tray_refresh_loop, *app, std::chrono::milliseconds(5));
    // Each posted task is one refresh: five pushes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t refreshes = 0;
    while (refreshes < 2 && std::chrono::steady_clock::now() < deadline) {
        // run_pending returns how many posted tasks it ran, each of them one refresh.
        refreshes += backend->run_pending();
        std::this_thread::yield();
    }
    ASSERT_GE(refreshes, 2u);
    auto operations = backend->operations();
    // Clocked in with no time, each refresh sets the title to 0:00, so the count of those pushes
    // equals the refreshes.
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "set_tray_title clock \"0:00\""),
              static_cast<std::ptrdiff_t>(refreshes));

    // Once the loop has ended the posts are refused; the thread sleeps on without harm.
    backend->end_loop(0);
    backend->clear_operations();
    // Several intervals pass with the loop ended, and no task is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(backend->run_pending(), 0u);
    EXPECT_THAT(backend->operations(), IsEmpty());
}

// Each row: the text, the limit and the cut text.
struct CutRow {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string cut;
};

class CutTrayText : public ::testing::TestWithParam<CutRow> {};

TEST_P(CutTrayText, CutsAtACharacterBoundary) {
    // The limit counts characters, and each invalid byte becomes one replacement character counted
    // as one.
    EXPECT_EQ(cut_tray_text(GetParam().text, GetParam().limit), GetParam().cut);
}

// The UTF-8 encoding of U+FFFD.
const std::string replacement = "\xEF\xBF\xBD";

// TwoByteCharacters keeps three characters, six bytes; SequenceCutShortAtTheEnd turns each of its
// two trailing bytes into a replacement, five characters in all; DefaultLimit shows the default
// limit is 200.
INSTANTIATE_TEST_SUITE_P(
    Rows, CutTrayText,
    ::testing::Values(
        CutRow{"Empty", "", 3, ""}, CutRow{"Shorter", "ab", 3, "ab"},
        CutRow{"Exactly", "abc", 3, "abc"}, CutRow{"Longer", "abcd", 3, "abc"},
        CutRow{"ZeroLimit", "abc", 0, ""},
        CutRow{"TwoByteCharacters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3,
               "\xC3\xA9\xC3\xA9\xC3\xA9"},
        CutRow{"MixedWidths",
               "a\xC3\xA9\xE2\x80\x93\xF0\x9F\x98\x80"
               "b",
               4, "a\xC3\xA9\xE2\x80\x93\xF0\x9F\x98\x80"},
        CutRow{"CutAfterAFourByteCharacter", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1,
               "\xF0\x9F\x98\x80"},
        CutRow{"SequenceCutShortAtTheEnd", "ab\xE2\x80", 5, "ab" + replacement + replacement},
        CutRow{"StrayContinuationBytes",
               "\x80\xBF"
               "a",
               3, replacement + replacement + "a"},
        CutRow{"InvalidBytesCountOneEach",
               "\xFF\xFE\xFD"
               "abc",
               4, replacement + replacement + replacement + "a"},
        CutRow{"Overlong", "\xC0\xAF\xE0\x80\xAF", 9,
               replacement + replacement + replacement + replacement + replacement},
        CutRow{"Surrogate",
               "\xED\xA0\x80"
               "x",
               9, replacement + replacement + replacement + "x"},
        CutRow{"PastTheLastCodePoint", "\xF4\x90\x80\x80", 9,
               replacement + replacement + replacement + replacement},
        CutRow{"HighestCodePoints", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", 9,
               "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
        CutRow{"DefaultLimit", std::string(500, 'x'), tray_text_limit, std::string(200, 'x')}),
    [](const ::testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

TEST_F(TrayTest, TheTickerEndsWhenTheLoopEnds) {
    start();
    // A day-long interval: the stop must wake the ticker, not wait for its next tick.
    start_tray_ticker(*app, std::chrono::hours(24));
    ASSERT_TRUE(app->state<ClockTray>().ticker.value.joinable());
    backend->end_loop(0); // raises the Exit run event, whose handler joins the ticker
    // By the time end_loop returns, the ticker thread has been joined.
    EXPECT_FALSE(app->state<ClockTray>().ticker.value.joinable());
}

} // namespace
} // namespace velmora::testing
