#pragma once

// The command dispatcher: the system's own page commands, matched by exact name.

#include "clock/records.h"
#include "platform/shell/shell.h"

#include <atomic>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace velmora {

// Handles "set_clock_state" and "request_saved_password" and answers them; false for every
// other name, which the shell then answers with "Command {name} not found". Main thread.
bool dispatch_command(platform::shell::CommandCall& call);

// Reads the argument "update" of set_clock_state, or the text the page is refused with.
[[nodiscard]] tl::expected<clock::ClockUpdate, std::string>
read_update_argument(const platform::shell::Arguments& arguments);

// Stores the page's clock update as the current clock state and refreshes the tray. Main
// thread.
void set_clock_state(const platform::shell::App& app, clock::ClockUpdate update);

// Set by the first request_saved_password call of the run; never reset.
extern std::atomic<bool> OFFERED_PASSWORD;

// Starts the saved-password request for the main window, once per run: later calls, and a call
// while the main window does not exist, do nothing else. Any thread.
void request_saved_password(const platform::shell::App& app);

} // namespace velmora
