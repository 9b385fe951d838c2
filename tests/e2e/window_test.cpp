// Windows of the GTK backend as the X server sees them: size, title, hints and icon, showing and
// hiding, close requests as a window manager sends them, new-window requests from a real click,
// and downloads. Runs under Xvfb without a window manager (see run_gui_test.sh).

#include "page_server.h"
#include "platform/shell/gtk/gtk_backend.h"
#include "platform/shell/runtime.h"
#include "platform/shell/shell.h"
#include "test_context.h"
#include "x11_windows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform;
using namespace std::chrono_literals;

// Each wait_for gives up after this long, so a condition that never comes true fails its test
// instead of hanging it.
constexpr auto deadline = 30s;
// Every test window gets this title; X windows are found by it, so only windows carrying it are
// looked at.
constexpr const char* title = "Velmora";

// A file that cannot be opened reads as an empty string, so comparisons against it fail rather
// than throw.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own X connection, page server and App on the GTK backend; window events and
// finished page loads are recorded in members that the tests check afterwards.
class WindowTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_x11.is_open()) << "no X display";
        // The server calls this from its own thread whenever something a test may be waiting on
        // changes.
        m_server = std::make_unique<e2e::PageServer>([this] { wake(); });
        m_server->set_html("/page.html", "<!doctype html><title>page</title><p>page</p>");

        auto context = e2e::make_test_context();
        // A failed ASSERT in SetUp returns early and leaves m_app empty.
        ASSERT_TRUE(context) << context.error().message;
        shell::Builder builder;
        builder.on_window_event([this](shell::Window& window, shell::WindowEvent& event) {
            // Focus comes and goes with the X server's pointer; only the window's life matters.
            if (event.kind == shell::WindowEvent::Kind::CloseRequested ||
                event.kind == shell::WindowEvent::Kind::Destroyed)
                m_window_events.push_back(event.kind);
            // What the program does with a close request: keep the window and hide it.
            if (event.kind == shell::WindowEvent::Kind::CloseRequested && m_keep_on_close) {
                // Preventing the close keeps the window; the hide that follows unmaps it, and that
                // unmapping is what the prevented-close test waits for.
                event.prevent_close();
                (void)window.hide();
            }
        });
        auto app = builder.build(std::move(*context), shell::gtk::make_backend());
        ASSERT_TRUE(app) << app.error().message;
        // Taken because wake() reads m_app from the server thread.
        std::lock_guard lock(m_mutex);
        m_app.emplace(std::move(*app));
    }

    void TearDown() override {
        // The server, whose callback reaches into m_app, is destroyed before the App.
        m_server.reset();
        m_app.reset();
    }

    shell::App& app() { return *m_app; }
    shell::Backend& backend() { return app().runtime()->backend(); }

    // The label "main" is how tests look the window up; the inner and minimum sizes are checked
    // against the X window and its normal hints.
    shell::WindowConfig window_config(const std::string& path, bool visible) {
        shell::WindowConfig config;
        config.label = "main";
        config.url = m_server->localhost_url(path);
        config.title = title;
        config.inner_size = {1280, 820};
        config.min_inner_size = shell::Size{400, 500};
        config.visible = visible;
        config.on_page_load = [this](shell::Window&, const shell::PageLoadEvent& event) {
            // Only finished loads are counted, so tests can tell whether a page loaded once or was
            // loaded again.
            if (event.kind == shell::PageLoadEvent::Kind::Finished)
                ++m_pages_finished;
        };
        return config;
    }

    void create_window(shell::WindowConfig config) {
        auto window = app().create_window(std::move(config));
        // A failed ASSERT here returns only from this helper; the calling test goes on.
        ASSERT_TRUE(window) << window.error().message;
    }

    bool wait_for(const std::function<bool()>& condition) {
        // Runs the backend's own loop rather than X11Windows::wait_until, since these windows
        // belong to this process and change only while its loop runs.
        return shell::gtk::run_until(backend(), condition, deadline);
    }

    std::optional<e2e::XWindow> wait_for_viewable_window() {
        std::optional<e2e::XWindow> found;
        // The id from the last check is kept, so a timeout returns nothing.
        wait_for([&] { return (found = m_x11.viewable_titled(title)).has_value(); });
        return found;
    }

    // Conditions that the server thread changes must wake the loop the test waits in.
    void wake() {
        // The lock pairs with the one in SetUp, so the server thread sees either no App or a
        // complete one.
        std::lock_guard lock(m_mutex);
        if (m_app)
            (void)m_app->post([] {});
    }

    // A second X connection that looks at the windows from outside, as the X server sees them.
    e2e::X11Windows m_x11;
    std::unique_ptr<e2e::PageServer> m_server;
    std::mutex m_mutex;
    std::optional<shell::App> m_app;
    // Holds only close requests and destructions, in the order they came.
    std::vector<shell::WindowEvent::Kind> m_window_events;
    // Read by the window-event handler: true keeps and hides the window, false lets the close go
    // ahead.
    bool m_keep_on_close = true;
    int m_pages_finished = 0;
};

TEST_F(WindowTest, AVisibleWindowMapsAtItsInnerSizeWithTitleHintsAndIcon) {
    create_window(window_config("/page.html", true));

    auto window = wait_for_viewable_window();
    ASSERT_TRUE(window) << "no window titled " << title << " was mapped";
    auto info = m_x11.info(*window);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1280);
    EXPECT_EQ(info->height, 820);
    EXPECT_EQ(info->min_size, (std::pair{400, 500}));
    // Width and height of the first image in _NET_WM_ICON.
    EXPECT_EQ(info->icon_size, (std::pair{32ul, 32ul}));
    // _NET_WM_PID must name this test process.
    EXPECT_EQ(info->pid, static_cast<unsigned long>(getpid()));
}

TEST_F(WindowTest, AHiddenWindowLoadsItsPageAndMapsOnlyWhenShown) {
    create_window(window_config("/page.html", false));
    ASSERT_TRUE(wait_for([&] { return m_pages_finished == 1; })) << "the hidden page did not load";
    // Passes when no X window has the title yet, or when one has it but is not mapped.
    EXPECT_TRUE(m_x11.titled(title).empty() || !m_x11.viewable_titled(title));

    auto main = app().window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->unminimize());
    ASSERT_TRUE(main->show());
    ASSERT_TRUE(main->focus());
    auto window = wait_for_viewable_window();
    ASSERT_TRUE(window) << "show() mapped no window";

    ASSERT_TRUE(main->hide());
    EXPECT_TRUE(wait_for([&] { return !m_x11.is_viewable(*window); }));
    // Focusing a hidden window leaves it hidden. A negative result has no event to wait for:
    // give the loop a moment to act on the request.
    ASSERT_TRUE(main->focus());
    (void)shell::gtk::run_until(
        backend(), [] { return false; }, std::chrono::milliseconds(300));
    // Checked only after the loop has run for 300 ms.
    EXPECT_FALSE(m_x11.is_viewable(*window)) << "focus() showed a hidden window";
    ASSERT_TRUE(main->show());
    EXPECT_TRUE(wait_for([&] { return m_x11.is_viewable(*window); }));
    // The single finished load is the one from before hiding.
    EXPECT_EQ(m_pages_finished, 1) << "hiding and showing reloaded the page";
}

// m_keep_on_close keeps its default of true here, so the handler prevents the close and hides the
// window.
TEST_F(WindowTest, APreventedCloseRequestKeepsTheWindow) {
    create_window(window_config("/page.html", true));
    auto window = wait_for_viewable_window();
    ASSERT_TRUE(window);

    ASSERT_TRUE(m_x11.send_close_request(*window));
    ASSERT_TRUE(wait_for([&] { return !m_x11.is_viewable(*window); }));
    // No Destroyed event follows the close request.
    EXPECT_EQ(m_window_events, std::vector{shell::WindowEvent::Kind::CloseRequested});
    EXPECT_TRUE(app().window("main"));
    // info() succeeding means the X window still exists, only unmapped.
    EXPECT_TRUE(m_x11.info(*window)) << "the X window was destroyed";

    ASSERT_TRUE(app().window("main")->show());
    EXPECT_TRUE(wait_for([&] { return m_x11.is_viewable(*window); }));
}

TEST_F(WindowTest, AnUnpreventedCloseRequestDestroysTheWindow) {
    m_keep_on_close = false;
    create_window(window_config("/page.html", true));
    auto window = wait_for_viewable_window();
    ASSERT_TRUE(window);

    ASSERT_TRUE(m_x11.send_close_request(*window));
    ASSERT_TRUE(wait_for([&] { return !app().window("main"); }));
    // The close request comes first, then the destruction.
    EXPECT_EQ(m_window_events, (std::vector{shell::WindowEvent::Kind::CloseRequested,
                                            shell::WindowEvent::Kind::Destroyed}));
    EXPECT_FALSE(backend().has_window("main"));
    // The X window may disappear later than the App's record of it, so this is waited for.
    EXPECT_TRUE(wait_for([&] { return !m_x11.info(*window); })) << "the X window is still there";
}

// Calls the backend directly, without App: a second window with the same label is rejected as
// invalid input, and every operation on the unknown label "other" fails with NotFound.
TEST_F(WindowTest, OperationsOnAnUnknownLabelFailWithNotFound) {
    auto config = window_config("/page.html", false);
    ASSERT_TRUE(backend().create_window(config, {}));
    auto second = backend().create_window(config, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, ErrorCode::InvalidInput);

    for (auto op : {shell::WindowOperation::Show, shell::WindowOperation::Hide,
                    shell::WindowOperation::Focus, shell::WindowOperation::Unminimize}) {
        auto result = backend().window_operation("other", op);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::NotFound);
    }
    auto evaluated = backend().eval("other", "1");
    ASSERT_FALSE(evaluated);
    EXPECT_EQ(evaluated.error().code, ErrorCode::NotFound);
}

TEST_F(WindowTest, ANewWindowRequestReachesTheHandlerAndOpensNoWindow) {
    const std::string target = m_server->localhost_url("/popup.html");
    // The link covers the whole viewport, so the click at 200, 200 inside the window lands on it.
    m_server->set_html("/link.html",
                       "<!doctype html><a href=\"" + target +
                           "\" target=\"_blank\" style=\"position:fixed;inset:0\">open</a>");
    std::vector<std::string> requested;
    auto config = window_config("/link.html", true);
    config.on_new_window = [&](const shell::NewWindowRequest& request) {
        requested.push_back(request.url);
        return shell::NewWindowResponse::Allow;
    };
    create_window(std::move(config));
    auto window = wait_for_viewable_window();
    ASSERT_TRUE(window);
    // Waits for the page so that the link exists before the click.
    ASSERT_TRUE(wait_for([&] { return m_pages_finished == 1; }));

    // A real click, so that the engine treats it as the user's.
    const std::string click =
        "xdotool mousemove --window " + std::to_string(*window) + " 200 200 click 1";
    // Needs xdotool on the PATH; a non-zero status fails the test here.
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return !requested.empty(); })) << "no new-window request came";
    EXPECT_EQ(requested, std::vector{target});
    // The handler returns Allow, yet only the one window with the title exists.
    EXPECT_EQ(m_x11.titled(title).size(), 1u);
    // The page server's log must not contain the popup's path.
    for (const std::string& request : m_server->requests())
        EXPECT_NE(request, "/popup.html") << "the engine loaded the new window's page itself";
}

TEST_F(WindowTest, ADownloadIsProposedUnderAFreeNameAndReportedWhenFinished) {
    // The user's Downloads folder, as the desktop's user-dirs file names it. HOME is the
    // test's own (run_gui_test.sh).
    const std::filesystem::path home = std::getenv("HOME");
    const std::filesystem::path downloads = home / "Downloads";
    // report.pdf and report (1).pdf already exist below, so the first free name is report (2).pdf.
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    std::ofstream(downloads / "report.pdf") << "old";
    std::ofstream(downloads / "report (1).pdf") << "old";

    e2e::Page file;
    file.content_type = "application/pdf";
    file.body = "%PDF-1.4 not really";
    // The attachment disposition names the file; the server's path alone does not choose it.
    file.headers = {"Content-Disposition: attachment; filename=\"report.pdf\""};
    m_server->set_page("/report.pdf", file);
    // The page moves itself to the file, so the download starts without a click and the window can
    // stay hidden.
    m_server->set_html("/start.html",
                       "<!doctype html><script>location.href = '/report.pdf';</script>");

    std::vector<shell::DownloadEvent> events;
    auto config = window_config("/start.html", false);
    config.on_download = [&](shell::Window&, shell::DownloadEvent& event) {
        events.push_back(event);
        return true;
    };
    create_window(std::move(config));

    // Exactly two events are expected: Requested, then Finished.
    ASSERT_TRUE(wait_for([&] { return events.size() == 2; })) << "the download did not finish";
    const std::string expected = (downloads / "report (2).pdf").string();
    EXPECT_EQ(events[0].kind, shell::DownloadEvent::Kind::Requested);
    EXPECT_EQ(events[0].url, m_server->localhost_url("/report.pdf"));
    EXPECT_EQ(events[0].path, expected);
    EXPECT_EQ(events[1].kind, shell::DownloadEvent::Kind::Finished);
    EXPECT_TRUE(events[1].success);
    EXPECT_EQ(events[1].path, expected) << "the finished event does not name its own file";
    EXPECT_EQ(read_file(expected), file.body);
}

TEST_F(WindowTest, AFileTakingTheProposedNameMeanwhileIsKept) {
    const std::filesystem::path home = std::getenv("HOME");
    const std::filesystem::path downloads = home / "Downloads";
    std::filesystem::create_directories(home / ".config");
    // The folder does not exist yet: the download makes it.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";

    e2e::Page file;
    file.content_type = "application/pdf";
    file.body = "%PDF-1.4 downloaded";
    file.headers = {"Content-Disposition: attachment; filename=\"report.pdf\""};
    m_server->set_page("/report.pdf", file);
    m_server->set_html("/start.html",
                       "<!doctype html><script>location.href = '/report.pdf';</script>");

    const std::filesystem::path proposed = downloads / "report.pdf";
    std::vector<shell::DownloadEvent> events;
    int other_program = -1;
    auto config = window_config("/start.html", false);
    config.on_download = [&](shell::Window&, shell::DownloadEvent& event) {
        events.push_back(event);
        // Another program takes the proposed name between the choice and the end of the
        // download: its file must stay as it is, and the download takes the next free name.
        if (event.kind == shell::DownloadEvent::Kind::Requested) {
            // O_EXCL fails if the name already exists, so a descriptor of 0 or more proves the
            // name was still free when the Requested event arrived.
            other_program = open(proposed.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (other_program >= 0) {
                EXPECT_EQ(write(other_program, "theirs", 6), 6);
            }
        }
        return true;
    };
    create_window(std::move(config));

    ASSERT_TRUE(wait_for([&] { return events.size() == 2; })) << "the download did not finish";
    EXPECT_EQ(events[0].path, proposed.string());
    // Still -1 when open failed, meaning a file already had the proposed name when Requested came.
    ASSERT_GE(other_program, 0) << "the proposed name was taken before the download was complete";
    close(other_program);
    EXPECT_TRUE(events[1].success);
    EXPECT_EQ(read_file(proposed), "theirs") << "the other program's file was replaced";
    // With report.pdf taken, the next free name is report (1).pdf.
    EXPECT_EQ(events[1].path, (downloads / "report (1).pdf").string());
    EXPECT_EQ(read_file(downloads / "report (1).pdf"), file.body);
}

} // namespace
