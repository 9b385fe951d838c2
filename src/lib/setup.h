#pragma once

#include "platform/shell/shell.h"

namespace velmora {

// The setup step: runs once on the main thread when the event loop is ready. An error ends
// the program.
[[nodiscard]] platform::Result<void> setup_application(platform::shell::App& app);

} // namespace velmora
