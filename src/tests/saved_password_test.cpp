/*
 * Exercises the saved-password request. A page call from the main window on the web origin's login
 * page asks the platform credential store once per run. The open request stays alive only through
 * RUNNING. Its outcome becomes either one script evaluated in the main window or one line on
 * stderr. OFFERED_PASSWORD marks the run's single chance as used, whether the request was made,
 * dropped or came too early. The last tests check the JSON string literals and the fill script
 * built from a user name and a password.
 */
#include "app_fixture.h"

#include "config/build_settings.h"
#include "lib/commands.h"
#include "saved_password/saved_password.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace velmora::testing {
namespace {

using platform::credentials::PasswordCredential;
using saved_password::RUNNING;
using Json = nlohmann::json;
using ::testing::IsEmpty;

class SavedPasswordTest : public AppTest {
  protected:
    // Sends "request_saved_password" as the main window's page would from the login page under the
    // web origin; the result is empty when the backend gave no answer.
    std::optional<platform::shell::memory::MemoryBackend::Answer> ask() {
        return backend->page_call("main", "https://" + std::string(config::web_host) + "/login",
                                  "request_saved_password", Json::object());
    }
    // Keeps only the recorded script evaluations, in their order; rfind starting at 0 works as a
    // prefix test.
    std::vector<std::string> evals() {
        std::vector<std::string> found;
        for (const auto& operation : backend->operations()) {
            if (operation.rfind("eval ", 0) == 0)
                found.push_back(operation);
        }
        return found;
    }
};

TEST_F(SavedPasswordTest, TheFirstCallAsksForTheWebHostAndLaterOnesDoNothing) {
    start();
    for (int i = 0; i < 3; ++i) {
        auto answer = ask();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->value, Json(nullptr));
    }
    // Each of the three calls answers null at once, yet only the first reaches the credential
    // store.
    ASSERT_EQ(passwords->requests().size(), 1u);
    const std::string host(config::web_host);
    // The server is the host name without its port: for "host:8443" find gives 4 and the result is
    // "host"; with no colon find gives npos and the whole host is kept.
    EXPECT_EQ(passwords->requests()[0].server, host.substr(0, host.find(':')));
    EXPECT_EQ(passwords->requests()[0].protocol, "https");
    EXPECT_TRUE(OFFERED_PASSWORD.load());
    EXPECT_FALSE(RUNNING.is_empty());
}

TEST_F(SavedPasswordTest, RunningHoldsTheOnlyReferenceToTheDelegateUntilTheRequestEnds) {
    start();
    (void)ask();
    ASSERT_TRUE(passwords->is_open());
    EXPECT_TRUE(passwords->is_delegate_alive());
    EXPECT_FALSE(RUNNING.is_empty());

    // Clearing first leaves only what the completion itself does in the log.
    backend->clear_operations();
    // Completing ends the request: RUNNING is emptied, which drops the last reference to the
    // delegate, and the credential is filled by exactly one evaluation in the main window.
    passwords->complete(PasswordCredential{"alice@example.com", "pw-alice"});
    EXPECT_TRUE(RUNNING.is_empty());
    EXPECT_FALSE(passwords->is_delegate_alive());
    auto script = saved_password::fill_script("alice@example.com", "pw-alice");
    ASSERT_TRUE(script);
    EXPECT_EQ(evals(), std::vector<std::string>{"eval main " + *script});

    // Done: a reload of the login page asks nothing again.
    (void)ask();
    EXPECT_EQ(passwords->requests().size(), 1u);
    EXPECT_TRUE(RUNNING.is_empty());
}

TEST_F(SavedPasswordTest, AFailureWritesOneLineFillsNothingAndEndsTheRequest) {
    start();
    (void)ask();
    backend->clear_operations();
    ::testing::internal::CaptureStderr();
    // The line break inside the description becomes a space, so the report stays one stderr line.
    passwords->fail({platform::ErrorCode::Refused, "the choice was cancelled\nby the user"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "no saved password: the choice was cancelled by the user\n");
    EXPECT_THAT(evals(), IsEmpty());
    EXPECT_TRUE(RUNNING.is_empty());
    EXPECT_FALSE(passwords->is_delegate_alive());
    (void)ask();
    EXPECT_EQ(passwords->requests().size(), 1u);
}

TEST_F(SavedPasswordTest, ACallFromAnotherThreadStartsOnTheMainThreadsNextTurn) {
    start();
    // From a thread other than the main one the request is only posted, so nothing is asked until
    // the backend runs its pending tasks.
    std::thread caller([this] { request_saved_password(*app); });
    caller.join();
    EXPECT_THAT(passwords->requests(), IsEmpty());
    EXPECT_TRUE(RUNNING.is_empty());
    backend->run_pending();
    EXPECT_EQ(passwords->requests().size(), 1u);
    EXPECT_FALSE(RUNNING.is_empty());
}

TEST_F(SavedPasswordTest, ACallBeforeTheMainWindowExistsUsesUpTheRunsOneChance) {
    // Without a main window nothing is asked, but the flag is set anyway, so the later page call
    // asks nothing either.
    request_saved_password(*app);
    EXPECT_TRUE(OFFERED_PASSWORD.load());
    start();
    (void)ask();
    EXPECT_THAT(passwords->requests(), IsEmpty());
    EXPECT_TRUE(RUNNING.is_empty());
}

TEST_F(SavedPasswordTest, ARequestThatCannotReachTheMainThreadIsDropped) {
    start();
    // After the loop has ended the post to the main thread is refused; the request is dropped and
    // the flag still counts it as used.
    backend->end_loop(0);
    std::thread caller([this] { request_saved_password(*app); });
    caller.join();
    EXPECT_THAT(passwords->requests(), IsEmpty());
    EXPECT_TRUE(OFFERED_PASSWORD.load());
}

TEST_F(SavedPasswordTest, ASecondRequestWhileOneIsOpenIsIgnored) {
    start();
    auto window = app->window("main");
    ASSERT_TRUE(window);
    // The second call finds the first request still open and adds no new one.
    saved_password::request(*app, *window);
    saved_password::request(*app, *window);
    EXPECT_EQ(passwords->requests().size(), 1u);
}

TEST_F(SavedPasswordTest, AHiddenMainWindowIsStillTheAnchor) {
    start();
    (void)backend->raise_window_event("main", platform::shell::WindowEvent::Kind::CloseRequested);
    ASSERT_FALSE(backend->window("main")->visible);
    (void)ask();
    ASSERT_EQ(passwords->requests().size(), 1u);
    // The store is given the hidden window's native handle as its anchor.
    auto anchor = passwords->present();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->kind, platform::shell::NativeWindow::Kind::Memory);
    EXPECT_NE(anchor->handle, nullptr);
}

TEST_F(SavedPasswordTest, ACredentialThatIsNotTextFillsNothingButEndsTheRequest) {
    start();
    (void)ask();
    backend->clear_operations();
    // Bytes that are not valid UTF-8 make the fill script fail, so nothing is evaluated, yet the
    // request still ends.
    passwords->complete(PasswordCredential{"alice", std::string("\xff\xfe", 2)});
    EXPECT_THAT(evals(), IsEmpty());
    EXPECT_TRUE(RUNNING.is_empty());
}

TEST_F(SavedPasswordTest, AnOutcomeAfterTheRequestWasAbandonedReachesNobody) {
    start();
    (void)ask();
    (void)RUNNING.take();
    EXPECT_FALSE(passwords->is_delegate_alive());
    backend->clear_operations();
    // The late completion finds no delegate, so no script runs.
    passwords->complete(PasswordCredential{"alice", "pw"});
    EXPECT_THAT(evals(), IsEmpty());
}

// --- the fill script's values ---

struct Value {
    const char* name;
    std::string text;
};

class FillScriptValue : public ::testing::TestWithParam<Value> {};

// Each value must come back unchanged through a JSON parser and use only printable ASCII without
// angle brackets, so it can neither break a line nor close a surrounding script element.
TEST_P(FillScriptValue, IsALiteralThatReadsBackExactlyAndCannotEndItsScript) {
    const std::string& text = GetParam().text;
    auto literal = saved_password::json_string_literal(text);
    ASSERT_TRUE(literal);
    EXPECT_EQ(Json::parse(*literal).get<std::string>(), text);
    for (unsigned char c : *literal) {
        EXPECT_LT(c, 0x80) << "raw non-ASCII byte";
        EXPECT_GE(c, 0x20) << "raw control character";
        EXPECT_NE(c, '<');
        EXPECT_NE(c, '>');
    }
    EXPECT_EQ(literal->front(), '"');
    EXPECT_EQ(literal->back(), '"');

    // The same value as user name and as password lands in its own place.
    auto script = saved_password::fill_script(text, text + "!");
    ASSERT_TRUE(script);
    auto password = saved_password::json_string_literal(text + "!");
    ASSERT_TRUE(password);
    EXPECT_NE(script->find("var user = " + *literal + ";"), std::string::npos) << *script;
    EXPECT_NE(script->find("var password = " + *password + ";"), std::string::npos) << *script;
}

// The "a_mark" row holds the script's own placeholders, checking that a value is put in once and
// never replaced again; each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Values, FillScriptValue,
    ::testing::Values(Value{"quotation_mark", "pa\"ss"}, Value{"apostrophe", "o'brien"},
                      Value{"backslash", "a\\b\\"}, Value{"script_end", "</script><!--"},
                      Value{"line_separator", "a\u2028b\u2029c"}, Value{"line_break", "a\nb\r\tc"},
                      Value{"non_ascii", "Jürgen Grüß"}, Value{"emoji", "pw-\U0001F600"},
                      Value{"ampersand", "a&b"}, Value{"a_mark", "@PASSWORD@ @USER@ @ORIGIN@"},
                      Value{"empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The origin check must come before any value is assigned, so a page on another origin gets no
// credential.
TEST(FillScript, ChecksTheOriginFirstAndFillsNoMark) {
    auto script = saved_password::fill_script("alice", "pw");
    ASSERT_TRUE(script);
    const auto origin =
        "window.location.origin !== \"https://" + std::string(config::web_host) + "\"";
    const auto check = script->find(origin);
    ASSERT_NE(check, std::string::npos) << *script;
    EXPECT_LT(check, script->find("var user"));
    for (const char* mark : {"@ORIGIN@", "@USER@", "@PASSWORD@"})
        EXPECT_EQ(script->find(mark), std::string::npos) << mark;
}

TEST(FillScript, RefusesAValueThatIsNotUtf8) {
    // A sequence cut short and an encoded surrogate are refused, both by the literal and by the
    // whole script.
    EXPECT_FALSE(saved_password::json_string_literal(std::string("\xc3", 1)));
    EXPECT_FALSE(saved_password::fill_script("alice", std::string("\xed\xa0\x80", 3)));
}

TEST(WebApplication, OriginAndHostNameComeFromTheBuildSetting) {
    EXPECT_EQ(saved_password::web_origin(), "https://" + std::string(config::web_host));
    const std::string host(config::web_host);
    EXPECT_EQ(saved_password::web_host_name(), host.substr(0, host.find(':')));
}

} // namespace
} // namespace velmora::testing
