#pragma once

// The offer to restart into a downloaded update: an entry at the top of the tray menu.

#include "platform/shell/shell.h"

#include <string>
#include <string_view>

namespace velmora {

// The id of the offer's menu entry; the tray's menu handler installs on it.
inline constexpr std::string_view update_entry_id = "update";

// Main thread, as the task the update watcher posts. Puts the entry "update", with the text of
// the user's language at this moment, at position 0 of the tray's menu and a separator under
// it. Without a stored tray nothing is shown; failures to create or insert are ignored. The
// entries stay until the process ends and their text never changes.
void show_update(const platform::shell::App& app, const std::string& version);

} // namespace velmora
