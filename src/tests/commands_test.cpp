/*
 * Tests the command dispatch that pages reach over IPC, driven through the memory backend, whose
 * answers carry an ok flag and a JSON value. set_clock_state stores its "update" argument into the
 * ClockTray state's locked slot, and every rejection answers with the reader's or dispatcher's
 * text and leaves the slot as it was. request_saved_password answers null for any arguments, names
 * that are not exact matches are given back undispatched, and the access table refuses disallowed
 * commands and pages of other origins before dispatch.
 */
#include "app_fixture.h"

#include "config/build_settings.h"
#include "lib/clock_tray.h"
#include "lib/commands.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using platform::shell::Arguments;
using Json = nlohmann::json;

class CommandsTest : public AppTest {
  protected:
    // The app is started for every test here, so the command handler and the ClockTray state are
    // registered before the first call.
    void SetUp() override {
        AppTest::SetUp();
        start();
    }
    std::optional<platform::shell::memory::MemoryBackend::Answer> call(const std::string& key,
                                                                       Arguments arguments) {
        return backend->page_call("main", "https://" + std::string(config::web_host) + "/app", key,
                                  std::move(arguments));
    }
    // Copies the stored ClockUpdate while holding the slot's mutex, so the read cannot overlap a
    // write made by the command handler.
    clock::ClockUpdate stored() {
        auto& slot = app->state<ClockTray>().clock_state;
        std::lock_guard lock(slot.mutex);
        return slot.value;
    }
};

// Every set_clock_state rejection starts with this text; each case below lists only what follows
// it.
const std::string prefix = "invalid args `update` for command `set_clock_state`: ";

// The state here is a four-element array [clockedIn, clockedInSince, clockedToday, fetchedAt]. The
// second update carries only "error", and it replaces the whole stored value, so the state set
// before becomes empty.
TEST_F(CommandsTest, ClockStateStartsEmptyAndAnAcceptedUpdateReplacesIt) {
    EXPECT_EQ(stored(), clock::ClockUpdate{});
    auto answer =
        call("set_clock_state",
             Json{{"update", {{"state", {true, 1000, 60000, 2000}}, {"error", nullptr}}}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, Json(nullptr));
    EXPECT_EQ(stored(), (clock::ClockUpdate{clock::ClockState{true, 1000, 60000, 2000}, {}}));

    (void)call("set_clock_state", Json{{"update", {{"error", "offline"}}}});
    EXPECT_EQ(stored(), (clock::ClockUpdate{{}, "offline"}));
}

struct Rejection {
    const char* name;
    Arguments arguments;
    std::string message;
};

class RejectedArgument : public CommandsTest, public ::testing::WithParamInterface<Rejection> {};

// "before" is stored first, so a rejected call that wrote anything, even an empty update, would
// show up in the last check.
TEST_P(RejectedArgument, IsAnsweredWithItsTextAndChangesNothing) {
    (void)call("set_clock_state", Json{{"update", {{"error", "before"}}}});
    auto answer = call("set_clock_state", GetParam().arguments);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json(prefix + GetParam().message));
    EXPECT_EQ(stored(), (clock::ClockUpdate{{}, "before"}));
}

// A bytes payload and a missing "update" key (an empty object, an array, or the key in another
// case) are refused by the dispatcher; a null update and a state without fetchedAt carry the clock
// reader's text.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, RejectedArgument,
    ::testing::Values(
        Rejection{"BytesPayload", std::vector<std::uint8_t>{1, 2, 3},
                  "command set_clock_state expected a value for key update but the IPC call used "
                  "a bytes payload"},
        Rejection{"EmptyObject", Json::object(),
                  "command set_clock_state missing required key update"},
        Rejection{"NotAnObject", Json::array({1}),
                  "command set_clock_state missing required key update"},
        Rejection{"KeyInOtherCase", Json{{"Update", Json::object()}},
                  "command set_clock_state missing required key update"},
        Rejection{"NullUpdate", Json{{"update", nullptr}},
                  "invalid type: null, expected struct ClockUpdate"},
        Rejection{"StateWithoutFetchedAt",
                  Json{{"update", {{"state", {{"clockedIn", false}, {"clockedToday", 0}}}}}},
                  "missing field `fetchedAt`"}),
    [](const auto& info) { return info.param.name; });

// An empty object, an unrelated key and a bytes payload are each answered ok with null.
TEST_F(CommandsTest, RequestSavedPasswordAnswersNullWhateverItIsGiven) {
    for (Arguments arguments : {Arguments(Json::object()), Arguments(Json{{"x", 1}}),
                                Arguments(std::vector<std::uint8_t>{0})}) {
        auto answer = call("request_saved_password", arguments);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->value, Json(nullptr));
    }
}

// Names differing by case, a trailing space, a missing or extra suffix, or an empty name do not
// match: dispatch_command returns false and the responder is never called.
TEST_F(CommandsTest, OtherNamesAreGivenBackUnanswered) {
    for (const char* name : {"Set_Clock_State", "set_clock_state ", "set_clock", "",
                             "request_saved_passwords", "plugin:event|listen"}) {
        bool answered = false;
        // The responder only records that an answer came; the labels are the "main" window and
        // webview, and the arguments an empty object.
        platform::shell::CommandCall command{
            name,   Json::object(),
            "main", "main",
            *app,   platform::shell::Responder([&](bool, const Json&) { answered = true; })};
        EXPECT_FALSE(dispatch_command(command)) << name;
        EXPECT_FALSE(command.responder.is_answered()) << name;
    }
}

// The refusal text names the access table, so these calls are answered before any handler runs;
// get_clock_state is not allowed either.
TEST_F(CommandsTest, ACallTheTableRefusesNeverReachesTheDispatcher) {
    auto answer = call("plugin:opener|open_url", Json{{"url", "https://example.com/"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("Command plugin:opener|open_url not allowed by ACL"));

    answer = call("get_clock_state", Json::object());
    EXPECT_EQ(answer->value, Json("Command get_clock_state not allowed by ACL"));
}

// A page of another origin is refused even for set_clock_state, and the slot keeps its empty
// default.
TEST_F(CommandsTest, PagesOfOtherWindowsAndOriginsAreRefused) {
    auto answer = backend->page_call("main", "https://elsewhere.test/", "set_clock_state",
                                     Json{{"update", Json::object()}});
    EXPECT_EQ(answer->value, Json("Command set_clock_state not allowed by ACL"));
    EXPECT_EQ(stored(), clock::ClockUpdate{});
}

} // namespace
} // namespace velmora::testing
