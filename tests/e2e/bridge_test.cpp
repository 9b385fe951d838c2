// The command bridge of the GTK backend, end to end: real WebKit pages served from loopback call
// native commands through window.__SHELL__, and the permission table the program compiles in
// decides them. Runs under Xvfb on a private session bus (see run_gui_test.sh).
//
// The table grants pages on http://localhost:* in the window "main" four command keys; pages on
// http://127.0.0.1:* get nothing. The test server answers under both names, so one server gives
// a granted and a refused origin.

#include "page_server.h"
#include "platform/shell/gtk/gtk_backend.h"
#include "platform/shell/runtime.h"
#include "platform/shell/shell.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;
using namespace platform;
using namespace std::chrono_literals;

// Passed to run_until as the limit of every wait, so a page that never reports fails its test
// after 30 seconds instead of hanging it.
constexpr auto deadline = 30s;

// Helpers every test page includes. `report` sends an observation through a granted call;
// `reportToServer` sends one to the test server instead, for pages that hold no grant.
constexpr const char* page_prelude = R"(<!doctype html><html><body><script>
const shell = window.__SHELL__;
function settle(promise) {
    return promise.then(value => ({ok: true, value: value}), error => ({ok: false, value: error}));
}
function report(step, value) {
    return shell.invoke("set_clock_state", {report: {step: step, value: value}});
}
function reportToServer(step, value) {
    return fetch("/report?" + encodeURIComponent(JSON.stringify({step: step, value: value})));
}
</script>)";

// The prelude's helpers come first and `body` (an iframe, for instance) second, so the test's
// script runs last, with the helpers defined and the body's elements already parsed.
std::string page(const std::string& script, const std::string& body = {}) {
    return std::string(page_prelude) + body + "<script>\n" + script + "\n</script></body></html>";
}

// One command call as the application's handler received it.
struct ReceivedCall {
    std::string command;
    // Either JSON or raw bytes: the tests read it with std::get<json> for an object the page sent,
    // or with std::get<std::vector<std::uint8_t>> for a Uint8Array.
    shell::Arguments arguments;
    std::string window_label;
    std::string webview_label;
};

// Gives each test a fresh page server and a GTK-backed App whose command handler records every
// call. Tests serve pages, open windows, then run the loop until a report arrives, either through
// a granted call or, from pages without a grant, through the server.
class BridgeTest : public testing::Test {
  protected:
    void SetUp() override {
        // The server is created before the app, with wake as its callback. Until m_app is set,
        // wake finds nothing and posts nothing.
        m_server = std::make_unique<e2e::PageServer>([this] { wake(); });

        auto context = e2e::make_test_context();
        ASSERT_TRUE(context) << context.error().message;

        shell::Builder builder;
        // Only calls that pass the compiled permission table reach handle. The refusal tests
        // depend on this: a refused call never appears in m_calls.
        builder.invoke_handler([this](shell::CommandCall& call) { return handle(call); });
        auto app = builder.build(std::move(*context), shell::gtk::make_backend());
        ASSERT_TRUE(app) << app.error().message;
        // Set under the mutex because wake, running on the server's thread, reads m_app.
        std::lock_guard lock(m_mutex);
        m_app.emplace(std::move(*app));
    }

    void TearDown() override {
        // Torn down in the reverse of SetUp's order: the server, whose callback posts to the app,
        // goes before the app.
        m_server.reset();
        m_app.reset();
    }

    shell::App& app() { return *m_app; }
    e2e::PageServer& server() { return *m_server; }

    void open_main_window(const std::string& url) { open_window("main", url); }

    void open_window(const std::string& label, const std::string& url) {
        shell::WindowConfig config;
        config.label = label;
        config.url = url;
        config.title = "Velmora";
        config.inner_size = {640, 480};
        // Recorded under the mutex from the backend's callback; page_loads hands out a copy for
        // assertions.
        config.on_page_load = [this](shell::Window&, const shell::PageLoadEvent& event) {
            std::lock_guard lock(m_mutex);
            m_page_loads.push_back(event);
        };
        auto window = app().create_window(std::move(config));
        ASSERT_TRUE(window) << window.error().message;
    }

    bool wait_for(const std::function<bool()>& condition) {
        // The condition is checked on the GTK loop itself. That is why changes made on the server
        // thread need wake to post an empty task, which makes run_until look again.
        return shell::gtk::run_until(app().runtime()->backend(), condition, deadline);
    }

    // The value the page reported under `step`, once it arrives.
    std::optional<json> wait_for_report(const std::string& step) {
        std::optional<json> found;
        // The assignment inside the condition keeps the last lookup, so a report that was found is
        // returned without a second search. On timeout, found stays empty.
        wait_for([&] { return (found = report(step)).has_value(); });
        return found;
    }

    std::optional<json> report(const std::string& step) {
        std::lock_guard lock(m_mutex);
        // m_calls is in arrival order, so a step reported twice yields its first value.
        for (const ReceivedCall& call : m_calls) {
            const json* args = std::get_if<json>(&call.arguments);
            // Calls with byte arguments, or without a report object, are skipped. value("step",
            // "") reads a missing step as empty, which matches no test's step.
            if (call.command == "set_clock_state" && args && args->contains("report") &&
                (*args)["report"].value("step", "") == step)
                return (*args)["report"].value("value", json());
        }
        return std::nullopt;
    }

    // The value a page without a grant sent to the test server under `step`.
    std::optional<json> wait_for_server_report(const std::string& step) {
        std::optional<json> found;
        wait_for([&] { return (found = server_report(step)).has_value(); });
        return found;
    }

    std::optional<json> server_report(const std::string& step) {
        for (const std::string& target : server().requests()) {
            if (!target.starts_with("/report?"))
                continue;
            // substr(8) drops "/report?". Parsing with exceptions off turns a malformed body into
            // a discarded value that is_object rejects, so stray requests are simply skipped.
            json value = json::parse(percent_decode(target.substr(8)), nullptr, false);
            if (value.is_object() && value.value("step", "") == step)
                return value["value"];
        }
        return std::nullopt;
    }

    std::vector<ReceivedCall> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    std::vector<shell::PageLoadEvent> page_loads() {
        std::lock_guard lock(m_mutex);
        return m_page_loads;
    }

  private:
    // Stands in for the application's command handler: it records every call and answers the
    // two application commands with null, as the real one does.
    bool handle(shell::CommandCall& call) {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(
                {call.command, call.arguments, call.window_label, call.webview_label});
        }
        // Any other command is left to the shell by returning false. The two application commands
        // resolve with null, which the pages see as {ok: true, value: null}.
        if (call.command != "set_clock_state" && call.command != "request_saved_password")
            return false;
        call.responder.resolve(nullptr);
        return true;
    }

    // Conditions that the server thread changes must wake the loop the test waits in.
    void wake() {
        std::lock_guard lock(m_mutex);
        // An empty task is enough to wake run_until so it rechecks a condition the server thread
        // changed.
        if (m_app)
            (void)m_app->post([] {});
    }

    static std::string percent_decode(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A percent sign is decoded only when two characters follow it; for example "%7B%7D"
            // becomes "{}". A percent sign near the end, with fewer than two characters after it,
            // is copied unchanged.
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    // Guards m_app, m_calls and m_page_loads, which the handler, the page-load callback and wake
    // on the server thread touch alongside the test body.
    std::mutex m_mutex;
    std::optional<shell::App> m_app;
    std::unique_ptr<e2e::PageServer> m_server;
    std::vector<ReceivedCall> m_calls;
    std::vector<shell::PageLoadEvent> m_page_loads;
};

// The byte array must arrive as bytes rather than JSON. Both calls must resolve with the handler's
// null.
TEST_F(BridgeTest, GrantedCallsReachTheHandlerAndResolveWithItsAnswer) {
    server().set_html("/granted.html", page(R"(
        (async () => {
            const saved = await settle(shell.invoke("request_saved_password", {ignored: true}));
            const bytes = await settle(shell.invoke("set_clock_state", new Uint8Array([1, 2, 255])));
            await report("granted", {saved: saved, bytes: bytes});
        })();
    )"));
    open_main_window(server().localhost_url("/granted.html"));

    auto reported = wait_for_report("granted");
    ASSERT_TRUE(reported) << "the page never reported";
    EXPECT_EQ(*reported, json::parse(R"({"saved": {"ok": true, "value": null},
                                         "bytes": {"ok": true, "value": null}})"));

    auto received = calls();
    // Three calls in page order: the two under test, then the report itself.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].command, "request_saved_password");
    EXPECT_EQ(std::get<json>(received[0].arguments), json::parse(R"({"ignored": true})"));
    EXPECT_EQ(received[0].window_label, "main");
    EXPECT_EQ(received[0].webview_label, "main");
    EXPECT_EQ(received[1].command, "set_clock_state");
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(received[1].arguments),
              (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_EQ(received[2].command, "set_clock_state");

    auto loads = page_loads();
    // Later events (the finish of the load) may follow, so only the first is checked: the start,
    // on the exact URL the window opened.
    ASSERT_GE(loads.size(), 1u);
    EXPECT_EQ(loads[0].kind, shell::PageLoadEvent::Kind::Started);
    EXPECT_EQ(loads[0].url, server().localhost_url("/granted.html"));
}

// The page tries keys close to or beside the granted ones: case and trailing-blank variants of
// set_clock_state, plugin-style keys, and an unknown name.
TEST_F(BridgeTest, CallsTheTableDoesNotGrantAreRefusedBeforeAnyHandler) {
    // Offered by the page scripts or close to a granted key, and refused all the same.
    server().set_html("/refused.html", page(R"(
        (async () => {
            const keys = ["plugin:opener|open_url", "plugin:event|emit", "plugin:autostart|enable",
                          "plugin:updater|check", "Set_clock_state", "set_clock_state ", "no_such_command"];
            const results = {};
            for (const key of keys) {
                results[key] = await settle(shell.invoke(key, {url: "https://example.com/"}));
            }
            await report("refused", results);
        })();
    )"));
    open_main_window(server().localhost_url("/refused.html"));

    auto reported = wait_for_report("refused");
    ASSERT_TRUE(reported) << "the page never reported";
    for (const char* key :
         {"plugin:opener|open_url", "plugin:event|emit", "plugin:autostart|enable",
          "plugin:updater|check", "Set_clock_state", "set_clock_state ", "no_such_command"}) {
        SCOPED_TRACE(key);
        // The message quotes the key exactly as sent; for the trailing-blank key it reads "Command
        // set_clock_state  not allowed by ACL", with two blanks.
        EXPECT_EQ((*reported)[key],
                  (json{{"ok", false},
                        {"value", "Command " + std::string(key) + " not allowed by ACL"}}));
    }
    auto received = calls();
    // Refused calls never reach handle, so the only recorded call is the page's own report.
    ASSERT_EQ(received.size(), 1u) << "only the report may reach the handler";
    EXPECT_EQ(received[0].command, "set_clock_state");
}

// Two handlers listen to toggle-clock, and the first is removed before the emit. One event then
// shows that the second hears it while the removed handler and the refresh-clock handler do not.
TEST_F(BridgeTest, ListenersReceiveEmittedEventsUntilTheyUnlisten) {
    server().set_html("/events.html", page(R"(
        (async () => {
            const stopFirst = await shell.event.listen("toggle-clock", event => report("first", event));
            await shell.event.listen("toggle-clock", event => report("second", event));
            await shell.event.listen("refresh-clock", event => report("other", event));
            await stopFirst();
            await report("listening", null);
        })();
    )"));
    open_main_window(server().localhost_url("/events.html"));
    ASSERT_TRUE(wait_for_report("listening")) << "the page never listened";

    // The payload holds a non-ASCII letter, a double quote and a closing script tag, so the
    // comparison below shows it reaches page script unchanged.
    app().emit("toggle-clock", json{{"n", 1}, {"text", "ä \" </script>"}});

    auto second = wait_for_report("second");
    ASSERT_TRUE(second) << "the listener got no event";
    EXPECT_EQ((*second)["event"], "toggle-clock");
    EXPECT_TRUE((*second)["id"].is_number_unsigned());
    EXPECT_EQ((*second)["payload"], (json{{"n", 1}, {"text", "ä \" </script>"}}));
    // Handlers are called in the order they listened, so a first handler still listening would
    // have reported before the second.
    EXPECT_FALSE(report("first")) << "an unlistened handler was called";
    EXPECT_FALSE(report("other")) << "a handler of another event was called";
}

// Exercises the bridge's bounds: the message length limit, the event-name length and the per-page
// listener count. After each refusal the page keeps running to report.
TEST_F(BridgeTest, OversizedCallsAndTooManyListenersAreRefusedAndThePageGoesOn) {
    server().set_html("/bounds.html", page(R"(
        (async () => {
            const huge = "x".repeat(64 * 1024 * 1024);
            const oversized = await settle(shell.invoke("set_clock_state",
                                                        {update: {state: null, error: huge}}));
            // Under the bound as the page wrote it, over it once the relay escaped its quotes.
            const quotes = await settle(shell.invoke("set_clock_state",
                                                     {quotes: "\"".repeat(3 * 1024 * 1024)}));
            const longName = await settle(shell.event.listen("e".repeat(257), () => {}));
            let listening = 0;
            while ((await settle(shell.event.listen("toggle-clock", () => {}))).ok) {
                listening += 1;
                if (listening > 1000) break;
            }
            const tooMany = await settle(shell.event.listen("refresh-clock", () => {}));
            await report("bounds", {oversized: oversized, quotes: quotes, longName: longName,
                                    listening: listening, tooMany: tooMany});
        })();
    )"));
    open_main_window(server().localhost_url("/bounds.html"));

    auto reported = wait_for_report("bounds");
    ASSERT_TRUE(reported) << "the page never reported";
    const json too_large = {
        {"ok", false},
        {"value",
         "the command call is too large: its message may hold at most 8388608 characters"}};
    // The same refusal applies whether the message is too long as written or becomes too long only
    // once its quotes are escaped.
    EXPECT_EQ((*reported)["oversized"], too_large);
    EXPECT_EQ((*reported)["quotes"], too_large);
    EXPECT_EQ((*reported)["longName"],
              (json{{"ok", false},
                    {"value", "invalid args `event` for command `listen`: event names may be at "
                              "most 256 characters long"}}));
    // listen succeeded exactly 256 times before the first refusal, so the page limit stopped the
    // loop rather than the loop's own guard above 1000.
    EXPECT_EQ((*reported)["listening"], 256);
    EXPECT_EQ((*reported)["tooMany"],
              (json{{"ok", false},
                    {"value", "cannot listen to `refresh-clock`: a page may have at most 256 "
                              "listeners"}}));
    // Refused before the handler: only the report reached it.
    auto received = calls();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command, "set_clock_state");
}

// The web processes among this process's descendants (a sandbox may stand between).
std::vector<pid_t> web_processes() {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            // Non-numeric entries such as "self" parse to 0 and are skipped.
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            // A process that exited between readdir and the open gives no line and is skipped.
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
                continue;
            // pid (comm) state ppid ...: comm may hold blanks and parentheses.
            const auto open = line.find('(');
            const auto close = line.rfind(')');
            names[pid] = line.substr(open + 1, close - open - 1);
            // close + 2 skips the ')' and the blank after it, so the stream starts at the state
            // field, with the parent pid next.
            std::istringstream rest(line.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            parents[pid] = parent;
        }
        closedir(proc);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, name] : names) {
        if (!name.starts_with("WebKitWebProces"))
            continue;
        // parents[up] yields 0 for a pid not seen in /proc, which ends the walk, as does reaching
        // pid 1.
        for (pid_t up = parents[pid]; up > 1; up = parents[up]) {
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// Kills this process's web processes while the page listens. Expects exactly one crash line, a
// second "loaded" report from the reloaded page, and an event delivered to it.
TEST_F(BridgeTest, APageWhoseWebProcessDiesIsReloadedWithAWorkingBridge) {
    server().set_html("/crash.html", page(R"(
        (async () => {
            await shell.event.listen("toggle-clock", event => report("event", event.payload));
            await report("loaded", null);
        })();
    )"));
    open_main_window(server().localhost_url("/crash.html"));
    ASSERT_TRUE(wait_for_report("loaded")) << "the page never loaded";
    // Counts the "loaded" reports received so far; 2 means the page ran again after the kill.
    auto loads = [&] {
        std::size_t count = 0;
        for (const ReceivedCall& call : calls()) {
            const json* args = std::get_if<json>(&call.arguments);
            count += args && args->contains("report") && (*args)["report"]["step"] == "loaded";
        }
        return count;
    };

    const std::vector<pid_t> killed = web_processes();
    ASSERT_FALSE(killed.empty()) << "no web process found";
    // Capture spans only the kill and the reload, so the crash lines counted below belong to this
    // crash alone.
    testing::internal::CaptureStderr();
    for (pid_t pid : killed)
        kill(pid, SIGKILL);
    const bool reloaded = wait_for([&] { return loads() == 2; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reloaded) << "the page was not reloaded; stderr:\n" << log;

    std::size_t lines = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines += line.find("the web process of window \"main\"") != std::string::npos;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("the web process of window \"main\" crashed; reloading its page in 1.0 s"),
              std::string::npos)
        << log;

    // Both ways of the bridge work again: the reloaded page listened, and hears an event.
    app().emit("toggle-clock", json{{"after", "reload"}});
    auto event = wait_for_report("event");
    ASSERT_TRUE(event) << "the reloaded page heard no event";
    EXPECT_EQ(*event, (json{{"after", "reload"}}));
}

TEST_F(BridgeTest, AFrameOfAnotherOriginNeverReachesNativeCode) {
    // Shaped like the relay's own request and message and claiming the granted localhost origin.
    // They are built here and embedded in the frame's script as JSON string literals.
    const std::string forged_request = json{{"id", 1},
                                            {"key", "set_clock_state"},
                                            {"args", {{"report", {{"step", "from-frame"}}}}}}
                                           .dump();
    const std::string forged_message = json{
        {"origin", "http://localhost:" + std::to_string(server().port())},
        {"request", forged_request}}.dump();
    // Every way the frame has: the shell's script object, the relay's message handler, and the
    // relay's request event on its own, its parent's and the top document.
    server().set_html("/frame.html", page(R"(
        const forgedRequest = )" + json(forged_request).dump() +
                                          R"(;
        const forgedMessage = )" + json(forged_message).dump() +
                                          R"(;
        const seen = {};
        function attempt(name, action) {
            try {
                const result = action();
                seen[name] = "returned " + typeof result;
            } catch (error) {
                seen[name] = "threw " + error.name;
            }
        }
        function request() {
            return new CustomEvent("__shell_bridge_request", {detail: forgedRequest});
        }
        seen.shell = typeof window.__SHELL__;
        seen.internals = typeof window.__SHELL_INTERNALS__;
        seen.handler = typeof (window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.shellBridge);
        attempt("invoke", () => window.__SHELL__.invoke("set_clock_state", {report: {step: "from-frame"}}));
        attempt("postMessage", () => window.webkit.messageHandlers.shellBridge.postMessage(forgedMessage));
        attempt("ownDocument", () => document.dispatchEvent(request()));
        attempt("parentDocument", () => parent.document.dispatchEvent(request()));
        attempt("topDocument", () => top.document.dispatchEvent(request()));
        parent.postMessage(seen, "*");
    )"));
    server().set_html(
        "/host.html",
        page(R"(
        window.addEventListener("message", event => {
            report("frame", {origin: event.origin, seen: event.data});
        });
        report("top", {handler: typeof (window.webkit && window.webkit.messageHandlers &&
                                        window.webkit.messageHandlers.shellBridge)});
    )",
             "<iframe src=\"" + server().loopback_ip_url("/frame.html") + "\"></iframe>"));
    open_main_window(server().localhost_url("/host.html"));

    auto frame = wait_for_report("frame");
    ASSERT_TRUE(frame) << "the frame never reported";
    EXPECT_EQ((*frame)["origin"], "http://127.0.0.1:" + std::to_string(server().port()));
    // Dispatching on its own document only returns the event's boolean result. The parent and top
    // documents belong to another origin, hence SecurityError.
    EXPECT_EQ((*frame)["seen"], json::parse(R"({
        "shell": "undefined", "internals": "undefined", "handler": "undefined",
        "invoke": "threw TypeError", "postMessage": "threw TypeError",
        "ownDocument": "returned boolean",
        "parentDocument": "threw SecurityError", "topDocument": "threw SecurityError"})"));
    auto top = wait_for_report("top");
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)["handler"], "undefined") << "the page's own world sees the relay's handler";

    // Every recorded call must carry JSON arguments, and none may be the frame's from-frame
    // report.
    for (const ReceivedCall& call : calls()) {
        const json* args = std::get_if<json>(&call.arguments);
        ASSERT_TRUE(args);
        EXPECT_NE((*args)["report"].value("step", ""), "from-frame")
            << "the frame reached native code";
    }
}

TEST_F(BridgeTest, CallsAreJudgedByThePageTheEngineShows) {
    // The window starts on a granted page and navigates to the same server under 127.0.0.1,
    // which no grant covers. The second page claims the first page's origin in every field it
    // controls; the engine's committed page decides.
    const std::string granted_origin = "http://localhost:" + std::to_string(server().port());
    server().set_html("/start.html", page(R"(
        report("start", location.href).then(() => {
            location.href = )" + json(server().loopback_ip_url("/elsewhere.html")).dump() +
                                          R"(;
        });
    )"));
    server().set_html("/elsewhere.html", page(R"(
        function forged() {
            return new Promise(resolve => {
                document.addEventListener("__shell_bridge_answer", event => {
                    const answer = JSON.parse(event.detail);
                    if (answer.id === "forged") resolve({ok: answer.ok, value: answer.value});
                });
                document.dispatchEvent(new CustomEvent("__shell_bridge_request", {detail: JSON.stringify({
                    id: "forged", key: "set_clock_state", args: {report: {step: "forged"}},
                    origin: )" + json(granted_origin).dump() +
                                              R"(,
                    page_url: )" + json(granted_origin + "/start.html").dump() +
                                              R"(})}));
            });
        }
        (async () => {
            const plain = await settle(report("plain", null));
            const forgedAnswer = await forged();
            await reportToServer("elsewhere", {plain: plain, forged: forgedAnswer});
        })();
    )"));
    open_main_window(server().localhost_url("/start.html"));

    auto elsewhere = wait_for_server_report("elsewhere");
    ASSERT_TRUE(elsewhere) << "the second page never reported";
    const json refused = {{"ok", false}, {"value", "Command set_clock_state not allowed by ACL"}};
    EXPECT_EQ((*elsewhere)["plain"], refused);
    EXPECT_EQ((*elsewhere)["forged"], refused);

    auto received = calls();
    // The only call is the first page's start report: both the plain and the forged call were
    // refused before handle.
    ASSERT_EQ(received.size(), 1u) << "only the first page's report may reach the handler";
    EXPECT_EQ(report("start"), json(server().localhost_url("/start.html")));
}

// Same granted localhost origin as the other tests, but in a window labelled "other". The table
// grants only "main", so the call is refused and handle records nothing.
TEST_F(BridgeTest, AWindowOtherThanMainHoldsNoGrant) {
    server().set_html("/other.html", page(R"(
        (async () => {
            const result = await settle(shell.invoke("set_clock_state", {report: {step: "other"}}));
            await reportToServer("other", result);
        })();
    )"));
    open_window("other", server().localhost_url("/other.html"));

    auto other = wait_for_server_report("other");
    ASSERT_TRUE(other) << "the page never reported";
    EXPECT_EQ(*other,
              (json{{"ok", false}, {"value", "Command set_clock_state not allowed by ACL"}}));
    EXPECT_TRUE(calls().empty());
}

} // namespace
