#pragma once

// Installing the pending update over the running bundle and restarting into it (main thread),
// and clearing what installs of earlier runs left behind.

#include "platform/shell/shell.h"
#include "update/pending_update.h"

#include <functional>
#include <string>

namespace velmora::update {

// Installs the update over the bundle of the running executable. The result is the path of the
// executable inside the new bundle, which the restart starts.
using InstallFunction = std::function<platform::Result<std::string>(const Downloaded&)>;

// Blocking (unpacking, moving the bundle). The bundle's path is taken before anything is
// swapped: afterwards this process's own executable names the old, moved-away file.
[[nodiscard]] platform::Result<std::string> install(const Downloaded& downloaded);

// Main thread, when the user picks the offer. Takes the update out of PendingUpdate (so a
// second pick finds nothing and does nothing); installs it, brings the application to the front
// and restarts into the new bundle, never returning. A failed install writes one line
// "installing the update failed: " + description and returns; the application runs on.
// The install runs on the main thread: the user interface does not respond meanwhile.
void install_and_restart(const platform::shell::App& app,
                         const InstallFunction& install_update = install);

// On the main thread only: presents the main window, if it is visible. Elsewhere nothing.
void activate(const platform::shell::App& app);

// Blocking; not on the main thread. Removes the work folders that installs of earlier runs left
// in the temporary folder or beside the bundle (a run killed while it unpacked), and writes one
// line "cleaning up after an interrupted update: " + description for each it kept or could not
// remove.
void remove_install_leftovers();

} // namespace velmora::update
