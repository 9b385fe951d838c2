#pragma once

// What a window-shell backend provides. Only backends and the runtime include this; system
// code sees shell.h alone. Every function except post() is called on the main thread.

#include "platform/base/result.h"
#include "platform/shell/shell.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

enum class WindowOperation { Show, Hide, Focus, Unminimize };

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
};

} // namespace platform::shell
