#pragma once

// Close, reopen and second launch: the window hides instead of closing, and reopening the
// application or starting it again shows it.

#include "platform/shell/shell.h"

#include <string>
#include <vector>

namespace velmora {

// Main thread. A close request hides the window instead.
void handle_window_event(platform::shell::Window& window, platform::shell::WindowEvent& event);

// Main thread. Reopen shows the main window; nothing ever prevents an exit.
void handle_run_event(platform::shell::App& app, platform::shell::RunEvent& event);

// Any thread (the single-instance listener). Shows the main window, also when the second start
// came before this instance created it; the new process's arguments and directory are not
// used.
void handle_second_instance(platform::shell::App& app, std::vector<std::string> arguments,
                            std::string directory);

} // namespace velmora
