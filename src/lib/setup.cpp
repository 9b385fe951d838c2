#include "lib/setup.h"

#include "lib/main_window.h"

namespace velmora {

platform::Result<void> setup_application(platform::shell::App& app) {
    if (auto r = create_main_window(app); !r)
        return platform::fail(r.error().code,
                              "creating the main window failed: " + r.error().message);
    // FIXME: the status-bar tray, its refresh ticker and the update watcher start here.
    return {};
}

} // namespace velmora
