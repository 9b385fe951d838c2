#pragma once

// The shell's shared core behind every App handle: the state registry, the services, the
// handlers, the listeners of page events and the command bridge's routing. One per
// application, owned jointly by the App handles; the backend is owned by it.
//
// Threads: post(), emit() (which posts) and the lookups are safe from any thread; the rest is
// called on the main thread by the backend or by App.

#include "platform/shell/backend.h"
#include "platform/shell/shell.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <typeindex>
#include <vector>

namespace platform::shell {

// One call as it leaves a page: the key as called and where it came from. The page URL is the
// one the browser engine holds for the calling top frame, never a value page script supplied.
struct PageCall {
    std::string key;
    Arguments arguments;
    std::string window_label;
    std::string webview_label;
    std::string page_url;
};

namespace detail {

// The tray model. Handles share these; the runtime keeps every one for its whole life. Each
// node's mutable fields are guarded by its own mutex, held only while they are read or written.
struct MenuItemNode {
    std::weak_ptr<Runtime> runtime;
    std::uint64_t handle = 0;
    std::string id;
    MenuItemKind kind = MenuItemKind::Normal;
    mutable std::mutex mutex;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::weak_ptr<MenuNode> menu; // the menu that holds the entry, if any
};

struct MenuNode {
    std::weak_ptr<Runtime> runtime;
    std::uint64_t handle = 0;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<MenuItemNode>> items;
    std::weak_ptr<TrayNode> tray; // the tray that shows the menu, if any
};

struct TrayNode {
    std::weak_ptr<Runtime> runtime;
    std::string id;
    std::shared_ptr<MenuNode> menu;
    std::function<void(App&, const std::string&)> on_menu_event;
    std::function<void(TrayIcon&, const TrayMouseEvent&)> on_mouse_event;
    mutable std::mutex mutex;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
};

} // namespace detail

// Bounds of what a page may ask the event service for: each listener is kept until its page goes,
// and every emit reaches each one, so a page must not grow them without end.
inline constexpr std::size_t max_event_name_length = 256; // bytes
inline constexpr std::size_t max_listeners_per_page = 256;

class Runtime : public std::enable_shared_from_this<Runtime> {
  public:
    enum class LoopState { NotStarted, Running, Ended };

    Runtime(Context context, std::unique_ptr<Backend> backend,
            std::vector<std::shared_ptr<Service>> services,
            std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states,
            CommandHandler invoke_handler, std::function<Result<void>(App&)> setup,
            std::vector<std::function<void(Window&, WindowEvent&)>> window_event_handlers);
    ~Runtime();

    App app() { return App(shared_from_this()); }
    const Context& context() const { return m_context; }
    Backend& backend() { return *m_backend; }

    void* find_state(std::type_index type) const;
    // Any thread: whether a window with the label exists now.
    bool has_window(std::string_view label) const;
    // What a restart starts: the executable named by the restart request, else its path as it
    // was when the application was built (an update may have replaced the file since), with
    // this process's arguments after the program name.
    const std::string& executable() const { return m_executable; }
    std::vector<std::string> restart_arguments() const;
    // Starts the new process of a restart. Tests replace it to see what would be started.
    using Launcher = std::function<Result<void>(const std::string& executable,
                                                const std::vector<std::string>& arguments)>;
    void set_launcher(Launcher launcher) { m_launcher = std::move(launcher); }
    bool is_main_thread() const { return std::this_thread::get_id() == m_main_thread.load(); }
    // The thread that enters the loop becomes the main thread. Service threads (the
    // single-instance listener) may already be asking is_main_thread().
    void set_main_thread() { m_main_thread.store(std::this_thread::get_id()); }
    LoopState loop_state() const { return m_loop_state.load(); }

    Result<void> post(std::function<void()> task);

    // Starts the services in order (Builder::build); stops them in reverse order.
    Result<void> start_services();
    void stop_services();

    // Scripts for every webview: the context's global scripts, then each service's.
    std::vector<std::string> init_scripts() const;

    // --- called by the backend, on the main thread ---
    void loop_ready();
    void run_event(RunEvent& event);
    void window_event(const std::string& label, WindowEvent& event);
    void page_load(const std::string& label, const PageLoadEvent& event);
    // A new page now shows in the webview: the old page's listeners went with it.
    void page_committed(const std::string& label);
    NewWindowResponse new_window(const std::string& label, const NewWindowRequest& request);
    bool download(const std::string& label, DownloadEvent& event);
    void handle_page_call(PageCall call, Responder responder);
    // The user picked a menu entry. Separators and disabled entries are ignored; a check
    // entry's tick flips before the tray's handler sees the pick.
    void menu_item_picked(std::uint64_t item);
    void tray_mouse_event(std::string_view tray, const TrayMouseEvent& event);
    // The loop has ended: Exit event, services stopped, posts refused from now on.
    void loop_ended(int exit_code);
    // The backend's loop has returned: ends the loop (loop_ended), then, when a restart was
    // asked for, starts the new process. Returns the status the process ends with.
    int finish();

    // --- called by App ---
    void set_run_handler(std::function<void(App&, RunEvent&)> handler);
    Result<Window> create_window(WindowConfig config);
    Result<MenuItem> create_menu_item(MenuItemConfig config);
    Result<Menu> create_menu(const std::vector<MenuItem>& items);
    Result<TrayIcon> create_tray(TrayIconConfig config);
    void emit(std::string_view event, const nlohmann::json& payload);
    void request_exit(int code);
    void request_restart(std::optional<std::string> executable);
    bool restart_requested() const { return m_restart_requested.load(); }
    int exit_code() const { return m_exit_code.load(); }

  private:
    bool handle_event_command(CommandCall& call);

    struct Listener {
        std::string webview_label;
        std::string event;
        std::uint64_t handler = 0;
    };

    Context m_context;
    std::unique_ptr<Backend> m_backend;
    std::vector<std::shared_ptr<Service>> m_services;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
    CommandHandler m_invoke_handler;
    std::function<Result<void>(App&)> m_setup;
    std::vector<std::function<void(Window&, WindowEvent&)>> m_window_event_handlers;
    std::function<void(App&, RunEvent&)> m_run_handler;
    // Windows by label with the handlers they were created with. Written on the main thread,
    // read from any thread by has_window().
    mutable std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<const WindowConfig>, std::less<>> m_windows;
    std::shared_ptr<const WindowConfig> window_config(std::string_view label) const;

    std::string m_executable;
    Launcher m_launcher;
    mutable std::mutex m_restart_mutex;
    std::optional<std::string> m_restart_executable;
    std::atomic<std::thread::id> m_main_thread;
    std::atomic<LoopState> m_loop_state{LoopState::NotStarted};
    std::atomic<bool> m_restart_requested{false};
    std::atomic<int> m_exit_code{0};

    mutable std::mutex m_listeners_mutex;
    std::vector<Listener> m_listeners;

    mutable std::mutex m_tray_mutex;
    std::uint64_t m_next_handle = 1;
    std::map<std::uint64_t, std::shared_ptr<detail::MenuItemNode>> m_menu_items;
    std::vector<std::shared_ptr<detail::MenuNode>> m_menus;
    std::vector<std::shared_ptr<detail::TrayNode>> m_trays;
};

// Carries a backend operation out on the main thread of the handle's application: at once when
// called there, else queued in call order. A queued operation's own failure cannot reach the
// caller; only a failure to queue does, or the application having ended.
Result<void> on_main_thread(const std::weak_ptr<Runtime>& runtime,
                            std::function<Result<void>(Backend&)> operation);

} // namespace platform::shell
