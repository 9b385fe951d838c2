#pragma once

#include "platform/shell/shell.h"
#include "update/watch.h"

namespace velmora {

// The setup step: runs once on the main thread when the event loop is ready. An error ends
// the program. The update watcher it starts runs with `updates` (tests replace its download).
[[nodiscard]] platform::Result<void> setup_application(platform::shell::App& app,
                                                       update::WatchOptions updates = {});

} // namespace velmora
