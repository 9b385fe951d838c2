/*
 * Exercises the shell's App, Builder, Responder and process helpers by running them against a
 * MemoryBackend, which lets a test play a page's calls and page loads and read back the operations
 * the app asked of its windows. Builder collects services, typed states and an invoke handler, and
 * build() starts the services before initializing the backend. Calls pass the ACL from
 * test_context before being routed to a service, the event plugin or the app handler. The restart
 * tests swap in a recording launcher, so finish() logs the launch instead of starting a process.
 * SpawnTest alone starts a real /bin/sh.
 */
#include "platform/shell/memory/memory_backend.h"

#include "platform/base/process.h"
#include "platform/base/testing/temp_dir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform::shell {
namespace {

using memory::MemoryBackend;
using ::testing::ElementsAre;
using Json = nlohmann::json;

// A service that records its life into a shared log.
class RecordingService : public Service {
  public:
    // log is held by reference and must outlive the service; with fails set, start still logs its
    // line before reporting an Io error.
    RecordingService(std::string name, std::vector<std::string>& log, bool fails = false)
        : m_name(std::move(name)), m_log(log), m_fails(fails) {}
    std::string_view name() const override { return m_name; }
    Result<void> start(App&) override {
        m_log.push_back("start " + m_name);
        if (m_fails)
            return fail(ErrorCode::Io, "no socket");
        return {};
    }
    // Each service contributes one marker script, which the webview test expects after the global
    // scripts.
    std::vector<std::string> page_scripts() const override { return {"/* " + m_name + " */"}; }
    // Returning false for anything but "ping" lets routing fall through, so "plugin:svc|pong" ends
    // up answered as not found.
    bool handle_command(CommandCall& call) override {
        if (call.command != "ping")
            return false;
        call.responder.resolve("pong");
        return true;
    }
    // Starts and stops share one log, so a test can check their relative order in a single list.
    void stop() override { m_log.push_back("stop " + m_name); }

  private:
    std::string m_name;
    std::vector<std::string>& m_log;
    bool m_fails;
};

// Services are states of their own type too, so two services need two types.
struct ServiceA : RecordingService {
    using RecordingService::RecordingService;
};
struct ServiceB : RecordingService {
    using RecordingService::RecordingService;
};

// Empty types used only as keys for the by-type state lookup.
struct Other {};
struct Second {};

// Lets local pages in any window call the listed keys.
std::shared_ptr<const acl::Authority> local_authority(std::vector<std::string> keys) {
    acl::PermissionTable table;
    for (auto& key : keys) {
        // Each key gets the same grant, so any key missing from the table is refused, as
        // "unlisted" is in the routing test.
        acl::CommandGrant grant{acl::LocalContext{}, {*acl::Glob::compile("*")}, {}, {}};
        table.allowed_commands[key].push_back(std::move(grant));
    }
    return std::make_shared<const acl::Authority>(std::move(table));
}

Context test_context() {
    Context context;
    context.config.build.frontend_location = *url::Url::parse("https://app.test/");
    // Several keys are allowed but served by nobody (plugin:svc|pong, plugin:nobody|ping, bye), so
    // a test can tell "not found" apart from "not allowed by ACL".
    context.authority =
        local_authority({"plugin:event|listen", "plugin:event|unlisten", "plugin:svc|ping",
                         "plugin:svc|pong", "plugin:nobody|ping", "plugin:event", "hello", "bye"});
    // Every webview runs these before any service's page scripts.
    context.global_scripts = {"/* core */"};
    return context;
}

WindowConfig window(std::string label) {
    WindowConfig config;
    config.label = std::move(label);
    config.url = "https://app.test/";
    return config;
}

class ShellTest : public ::testing::Test {
  protected:
    // The raw backend pointer is taken before ownership moves into the App; each build replaces
    // it, and it is only valid while that App lives.
    App build(Builder builder) {
        auto memory = std::make_unique<MemoryBackend>();
        backend = memory.get();
        auto app = builder.build(test_context(), std::move(memory));
        EXPECT_TRUE(app) << app.error().message;
        return *app;
    }
    // Every call comes from the window labelled main; the default url is under the app's own
    // origin, so the ACL treats it as local.
    std::optional<MemoryBackend::Answer> call(const std::string& key, Json args = Json::object(),
                                              const std::string& url = "https://app.test/x") {
        return backend->page_call("main", url, key, std::move(args));
    }
    // Null until build() runs; every test that touches backend builds first.
    MemoryBackend* backend = nullptr;
    // Shared by every RecordingService a test creates.
    std::vector<std::string> log;
};

// A managed state placed between the two services leaves their order alone; services start inside
// build(), and stop in reverse only after end_loop.
TEST_F(ShellTest, ServicesStartInOrderAndStopInReverseAtTheEnd) {
    Builder builder;
    builder.service(std::make_shared<ServiceA>("a", log))
        .manage(std::make_shared<Other>())
        .service(std::make_shared<ServiceB>("b", log));
    auto app = build(std::move(builder));
    EXPECT_THAT(log, ElementsAre("start a", "start b"));
    backend->start(app, {});
    backend->end_loop(0);
    EXPECT_THAT(log, ElementsAre("start a", "start b", "stop b", "stop a"));
}

// The backend's initialize failure is reported after both services started, so they are stopped in
// reverse and its message passes through unchanged.
TEST_F(ShellTest, ServicesStartBeforeTheBackendAndStopWhenItFails) {
    Builder builder;
    builder.service(std::make_shared<ServiceA>("a", log))
        .service(std::make_shared<ServiceB>("b", log));
    auto memory = std::make_unique<MemoryBackend>();
    memory->fail_initialize({ErrorCode::Unavailable, "no display"});
    auto app = builder.build(test_context(), std::move(memory));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "no display");
    EXPECT_THAT(log, ElementsAre("start a", "start b", "stop b", "stop a"));
}

// The build error prefixes the service's name to the cause it returned.
TEST_F(ShellTest, AServiceThatFailsToStartFailsTheBuild) {
    Builder builder;
    builder.service(std::make_shared<RecordingService>("a", log, true));
    auto app = builder.build(test_context(), std::make_unique<MemoryBackend>());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "the service a failed to start: no socket");
}

TEST_F(ShellTest, StatesAreFoundByTypeAndAreOnePerType) {
    Builder builder;
    builder.manage(std::make_shared<Other>());
    // EXPECT_DEATH runs the statement in a child process, so the builder here still holds exactly
    // one Other.
    EXPECT_DEATH(builder.manage(std::make_shared<Other>()), "state already managed");
    auto app = build(std::move(builder));
    EXPECT_TRUE(app.has_state<Other>());
    EXPECT_FALSE(app.has_state<Second>());
    // state<T> aborts for an unmanaged type; has_state is the way to check first.
    EXPECT_DEATH((void)app.state<Second>(), "state not managed");
}

TEST_F(ShellTest, PostRunsAtOnceOnTheMainThreadInOrderFromOthersAndFailsAfterTheEnd) {
    auto app = build(Builder());
    backend->start(app, {});
    std::vector<int> ran;
    // Posting from the main thread runs the task at once.
    ASSERT_TRUE(app.post([&] { ran.push_back(1); }));
    EXPECT_THAT(ran, ElementsAre(1));
    // Posts from another thread are queued and run only when run_pending drains them, in posting
    // order.
    std::thread([&] {
        EXPECT_FALSE(app.is_main_thread());
        ASSERT_TRUE(app.post([&] { ran.push_back(2); }));
        ASSERT_TRUE(app.post([&] { ran.push_back(3); }));
    }).join();
    EXPECT_THAT(ran, ElementsAre(1));
    backend->run_pending();
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));

    // Once the loop has ended, post reports false from either thread and nothing it was given ever
    // runs.
    backend->end_loop(0);
    std::thread([&] { EXPECT_FALSE(app.post([&] { ran.push_back(4); })); }).join();
    EXPECT_FALSE(app.post([&] { ran.push_back(5); }));
    backend->run_pending();
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));
}

TEST_F(ShellTest, ResponderAnswersExactlyOnceAndAnAbandonedCallIsRejected) {
    std::vector<std::pair<bool, Json>> answers;
    {
        // A copy shares the answer: the copy's resolve wins, and the later reject is dropped with
        // the callback still seeing one answer.
        Responder responder([&](bool ok, const Json& v) { answers.emplace_back(ok, v); });
        Responder copy = responder;
        copy.resolve(1);
        responder.reject("late");
        EXPECT_TRUE(responder.is_answered());
    }
    {
        // Destroying a never-answered responder rejects it with a fixed message, so a caller is
        // always answered.
        Responder dropped([&](bool ok, const Json& v) { answers.emplace_back(ok, v); });
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(true, Json(1)));
    EXPECT_EQ(answers[1], std::make_pair(false, Json("the command ended without an answer")));
}

TEST_F(ShellTest, CallsAreRoutedToServicesAndTheAppHandlerOrAnsweredNotFound) {
    Builder builder;
    builder.service(std::make_shared<RecordingService>("svc", log));
    std::vector<std::string> handled;
    builder.invoke_handler([&](CommandCall& call) {
        if (call.command != "hello")
            return false;
        handled.push_back(call.command + " from " + call.window_label);
        call.responder.resolve(nullptr);
        return true;
    });
    auto app = build(std::move(builder));
    backend->start(app, {});
    struct Row {
        std::string key;
        bool ok;
        Json value;
    };
    // Rows trace the route: "plugin:svc|ping" reaches the service named svc; pong is refused by
    // that service; nobody has no service; bare "plugin:event" has no command; plain keys go to
    // the invoke handler; unlisted stops at the ACL.
    for (const auto& row : std::vector<Row>{
             {"plugin:svc|ping", true, "pong"},
             {"plugin:svc|pong", false, "Command plugin:svc|pong not found"},
             {"plugin:nobody|ping", false, "Command plugin:nobody|ping not found"},
             {"plugin:event", false, "Command plugin:event not found"},
             {"hello", true, nullptr},
             {"bye", false, "Command bye not found"},
             {"unlisted", false, "Command unlisted not allowed by ACL"},
         }) {
        auto answer = call(row.key);
        ASSERT_TRUE(answer) << row.key;
        EXPECT_EQ(answer->ok, row.ok) << row.key;
        EXPECT_EQ(answer->value, row.value) << row.key;
    }
    // The label is "main" because call() always speaks for that window.
    EXPECT_THAT(handled, ElementsAre("hello from main"));
    // Judged by the page's origin: the same call from a remote page is refused.
    EXPECT_EQ(call("hello", Json::object(), "https://other.test/")->value,
              Json("Command hello not allowed by ACL"));
}

TEST_F(ShellTest, EventsReachTheListenersOfTheirNameUntilUnlistenOrANewPage) {
    auto app = build(Builder());
    backend->start(app, {});
    ASSERT_TRUE(app.create_window(window("main")));
    // listen answers with the handler id, which unlisten takes back as eventId and dispatch sends
    // as "id".
    EXPECT_EQ(call("plugin:event|listen", {{"event", "toggle-clock"}, {"handler", 7}})->value,
              Json(7));
    EXPECT_EQ(call("plugin:event|listen", {{"event", "refresh-clock"}, {"handler", 8}})->value,
              Json(8));
    backend->clear_operations();
    app.emit("toggle-clock", nullptr);
    // Only handler 7 listens to toggle-clock, so emitting produces exactly one eval, and handler 8
    // is untouched.
    EXPECT_THAT(
        backend->operations(),
        ElementsAre("eval main window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__."
                    "dispatchEvent({\"event\":\"toggle-clock\",\"id\":7,\"payload\":null})"));

    // After unlistening 7 no listener is left for toggle-clock, so emitting does nothing.
    EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "toggle-clock"}, {"eventId", 7}})->ok);
    backend->clear_operations();
    app.emit("toggle-clock", nullptr);
    EXPECT_TRUE(backend->operations().empty());

    // A load that has only started (it may turn into a download) keeps the page's listeners.
    backend->raise_page_load("main", PageLoadEvent::Kind::Started, "https://app.test/next");
    app.emit("refresh-clock", nullptr);
    EXPECT_EQ(backend->operations().size(), 1u);
    backend->clear_operations();
    backend->raise_page_commit("main");
    app.emit("refresh-clock", nullptr);
    EXPECT_TRUE(backend->operations().empty());
}

TEST_F(ShellTest, ListenRefusesMalformedArguments) {
    auto app = build(Builder());
    backend->start(app, {});
    // Each is refused: no fields, a name with a space, a negative handler, and a missing handler.
    for (const Json& args : {Json::object(), Json{{"event", "a b"}, {"handler", 1}},
                             Json{{"event", "x"}, {"handler", -1}}, Json{{"event", "x"}}}) {
        auto answer = call("plugin:event|listen", args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok) << args.dump();
    }
}

TEST_F(ShellTest, EventNamesAreBoundedInLength) {
    auto app = build(Builder());
    backend->start(app, {});
    ASSERT_TRUE(app.create_window(window("main")));
    // A name of exactly max_event_name_length is accepted; one character more is refused by both
    // listen and unlisten.
    const std::string longest(max_event_name_length, 'e');
    EXPECT_TRUE(call("plugin:event|listen", {{"event", longest}, {"handler", 1}})->ok);
    for (const char* command : {"plugin:event|listen", "plugin:event|unlisten"}) {
        auto answer = call(command, {{"event", longest + "e"}, {"handler", 2}, {"eventId", 1}});
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        // Strips the prefix so the error names just "listen" or "unlisten".
        const std::string name = std::string(command).substr(std::string("plugin:event|").size());
        EXPECT_EQ(answer->value, Json("invalid args `event` for command `" + name +
                                      "`: event names may be at most 256 characters long"));
    }
}

TEST_F(ShellTest, ListenersPerPageAreBoundedUntilTheyUnlistenOrTheNextPage) {
    auto app = build(Builder());
    backend->start(app, {});
    ASSERT_TRUE(app.create_window(window("main")));
    ASSERT_TRUE(app.create_window(window("other")));
    for (std::size_t i = 1; i <= max_listeners_per_page; ++i)
        ASSERT_TRUE(call("plugin:event|listen", {{"event", "tick"}, {"handler", i}})->ok) << i;
    const Json refusal = "cannot listen to `tock`: a page may have at most 256 listeners";
    EXPECT_EQ(call("plugin:event|listen", {{"event", "tock"}, {"handler", 1000}})->value, refusal);
    // The bound is the page's own: another page still listens.
    EXPECT_TRUE(backend
                    ->page_call("other", "https://app.test/x", "plugin:event|listen",
                                Json{{"event", "tock"}, {"handler", 1}})
                    ->ok);
    // A refused listener was not kept: emitting reaches the 256, nothing more.
    backend->clear_operations();
    // Only the other window holds a tock listener, so a single eval follows.
    app.emit("tock", nullptr);
    EXPECT_EQ(backend->operations().size(), 1u);

    // One unlisten frees exactly one slot: the next listen fits and the one after is refused
    // again.
    EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "tick"}, {"eventId", 1}})->ok);
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "tock"}, {"handler", 1001}})->ok);
    EXPECT_FALSE(call("plugin:event|listen", {{"event", "tock"}, {"handler", 1002}})->ok);

    // A commit clears main's listeners, so its count starts over.
    backend->raise_page_commit("main");
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "tock"}, {"handler", 1}})->ok);
}

TEST_F(ShellTest, EveryWebviewRunsTheGlobalScriptsThenTheServicesScripts) {
    Builder builder;
    builder.service(std::make_shared<RecordingService>("a", log));
    auto app = build(std::move(builder));
    backend->start(app, {});
    ASSERT_TRUE(app.create_window(window("main")));
    // Global scripts come first, then each service's; a second window with a taken label is
    // refused.
    EXPECT_THAT(backend->window("main")->init_scripts, ElementsAre("/* core */", "/* a */"));
    EXPECT_FALSE(app.create_window(window("main")));
}

TEST_F(ShellTest, AnExitRequestCanBePreventedAndOtherwiseEndsTheLoop) {
    auto app = build(Builder());
    bool prevent = true;
    std::vector<RunEvent::Kind> seen;
    // Ready arrives when the backend starts; each exit call raises ExitRequested, even after an
    // earlier one was prevented.
    backend->start(app, [&](App&, RunEvent& event) {
        seen.push_back(event.kind);
        if (event.kind == RunEvent::Kind::ExitRequested && prevent)
            event.prevent_exit();
    });
    app.exit(3);
    EXPECT_FALSE(backend->quit_requested());
    prevent = false;
    app.exit(3);
    EXPECT_TRUE(backend->quit_requested());
    // The code passed to exit is kept as the runtime's exit code.
    EXPECT_EQ(app.runtime()->exit_code(), 3);
    EXPECT_THAT(seen, ElementsAre(RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested,
                                  RunEvent::Kind::ExitRequested));
}

// A restart as App::run ends it: the loop's end, then finish().
class RestartTest : public ShellTest {
  protected:
    // A non-empty fails_to_launch makes the launcher log its line and then fail with that message.
    App start_recording(std::string fails_to_launch = {}) {
        Builder builder;
        builder.service(std::make_shared<ServiceA>("a", log));
        auto app = build(std::move(builder));
        app.runtime()->set_launcher(
            [this, fails_to_launch](const std::string& executable,
                                    const std::vector<std::string>& arguments) -> Result<void> {
                std::string line = "launch " + executable;
                for (const auto& argument : arguments)
                    line += " " + argument;
                log.push_back(line);
                if (!fails_to_launch.empty())
                    return fail(ErrorCode::Io, fails_to_launch);
                return {};
            });
        // Logging the Exit event shows the order finish() keeps: the event, then stopping
        // services, then the launch.
        backend->start(app, [this](App&, RunEvent& event) {
            if (event.kind == RunEvent::Kind::Exit)
                log.push_back("exit event " + std::to_string(event.exit_code));
        });
        return app;
    }
    // This process's arguments after the program name, as a restart passes them on.
    static std::string own_arguments() {
        // Index 0 is the program name, so it is skipped.
        auto arguments = process::arguments();
        std::string text;
        for (std::size_t i = 1; i < arguments.size(); ++i)
            text += " " + arguments[i];
        return text;
    }
};

TEST_F(RestartTest, CleansUpBeforeStartingTheNamedExecutableWithTheSameArguments) {
    auto app = start_recording();
    // restart asks the loop to quit; the launch itself waits for finish(), after the services
    // stop.
    app.restart("/opt/new/Velmora.app/Contents/MacOS/velmora");
    EXPECT_TRUE(backend->quit_requested());
    EXPECT_EQ(app.runtime()->finish(), 0);
    EXPECT_THAT(
        log, ElementsAre("start a", "exit event 0", "stop a",
                         "launch /opt/new/Velmora.app/Contents/MacOS/velmora" + own_arguments()));
}

TEST_F(RestartTest, WithoutAnExecutableStartsTheOneThisProcessWasStartedFrom) {
    auto app = start_recording();
    app.restart();
    EXPECT_EQ(app.runtime()->finish(), 0);
    // With no executable given, the runtime's own executable path is launched, which must be
    // known.
    ASSERT_FALSE(app.runtime()->executable().empty());
    EXPECT_EQ(log.back(), "launch " + app.runtime()->executable() + own_arguments());
}

TEST_F(RestartTest, APlainExitOrAPreventedRestartStartsNothing) {
    auto app = start_recording();
    app.exit(4);
    // A plain exit returns its code from finish() and logs no launch.
    EXPECT_EQ(app.runtime()->finish(), 4);
    EXPECT_THAT(log, ElementsAre("start a", "exit event 4", "stop a"));

    log.clear();
    // Building again points backend at the new App's MemoryBackend.
    auto prevented = build(Builder());
    bool launched = false;
    prevented.runtime()->set_launcher([&](const std::string&, const std::vector<std::string>&) {
        launched = true;
        return Result<void>{};
    });
    backend->start(prevented, [](App&, RunEvent& event) {
        if (event.kind == RunEvent::Kind::ExitRequested)
            event.prevent_exit();
    });
    // A prevented restart neither quits nor launches, and finish() returns 0.
    prevented.restart("/opt/new/velmora");
    EXPECT_FALSE(backend->quit_requested());
    EXPECT_EQ(prevented.runtime()->finish(), 0);
    EXPECT_FALSE(launched);
}

TEST_F(RestartTest, ANewProcessThatCannotStartEndsThisOneWithAnErrorLine) {
    auto app = start_recording("no such file");
    app.restart("/missing/velmora");
    ::testing::internal::CaptureStderr();
    // A failed launch makes finish() return 1 after "start a", "exit event 1" and "stop a" are
    // logged.
    EXPECT_EQ(app.runtime()->finish(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "restarting failed: no such file\n");
    EXPECT_EQ(log[2], "stop a");
}

TEST(SpawnTest, StartsTheProgramWithItsArgumentsAndNoInheritedDescriptors) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0); // not close-on-exec: a plain exec would pass it on
    test_support::TempDir directory("spawn-test");
    auto out = (directory.path() / "out").string();
    // With sh -c the next argument becomes $0, so "first" and "two words" land in $0 and $1; the
    // script checks under /proc whether the pipe's write end is still open in the child.
    auto script = "printf '%s|%s|' \"$0\" \"$1\" > \"$2\"; "
                  "if [ -e /proc/$$/fd/" +
                  std::to_string(pipe_ends[1]) +
                  " ]; then echo open; else echo closed; fi >> \"$2\"";
    auto pid = process::spawn("/bin/sh", {"-c", script, "first", "two words", out});
    ASSERT_TRUE(pid) << pid.error().message;
    int status = 0;
    // Waiting for the child ensures the output file is complete before it is read.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "two words" arrived as one argument, and "closed" shows the spawned program did not inherit
    // the pipe.
    EXPECT_EQ(text, "first|two words|closed\n");

    auto missing = process::spawn("/nonexistent/velmora", {});
    ASSERT_FALSE(missing);
    // The error names the path and adds the system's text for the failure.
    EXPECT_EQ(missing.error().message,
              "cannot start /nonexistent/velmora: No such file or directory");
}

} // namespace
} // namespace platform::shell
