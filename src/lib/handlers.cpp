/*
 * Routes shell events to the main window. Close requests become hides, reopen and a second launch
 * show the window, and exit stops the tray ticker.
 */
#include "lib/handlers.h"

#include "lib/main_window.h"
#include "lib/tray.h"

namespace velmora {

using platform::shell::RunEvent;
using platform::shell::WindowEvent;

void handle_window_event(platform::shell::Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested)
        return;
    // The close is already prevented, so a failed hide leaves the window open.
    event.prevent_close();
    (void)window.hide();
}

void handle_run_event(platform::shell::App& app, RunEvent& event) {
    if (event.kind == RunEvent::Kind::Reopen)
        show_main_window(app);
    if (event.kind == RunEvent::Kind::Exit)
        stop_tray_ticker(app);
}

void handle_second_instance(platform::shell::App& app, std::vector<std::string> /*arguments*/,
                            std::string /*directory*/) {
    request_main_window(app);
}

} // namespace velmora
