#pragma once

// Launch at login as the rest of the program sees it: whether it is on, switching it, and
// whether this process was started by it.
//
// Threads: repair, is_enabled and set_enabled are called on the main thread (start-up and the
// tray); they only touch the launch-at-login files. started_at_login is safe from any thread.

#include "platform/shell/shell.h"

#include <span>
#include <string>

// Inside this namespace `platform` names itself: the platform layer is `::platform`.
namespace login_item::platform {

// Whether the launch agent exists. Any failure of the service (no home directory) is false.
bool is_enabled(const ::platform::shell::App& app);

// Writes (true) or deletes (false) the launch agent. A failure is reported on one line of
// standard error and goes no further: the next is_enabled reports the real state.
void set_enabled(const ::platform::shell::App& app, bool enabled);

// Once at start-up, before anything reads the setting: while launch at login is on, makes
// sure the desktop session will really start this program with "--hidden" (its autostart
// entry may be missing or name another path). When that cannot be made so, launch at login is
// switched off, and that is reported on one line of standard error.
void repair(const ::platform::shell::App& app);

// Whether one of the arguments, the program path included, is exactly "--hidden": the
// launch agent starts the program with it. Bytes compare as they are, so an argument that is
// not valid UTF-8 never matches.
bool started_at_login(std::span<const std::string> arguments);

// The same for this process's own arguments.
bool started_at_login();

} // namespace login_item::platform
