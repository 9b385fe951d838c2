#pragma once

// An in-process window-shell backend for tests. It records every operation in order as a
// line of text and lets a test raise every event the real backend would report. It owns
// nothing outside the process; the test's thread is its main thread.

#include "platform/shell/backend.h"
#include "platform/shell/runtime.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::shell::memory {

class MemoryBackend final : public Backend {
  public:
    struct WindowState {
        WindowConfig config;
        std::vector<std::string> init_scripts;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
    };

    struct Answer {
        bool ok = false;
        nlohmann::json value;
    };

    // Backend
    Result<void> initialize(Runtime& runtime) override;
    void run() override;
    bool post(std::function<void()> task) override;
    void quit() override;
    Result<void> create_window(const WindowConfig& config,
                               const std::vector<std::string>& init_scripts) override;
    bool has_window(std::string_view label) const override;
    Result<void> window_operation(std::string_view label, WindowOperation op) override;
    Result<void> eval(std::string_view label, const std::string& script) override;
    // The window's recorded state stands for the toolkit's window.
    Result<NativeWindow> native_window(std::string_view label) override;
    Result<void> create_menu_item(std::uint64_t item, const MenuItemState& state) override;
    Result<void> set_menu_item_text(std::uint64_t item, const std::string& text) override;
    Result<void> set_menu_item_enabled(std::uint64_t item, bool enabled) override;
    Result<void> set_menu_item_checked(std::uint64_t item, bool checked) override;
    Result<void> create_menu(std::uint64_t menu, const std::vector<std::uint64_t>& items) override;
    Result<void> insert_menu_item(std::uint64_t menu, std::uint64_t item,
                                  std::size_t position) override;
    Result<void> create_tray(const TrayState& state) override;
    Result<void> set_tray_tooltip(std::string_view tray,
                                  const std::optional<std::string>& tooltip) override;
    Result<void> set_tray_title(std::string_view tray,
                                const std::optional<std::string>& title) override;

    // What a tray shows: the icon's state and its menu's entries in menu order.
    struct TrayView {
        TrayState state;
        std::vector<MenuItemState> menu;
    };

    // --- test drivers (call on the test's thread) ---

    // Enters the "loop" the way App::run would, without blocking: the setup step runs and
    // the ready event is raised.
    void start(App& app, std::function<void(App&, RunEvent&)> on_run_event);
    // Runs queued tasks (including ones queued while running) until none is left.
    std::size_t run_pending();
    // The loop ends: posts fail from now on, services stop.
    void end_loop(int exit_code);

    void raise_run_event(RunEvent& event);
    // Returns the event after the handlers saw it. An unprevented close destroys the window.
    WindowEvent raise_window_event(const std::string& label, WindowEvent::Kind kind);
    void raise_page_load(const std::string& label, PageLoadEvent::Kind kind, std::string url);
    void raise_page_commit(const std::string& label);
    NewWindowResponse raise_new_window(const std::string& label, const NewWindowRequest& request);
    bool raise_download(const std::string& label, DownloadEvent& event);
    // A page command from the top frame of `label` showing `page_url`. Returns the answer if
    // it came before the call returned.
    // The user picks the entry with this id from a menu (the first entry with the id).
    void pick_menu_item(std::string_view id);
    void raise_tray_mouse_event(std::string_view tray, const TrayMouseEvent& event);
    std::optional<Answer> page_call(const std::string& label, const std::string& page_url,
                                    const std::string& key, Arguments arguments);

    // Makes initialize fail with this error.
    void fail_initialize(Error error);
    // Makes the next create_window fail with this error.
    void fail_next_create_window(Error error);
    // Makes every operation of this kind fail (it is still recorded).
    void fail_window_operation(WindowOperation op);
    // Makes every tray or menu operation of this name fail, "create_tray" or
    // "set_menu_item_text" for instance (it is still recorded).
    void fail_tray_operation(std::string name);

    std::vector<std::string> operations() const;
    void clear_operations();
    std::optional<WindowState> window(const std::string& label) const;
    bool quit_requested() const;
    std::optional<TrayView> tray(std::string_view id) const;

  private:
    void record(std::string line);

    Runtime* m_runtime = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_operations;
    std::deque<std::function<void()>> m_tasks;
    std::map<std::string, WindowState, std::less<>> m_windows;
    std::optional<Error> m_initialize_failure;
    std::optional<Error> m_create_window_failure;
    std::vector<WindowOperation> m_failing_operations;
    std::vector<std::string> m_failing_tray_operations;
    std::map<std::uint64_t, MenuItemState> m_menu_items;
    std::map<std::uint64_t, std::vector<std::uint64_t>> m_menus;
    std::map<std::string, TrayState, std::less<>> m_trays;

    Result<void> tray_operation(std::string_view name, std::string line);
    // Records the change of an entry and, unless the operation is made to fail, applies it.
    Result<void> change_menu_item(std::uint64_t item, std::string_view operation,
                                  const std::string& value,
                                  const std::function<void(MenuItemState&)>& apply);
    bool m_ended = false;
    bool m_quit = false;
};

} // namespace platform::shell::memory
