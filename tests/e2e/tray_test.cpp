// The GTK backend's tray as a tray host sees it: a StatusNotifierItem and its dbusmenu menu on
// a private session bus (see run_gui_test.sh), read and driven by tray_peer.py, which also
// plays the StatusNotifierWatcher. The peer runs as a child process while the test runs the
// main loop, so the item answers it.

#include "platform/shell/gtk/gtk_backend.h"
#include "platform/shell/runtime.h"
#include "platform/shell/shell.h"
#include "test_context.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr auto deadline = 30s;

// One run of tray_peer.py. Its output is read line by line as it comes, on the loop the test
// waits in. Each pending read or wait holds the state it reports to, so a peer may go first.
class Peer {
  public:
    explicit Peer(const std::vector<std::string>& arguments) {
        std::vector<const char*> argv{"/usr/bin/python3", VELMORA_TRAY_PEER};
        for (const auto& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        g_autoptr(GError) error = nullptr;
        m_process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        if (!m_process) {
            ADD_FAILURE() << "cannot start tray_peer.py: " << error->message;
            m_state->exited = m_state->closed = true;
            return;
        }
        m_output = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        read_next(m_output, m_state);
        g_subprocess_wait_async(m_process, m_state->cancellable, on_exited,
                                new std::shared_ptr<State>(m_state));
    }
    ~Peer() {
        if (m_process && !m_state->exited)
            g_subprocess_force_exit(m_process);
        g_cancellable_cancel(m_state->cancellable);
        g_clear_object(&m_output);
        g_clear_object(&m_process);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The process ended and all its output was read.
    bool is_finished() const { return m_state->exited && m_state->closed; }
    int status() const { return m_state->status; }
    const std::vector<std::string>& lines() const { return m_state->lines; }
    bool has_line(const std::string& line) const {
        return std::find(lines().begin(), lines().end(), line) != lines().end();
    }
    void terminate() {
        if (m_process && !m_state->exited)
            g_subprocess_send_signal(m_process, SIGTERM);
    }

  private:
    struct State {
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State() { g_object_unref(cancellable); }
        GCancellable* cancellable = g_cancellable_new();
        std::vector<std::string> lines;
        bool closed = false;
        bool exited = false;
        int status = -1;
    };

    static void read_next(GDataInputStream* stream, const std::shared_ptr<State>& state) {
        g_data_input_stream_read_line_async(stream, G_PRIORITY_DEFAULT, state->cancellable, on_line,
                                            new std::shared_ptr<State>(state));
    }
    static void on_line(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
        g_autoptr(GError) error = nullptr;
        gsize length = 0;
        g_autofree char* line = g_data_input_stream_read_line_finish_utf8(
            G_DATA_INPUT_STREAM(source), result, &length, &error);
        if (!line) {
            (*state)->closed = true;
            return;
        }
        (*state)->lines.emplace_back(line, length);
        read_next(G_DATA_INPUT_STREAM(source), *state);
    }
    static void on_exited(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
        auto* process = G_SUBPROCESS(source);
        if (!g_subprocess_wait_finish(process, result, nullptr))
            return;
        (*state)->exited = true;
        (*state)->status =
            g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
    GSubprocess* m_process = nullptr;
    GDataInputStream* m_output = nullptr;
};

std::string describe(const shell::TrayMouseEvent& event) {
    std::string text = event.button == shell::MouseButton::Left    ? "Left"
                       : event.button == shell::MouseButton::Right ? "Right"
                                                                   : "Middle";
    if (event.kind != shell::TrayMouseEvent::Kind::Click)
        return text + " (not a click)";
    return text + (event.state == shell::MouseButtonState::Down ? " Down" : " Up");
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::uint8_t byte_of(double channel) {
    return static_cast<std::uint8_t>(std::lround(channel * 255.0));
}

class TrayTest : public testing::Test {
  protected:
    void SetUp() override {
        auto context = e2e::make_test_context();
        ASSERT_TRUE(context) << context.error().message;
        auto app = shell::Builder().build(std::move(*context), shell::gtk::make_backend());
        ASSERT_TRUE(app) << app.error().message;
        m_app.emplace(std::move(*app));
    }
    void TearDown() override { m_app.reset(); }

    shell::App& app() { return *m_app; }

    bool wait_for(const std::function<bool()>& condition) {
        return shell::gtk::run_until(app().runtime()->backend(), condition, deadline);
    }

    static std::string item_name(int number = 1) {
        return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(number);
    }

    // Runs the peer to its end and gives its output lines.
    std::vector<std::string> run_peer(const std::vector<std::string>& arguments,
                                      int expected_status = 0) {
        Peer peer(arguments);
        EXPECT_TRUE(wait_for([&] { return peer.is_finished(); }))
            << "tray_peer.py " << testing::PrintToString(arguments) << " did not end";
        EXPECT_EQ(peer.status(), expected_status)
            << "tray_peer.py " << testing::PrintToString(arguments);
        return peer.lines();
    }
    std::string get(const std::string& property, const std::string& path = "/StatusNotifierItem",
                    int number = 1) {
        auto lines = run_peer({"--path", path, "get", item_name(number), property});
        return lines.size() == 1 ? lines[0] : testing::PrintToString(lines);
    }
    std::vector<std::string> layout() { return run_peer({"layout", item_name()}); }

    shell::MenuItem entry(std::optional<std::string> id, std::string text,
                          shell::MenuItemKind kind = shell::MenuItemKind::Normal,
                          bool enabled = true, bool checked = false) {
        auto item =
            app().create_menu_item({kind, std::move(id), std::move(text), enabled, checked});
        EXPECT_TRUE(item) << item.error().message;
        return item.value();
    }

    // The program's kind of tray: a menu with a plain entry, a separator, a ticked check entry,
    // a disabled entry and "Quit"; a tooltip and a title.
    shell::TrayIcon make_tray(std::optional<shell::OwnedImage> icon = std::nullopt) {
        m_entries = {entry("open", "Open"), entry(std::nullopt, "", shell::MenuItemKind::Separator),
                     entry("toggle", "Tracking", shell::MenuItemKind::Check, true, true),
                     entry("later", "Later", shell::MenuItemKind::Normal, false),
                     entry("quit", "Quit")};
        auto menu = app().create_menu(m_entries);
        EXPECT_TRUE(menu) << menu.error().message;
        shell::TrayIconConfig config;
        config.id = "main";
        config.icon = std::move(icon);
        config.tooltip = "Velmora: tracking";
        config.title = "0:42";
        config.menu = menu.value();
        config.on_menu_event = [this](shell::App&, const std::string& id) {
            m_picks.push_back(id);
        };
        config.on_mouse_event = [this](shell::TrayIcon&, const shell::TrayMouseEvent& event) {
            m_clicks.push_back(describe(event));
        };
        auto tray = app().create_tray(std::move(config));
        EXPECT_TRUE(tray) << tray.error().message;
        m_menu = menu.value();
        return tray.value();
    }

    std::optional<shell::App> m_app;
    std::vector<shell::MenuItem> m_entries;
    std::optional<shell::Menu> m_menu;
    std::vector<std::string> m_picks;
    std::vector<std::string> m_clicks;
};

TEST_F(TrayTest, TwoItemsExportTheirPropertiesAndMenus) {
    make_tray(shell::OwnedImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}});
    auto second_menu = app().create_menu({entry("second", "Second")});
    ASSERT_TRUE(second_menu);
    shell::TrayIconConfig second;
    second.id = "second";
    second.icon = shell::OwnedImage{1, 1, {0, 0, 0, 200}};
    second.icon_is_template = true;
    second.menu = second_menu.value();
    second.menu_on_left_click = false;
    ASSERT_TRUE(app().create_tray(std::move(second)));

    EXPECT_EQ(run_peer({"find"}), std::vector{item_name(1)});

    struct Expected {
        const char* property;
        std::string first;
        std::string second;
    };
    // A template glyph keeps its alpha and takes the colour GTK's theme gives a menu bar.
    GtkWidget* bar = g_object_ref_sink(gtk_menu_bar_new());
    GdkRGBA glyph;
    gtk_style_context_get_color(gtk_widget_get_style_context(bar), GTK_STATE_FLAG_NORMAL, &glyph);
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    const std::string glyph_pixel =
        hex({static_cast<std::uint8_t>(std::lround(200 * glyph.alpha)), byte_of(glyph.red),
             byte_of(glyph.green), byte_of(glyph.blue)});

    const Expected table[] = {
        {"Id", "main", "second"},
        {"Title", "Velmora", "Velmora"},
        {"Category", "ApplicationStatus", "ApplicationStatus"},
        {"Status", "Active", "Active"},
        {"ToolTip", "Velmora: tracking", ""},
        {"XAyatanaLabel", "0:42", ""},
        {"XAyatanaLabelGuide", "0:42", ""},
        {"ItemIsMenu", "true", "false"},
        {"Menu", "/MenuBar", "/MenuBar/2"},
        // RGBA pixels as ARGB32 in network order: bytes A, R, G, B.
        {"IconPixmap", "2x1 ffff0000800000ff", "1x1 " + glyph_pixel},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.property);
        EXPECT_EQ(get(row.property), row.first);
        EXPECT_EQ(get(row.property, "/StatusNotifierItem/2", 2), row.second);
    }

    EXPECT_EQ(layout(), (std::vector<std::string>{
                            "1\tstandard\tOpen\ttrue\t-", "2\tseparator\t\ttrue\t-",
                            "3\tcheckmark\tTracking\ttrue\t1", "4\tstandard\tLater\tfalse\t-",
                            "5\tstandard\tQuit\ttrue\t-"}));
    EXPECT_EQ(run_peer({"--path", "/StatusNotifierItem/2", "layout", item_name(2)}),
              std::vector<std::string>{"6\tstandard\tSecond\ttrue\t-"});
}

TEST_F(TrayTest, ChangesReachTheHostWithTheirSignals) {
    auto tray = make_tray();
    Peer signals({"signals", item_name()});
    ASSERT_TRUE(wait_for([&] { return signals.has_line("ready") || signals.is_finished(); }));
    ASSERT_TRUE(signals.has_line("ready"));

    auto start = entry("start", "Start");
    ASSERT_TRUE(m_menu->insert(start, 0));
    ASSERT_TRUE(wait_for([&] {
        return std::any_of(signals.lines().begin(), signals.lines().end(),
                           [](const auto& line) { return line.starts_with("LayoutUpdated\t"); });
    })) << testing::PrintToString(signals.lines());
    // A host reads the menu again on LayoutUpdated. dbusmenu announces property changes only of
    // entries some client has read.
    EXPECT_EQ(layout().at(0), "6\tstandard\tStart\ttrue\t-");

    ASSERT_TRUE(m_entries[0].set_text("Time_sheet"));
    ASSERT_TRUE(m_entries[4].set_enabled(false));
    ASSERT_TRUE(tray.set_tooltip(std::nullopt));
    ASSERT_TRUE(tray.set_title("1:05"));
    for (const char* line :
         {"ItemsPropertiesUpdated\t1:label=Time__sheet", "ItemsPropertiesUpdated\t5:enabled=false",
          "NewToolTip", "PropertiesChanged\torg.kde.StatusNotifierItem\tToolTip",
          "XAyatanaNewLabel\t1:05\t1:05",
          "PropertiesChanged\torg.kde.StatusNotifierItem\tXAyatanaLabel\tXAyatanaLabelGuide"}) {
        EXPECT_TRUE(wait_for([&] { return signals.has_line(line); }))
            << line << " not in " << testing::PrintToString(signals.lines());
    }

    // Underscores would mark access keys in a dbusmenu label; the text shows as it is.
    EXPECT_EQ(layout(), (std::vector<std::string>{
                            "6\tstandard\tStart\ttrue\t-", "1\tstandard\tTime__sheet\ttrue\t-",
                            "2\tseparator\t\ttrue\t-", "3\tcheckmark\tTracking\ttrue\t1",
                            "4\tstandard\tLater\tfalse\t-", "5\tstandard\tQuit\tfalse\t-"}));
    EXPECT_EQ(get("ToolTip"), "");
    EXPECT_EQ(get("XAyatanaLabel"), "1:05");
}

TEST_F(TrayTest, PicksOfEnabledEntriesReachTheTrayAndFlipTicks) {
    make_tray();

    run_peer({"click", item_name(), "Open"});
    ASSERT_TRUE(wait_for([&] { return m_picks.size() == 1; }));
    EXPECT_EQ(m_picks, std::vector<std::string>{"open"});

    // dbusmenu hands on clicks of disabled entries too. The pick after it is reported after it,
    // so its absence shows once the second has arrived.
    run_peer({"act", item_name(), "click=Later", "click=Quit"});
    ASSERT_TRUE(wait_for([&] { return m_picks.size() >= 2; }));
    EXPECT_EQ(m_picks, (std::vector<std::string>{"open", "quit"}));

    run_peer({"click", item_name(), "Tracking"});
    ASSERT_TRUE(wait_for([&] { return m_picks.size() >= 3; }));
    EXPECT_EQ(m_picks.back(), "toggle");
    EXPECT_FALSE(m_entries[2].is_checked());
    EXPECT_EQ(layout().at(2), "3\tcheckmark\tTracking\ttrue\t0");
}

// What the host sends for one user action, and the clicks the tray must see for it.
struct IconClickCase {
    const char* name;
    std::vector<std::string> actions;
    std::vector<std::string> clicks;
};

// Test names show the row's name rather than its bytes.
void PrintTo(const IconClickCase& row, std::ostream* out) {
    *out << row.name;
}

class IconClickTest : public TrayTest, public testing::WithParamInterface<IconClickCase> {};

TEST_P(IconClickTest, EachUserActionIsOneClickWithItsButton) {
    make_tray();
    std::vector<std::string> arguments{"act", item_name()};
    arguments.insert(arguments.end(), GetParam().actions.begin(), GetParam().actions.end());
    run_peer(arguments);
    wait_for([&] { return m_clicks.size() >= GetParam().clicks.size(); });
    // One more round trip, so that a late duplicate would have arrived by now.
    get("Id");
    EXPECT_EQ(m_clicks, GetParam().clicks);
}

const std::vector<std::string> left = {"Left Down", "Left Up"};

INSTANTIATE_TEST_SUITE_P(
    Host, IconClickTest,
    testing::Values(
        IconClickCase{"Activate", {"activate"}, left},
        IconClickCase{"SecondaryActivate", {"secondary-activate"}, {"Middle Down", "Middle Up"}},
        IconClickCase{"ContextMenu", {"context-menu"}, {"Right Down", "Right Up"}},
        IconClickCase{"HostOpensTheMenu", {"open"}, left},
        IconClickCase{"HostOpensTheMenuAndActivates", {"open", "activate"}, left},
        IconClickCase{"HostActivatesAndOpensTheMenu", {"activate", "open"}, left},
        IconClickCase{
            "ContextMenuThenTheMenuOpens", {"context-menu", "open"}, {"Right Down", "Right Up"}},
        IconClickCase{"DoubleActivate",
                      {"activate", "activate"},
                      {"Left Down", "Left Up", "Left Down", "Left Up"}},
        IconClickCase{"Scroll", {"scroll"}, {}}),
    [](const testing::TestParamInfo<IconClickCase>& info) { return info.param.name; });

// When the watcher comes, and whether the first one refuses the item.
struct RegistrationCase {
    const char* name;
    bool watcher_first;
    bool first_refuses;
};

void PrintTo(const RegistrationCase& row, std::ostream* out) {
    *out << row.name;
}

class RegistrationTest : public TrayTest, public testing::WithParamInterface<RegistrationCase> {
  protected:
    std::unique_ptr<Peer> start_watcher(bool refuse) {
        std::vector<std::string> arguments{"watch"};
        if (refuse)
            arguments.emplace_back("--refuse");
        auto watcher = std::make_unique<Peer>(arguments);
        EXPECT_TRUE(wait_for([&] { return watcher->has_line("ready") || watcher->is_finished(); }));
        EXPECT_TRUE(watcher->has_line("ready")) << "the watcher did not take its name";
        return watcher;
    }
    void stop(std::unique_ptr<Peer>& watcher) {
        watcher->terminate();
        EXPECT_TRUE(wait_for([&] { return watcher->is_finished(); }));
        watcher.reset();
    }
};

TEST_P(RegistrationTest, TheItemRegistersWithEveryWatcherThatAppears) {
    std::unique_ptr<Peer> watcher;
    if (GetParam().watcher_first)
        watcher = start_watcher(GetParam().first_refuses);
    make_tray();
    if (!watcher)
        watcher = start_watcher(GetParam().first_refuses);
    EXPECT_TRUE(wait_for([&] { return watcher->has_line(item_name()); }))
        << testing::PrintToString(watcher->lines());

    // A restarted watcher knows nothing of the item; the item registers again.
    stop(watcher);
    watcher = start_watcher(false);
    EXPECT_TRUE(wait_for([&] { return watcher->has_line(item_name()); }))
        << testing::PrintToString(watcher->lines());
    EXPECT_EQ(get("Id"), "main");
}

INSTANTIATE_TEST_SUITE_P(Watcher, RegistrationTest,
                         testing::Values(RegistrationCase{"AppearsAfterTheItem", false, false},
                                         RegistrationCase{"IsThereBeforeTheItem", true, false},
                                         RegistrationCase{"RefusesTheItemFirst", true, true}),
                         [](const testing::TestParamInfo<RegistrationCase>& info) {
                             return info.param.name;
                         });

TEST_F(TrayTest, ATitleSetOnAnotherThreadArrives) {
    auto tray = make_tray();
    std::thread worker([tray] {
        ASSERT_TRUE(tray.set_title("From a worker"));
        ASSERT_TRUE(tray.set_tooltip("Tooltip from a worker"));
    });
    worker.join();
    run_peer({"wait-label", item_name(), "From a worker", "20"});
    run_peer({"wait-tooltip", item_name(), "Tooltip from a worker", "20"});
}

// GLib makes the shared session connection once per process, so this test means something only
// in a process of its own, as ctest runs every test: the connection is then first made here,
// against an address where no bus listens.
TEST_F(TrayTest, WithoutASessionBusTraysStillWork) {
    if (testing::UnitTest::GetInstance()->test_to_run_count() > 1)
        GTEST_SKIP() << "needs a process of its own";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus) << "not on a session bus";
    const std::string address = bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", 1);
    auto tray = make_tray();
    EXPECT_TRUE(tray.set_title("1:00"));
    EXPECT_TRUE(tray.set_tooltip("still here"));
    EXPECT_TRUE(m_entries[0].set_text("Open again"));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_TRUE(run_peer({"find", "0"}, 1).empty());
}

} // namespace
