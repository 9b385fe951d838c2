#pragma once

// What a window-shell backend provides. Only backends and the runtime include this; system
// code sees shell.h alone. Every function except post() is called on the main thread.

#include "platform/base/result.h"
#include "platform/shell/shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

enum class WindowOperation { Show, Hide, Focus, Unminimize };

struct MenuItemState {
    std::string id;
    MenuItemKind kind = MenuItemKind::Normal;
    std::string text;
    bool enabled = true;
    bool checked = false;
};

struct TrayState {
    std::string id;
    std::optional<OwnedImage> icon;
    bool icon_is_template = false;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<std::uint64_t> menu;
    bool menu_on_left_click = true;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Called once by Builder::build on the main thread, after the services started.
    virtual Result<void> initialize(Runtime& runtime) = 0;

    // Enters the event loop on the calling thread. Calls Runtime::loop_ready() once when the
    // loop runs, and returns when the loop was asked to quit.
    virtual void run() = 0;

    // Any thread. Queues the task for the main thread in call order; false once the loop
    // has ended (the task is then dropped).
    virtual bool post(std::function<void()> task) = 0;

    // Ends the loop; run() returns afterwards.
    virtual void quit() = 0;

    // Creates a window with a webview that runs `init_scripts`, in order, at the start of
    // every page. The backend reports the window's events to the runtime, page loads to
    // Runtime::page_load and page commands to Runtime::handle_page_call.
    virtual Result<void> create_window(const WindowConfig& config,
                                       const std::vector<std::string>& init_scripts) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> window_operation(std::string_view label, WindowOperation op) = 0;
    // Evaluates a script in the page's own world (not the bridge's).
    virtual Result<void> eval(std::string_view label, const std::string& script) = 0;
    // The toolkit's window behind the label.
    virtual Result<NativeWindow> native_window(std::string_view label) {
        return fail(ErrorCode::Unavailable, "no native window for \"" + std::string(label) + "\"");
    }

    // --- tray and menus ---
    // Entries and menus are known to the backend by a handle number the runtime assigns,
    // unique for the process. The runtime keeps the model; the backend renders it and reports
    // picks to Runtime::menu_item_picked and icon events to Runtime::tray_mouse_event.
    virtual Result<void> create_menu_item(std::uint64_t item, const MenuItemState& state) = 0;
    virtual Result<void> set_menu_item_text(std::uint64_t item, const std::string& text) = 0;
    virtual Result<void> set_menu_item_enabled(std::uint64_t item, bool enabled) = 0;
    virtual Result<void> set_menu_item_checked(std::uint64_t item, bool checked) = 0;
    virtual Result<void> create_menu(std::uint64_t menu,
                                     const std::vector<std::uint64_t>& items) = 0;
    virtual Result<void> insert_menu_item(std::uint64_t menu, std::uint64_t item,
                                          std::size_t position) = 0;
    // A tray whose icon host is missing is not an error: the icon waits for one.
    virtual Result<void> create_tray(const TrayState& state) = 0;
    virtual Result<void> set_tray_tooltip(std::string_view tray,
                                          const std::optional<std::string>& tooltip) = 0;
    virtual Result<void> set_tray_title(std::string_view tray,
                                        const std::optional<std::string>& title) = 0;
};

} // namespace platform::shell
