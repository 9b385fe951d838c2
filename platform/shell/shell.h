#pragma once

// The window shell: the application builder, the application handle, windows with their
// webviews, run and window events, page commands and events to pages.
//
// Threads: the thread that calls App::run (or, in tests, MemoryBackend::start) is the main
// thread. Every window operation, handler and page command runs there. App and Window
// handles are cheap to copy and may be used from any thread: their operations are posted to
// the main thread (carried out at once when the caller is already on it).

#include "platform/base/result.h"
#include "platform/shell/context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace platform::shell {

class App;
class Backend;
class Runtime;
class Window;

struct Size {
    int width = 0;
    int height = 0;
};

// --- Events -------------------------------------------------------------------------------

struct RunEvent {
    enum class Kind {
        Ready,         // the loop runs; the setup step has already run
        Reopen,        // the user opened the running application again
        ExitRequested, // the loop was asked to exit; may be prevented
        Exit,          // the loop is ending; clean-up follows
    };
    Kind kind = Kind::Ready;
    bool has_visible_windows = false; // Reopen only
    int exit_code = 0;                // ExitRequested and Exit

    void prevent_exit() { m_exit_prevented = true; }
    bool is_exit_prevented() const { return m_exit_prevented; }

  private:
    bool m_exit_prevented = false;
};

struct WindowEvent {
    enum class Kind {
        CloseRequested, // the close button, a Close Window command or a close from code
        Focused,
        Unfocused,
        Destroyed,
    };
    Kind kind = Kind::CloseRequested;

    // CloseRequested only: the window stays alive and is not closed.
    void prevent_close() { m_close_prevented = true; }
    bool is_close_prevented() const { return m_close_prevented; }

  private:
    bool m_close_prevented = false;
};

struct PageLoadEvent {
    enum class Kind { Started, Finished };
    Kind kind = Kind::Started;
    std::string url;
};

enum class NewWindowResponse { Allow, Deny };

// A page asked its webview for a new window, or a frame of the webview navigated to an address
// the engine cannot show (mail, phone, any scheme but http, https, about, data and blob). Such a
// navigation is not loaded, whatever the answer: the frame keeps its page and the address comes
// here, as a new window's would.
struct NewWindowRequest {
    std::string url;
    // The user's input (a press of a mouse button or a key, a touch) that this request is
    // charged to, as a number the shell gives each such input. The shell charges only the
    // newest input, and that to one request at most; none when the engine says no user gesture
    // led to the request, or when the newest input is spent or too old.
    std::optional<std::uint64_t> user_action;
};

struct DownloadEvent {
    enum class Kind { Requested, Finished };
    Kind kind = Kind::Requested;
    std::string url;
    // Requested: the proposed destination, which the handler may change.
    // Finished: this download's own file, when the engine reports one. Downloads overlap, so
    // it need not be the destination requested last.
    std::optional<std::string> path;
    bool success = false; // Finished only
};

// --- Page commands ------------------------------------------------------------------------

// The page's arguments: a JSON value (normally an object) or a raw byte payload.
using Arguments = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The reply channel to one pending page promise. Copyable; the first answer wins and later
// ones are ignored. When the last copy goes away unanswered the page's promise is rejected,
// so every call gets exactly one answer on every path. Any thread may answer.
class Responder {
  public:
    using Deliver = std::function<void(bool ok, const nlohmann::json& value)>;
    explicit Responder(Deliver deliver);

    void resolve(const nlohmann::json& value) const;
    void reject(const nlohmann::json& error) const;
    bool is_answered() const;

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct CommandCall;
using CommandHandler = std::function<bool(CommandCall&)>;

// --- Windows ------------------------------------------------------------------------------

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool visible = true;
    std::function<void(Window&, const PageLoadEvent&)> on_page_load;
    // Without a handler the webview refuses every new window of its own.
    std::function<NewWindowResponse(const NewWindowRequest&)> on_new_window;
    // Answers whether the download may proceed.
    std::function<bool(Window&, DownloadEvent&)> on_download;
};

// The toolkit's own object behind a window, for platform services that present something on
// it (a dialog anchored on the window). Borrowed: valid on the main thread while the window
// exists.
struct NativeWindow {
    enum class Kind { Gtk, Memory };
    Kind kind = Kind::Gtk;
    void* handle = nullptr; // a GtkWindow for Gtk
};

// A handle to a window and its webview (they share one label).
class Window {
  public:
    Window(std::weak_ptr<Runtime> runtime, std::string label);

    const std::string& label() const { return m_label; }

    // Each is carried out on the main thread; a failure changes nothing else.
    Result<void> show() const;
    Result<void> hide() const;
    Result<void> focus() const;
    Result<void> unminimize() const;
    // Evaluates a script in the page's own world. Fire and forget.
    Result<void> eval(std::string script) const;
    // Main thread only: the toolkit's window, or an error when there is none.
    Result<NativeWindow> native_window() const;

  private:
    std::weak_ptr<Runtime> m_runtime;
    std::string m_label;
};

// --- Services -----------------------------------------------------------------------------

// A platform service registered on the builder. Services start in registration order while
// the application is built and end at the orderly exit. A service is also kept in the state
// registry under its own type, so code finds it with App::state<T>().
class Service {
  public:
    virtual ~Service() = default;
    // The name under which pages call its commands ("plugin:" + name + "|" + command).
    virtual std::string_view name() const = 0;
    // Called on the main thread while the application is built. An error fails the build.
    virtual Result<void> start(App& app) = 0;
    // Scripts added to every page, after the context's global scripts.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // A page command addressed to this service (already permitted). Returns false when the
    // service has no such command.
    virtual bool handle_command(CommandCall&) { return false; }
    // The loop is ending: release what the service holds outside the process.
    virtual void stop() {}
};

// --- Tray and menus -----------------------------------------------------------------------

// An RGBA image held in memory (8 bits per channel, not premultiplied, rows top to bottom).
struct OwnedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes PNG data of any colour type into RGBA.
[[nodiscard]] Result<OwnedImage> decode_png(std::span<const std::uint8_t> png);

namespace detail {
struct MenuItemNode;
struct MenuNode;
struct TrayNode;
} // namespace detail

enum class MenuItemKind { Normal, Check, Separator };

struct MenuItemConfig {
    MenuItemKind kind = MenuItemKind::Normal;
    // None: the shell gives the entry an id of its own ("menu-item-N"), unlike any a caller
    // would choose by name.
    std::optional<std::string> id;
    std::string text;
    bool enabled = true;
    bool checked = false; // check entries only
};

// A handle to a menu entry. Copies share the entry. Reads answer from any thread; changes
// take effect in the model at once and reach the screen on the main thread.
class MenuItem {
  public:
    explicit MenuItem(std::shared_ptr<detail::MenuItemNode> node);

    const std::string& id() const;
    MenuItemKind kind() const;
    std::string text() const;
    bool is_enabled() const;
    bool is_checked() const;

    Result<void> set_text(std::string text) const;
    Result<void> set_enabled(bool enabled) const;
    Result<void> set_checked(bool checked) const;

    const std::shared_ptr<detail::MenuItemNode>& node() const { return m_node; }

  private:
    std::shared_ptr<detail::MenuItemNode> m_node;
};

// A handle to a menu: an ordered list of entries.
class Menu {
  public:
    explicit Menu(std::shared_ptr<detail::MenuNode> node);

    std::vector<MenuItem> items() const;
    // Inserts the entry at the position (0 is the top; past the end appends).
    Result<void> insert(const MenuItem& item, std::size_t position) const;

    const std::shared_ptr<detail::MenuNode>& node() const { return m_node; }

  private:
    std::shared_ptr<detail::MenuNode> m_node;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayMouseEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;          // Click and DoubleClick
    MouseButtonState state = MouseButtonState::Down; // Click only
};

class TrayIcon;

struct TrayIconConfig {
    std::string id;
    std::optional<OwnedImage> icon;
    // The image is a glyph in its alpha channel, to be drawn in the colour that suits the bar.
    bool icon_is_template = false;
    std::optional<std::string> tooltip;
    std::optional<std::string> title; // the short text beside the icon
    std::optional<Menu> menu;
    bool menu_on_left_click = true;
    // A menu entry of this tray's menu was picked (enabled entries only; a check entry's tick
    // has already flipped).
    std::function<void(App&, const std::string& item_id)> on_menu_event;
    std::function<void(TrayIcon&, const TrayMouseEvent&)> on_mouse_event;
};

// A handle to a status-bar item.
class TrayIcon {
  public:
    explicit TrayIcon(std::shared_ptr<detail::TrayNode> node);

    const std::string& id() const;
    std::optional<std::string> tooltip() const;
    std::optional<std::string> title() const;
    App app() const;

    Result<void> set_tooltip(std::optional<std::string> tooltip) const;
    Result<void> set_title(std::optional<std::string> title) const;

  private:
    std::shared_ptr<detail::TrayNode> m_node;
};

// --- The application handle ---------------------------------------------------------------

class App {
  public:
    explicit App(std::shared_ptr<Runtime> runtime);

    // The shared state of type T; a missing state is a fatal stop.
    template <class T> T& state() const { return *static_cast<T*>(state_ptr(typeid(T))); }
    template <class T> bool has_state() const { return find_state(typeid(T)) != nullptr; }

    const Context& context() const;
    bool is_main_thread() const;

    // Runs the task on the main thread: at once when called there, else queued in order.
    // Fails once the event loop has ended; the task is then dropped, never run.
    Result<void> post(std::function<void()> task) const;

    std::optional<Window> window(std::string_view label) const;
    // Main thread only.
    Result<Window> create_window(WindowConfig config) const;

    // Main thread only. Entries and menus are made in the backend when created; a menu takes
    // the entries in the given order.
    Result<MenuItem> create_menu_item(MenuItemConfig config) const;
    Result<Menu> create_menu(const std::vector<MenuItem>& items) const;
    // Main thread only. The icon shows until the application ends.
    Result<TrayIcon> create_tray(TrayIconConfig config) const;

    // Delivers an event to every listener pages registered for it.
    void emit(std::string_view event, const nlohmann::json& payload) const;

    // Asks the event loop to exit with the status; the process ends from inside the loop.
    void exit(int code) const;
    // Exits with status 0 after the clean-up and starts `executable` (by default the one this
    // process was started from, by the path it had when the application was built) with this
    // process's arguments after the program name.
    void restart(std::optional<std::string> executable = std::nullopt) const;

    // Enters the event loop on the calling thread. The setup step runs once when the loop is
    // ready; never returns.
    [[noreturn]] void run(std::function<void(App&, RunEvent&)> on_run_event);

    const std::shared_ptr<Runtime>& runtime() const { return m_runtime; }

  private:
    void* state_ptr(std::type_index type) const;
    void* find_state(std::type_index type) const;
    std::shared_ptr<Runtime> m_runtime;
};

// One page command as the bridge delivers it to a service or to the app's handler.
struct CommandCall {
    std::string command; // the command name ("set_clock_state", "listen")
    Arguments arguments;
    std::string window_label;
    std::string webview_label;
    App app;
    Responder responder;
};

// --- The builder --------------------------------------------------------------------------

class Builder {
  public:
    // What was registered, in registration order (for inspection).
    struct Registration {
        enum class Kind { Service, State, CommandHandler, Setup, WindowEventHandler };
        Kind kind;
        std::string name; // the service's name, or the state's type name
    };

    Builder();

    const std::vector<Registration>& registrations() const { return m_registrations; }

    // Keeps services in registration order and registers each as a shared state of its type.
    template <class T> Builder& service(std::shared_ptr<T> service) {
        store_state(typeid(T), service);
        m_registrations.push_back({Registration::Kind::Service, std::string(service->name())});
        m_services.push_back(std::move(service));
        return *this;
    }
    // One state per type; a second of the same type is a fatal stop.
    template <class T> Builder& manage(std::shared_ptr<T> value) {
        store_state(typeid(T), std::move(value));
        m_registrations.push_back({Registration::Kind::State, typeid(T).name()});
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(std::function<Result<void>(App&)> step);
    Builder& on_window_event(std::function<void(Window&, WindowEvent&)> handler);

    // Starts the services in order and returns the application. The backend is chosen here,
    // once.
    [[nodiscard]] Result<App> build(Context context, std::unique_ptr<Backend> backend);

  private:
    void store_state(std::type_index type, std::shared_ptr<void> value);

    std::vector<Registration> m_registrations;
    std::vector<std::shared_ptr<Service>> m_services;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> m_states;
    CommandHandler m_invoke_handler;
    std::function<Result<void>(App&)> m_setup;
    std::vector<std::function<void(Window&, WindowEvent&)>> m_window_event_handlers;
};

} // namespace platform::shell
