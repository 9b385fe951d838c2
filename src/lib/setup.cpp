/*
 * Runs the one-time setup. In order, it creates the main window, repairs launch at login, builds
 * the tray and stores it in the ClockTray state, refreshes it, and then starts the update watcher
 * and the tray ticker. A failure from the window or the tray ends setup early. That error keeps
 * its code and gets a prefix naming the step.
 */
#include "lib/setup.h"

#include "clock/texts.h"
#include "lib/clock_tray.h"
#include "lib/main_window.h"
#include "lib/tray.h"
#include "login_item/login_item.h"
#include "update/offer.h"

#include <mutex>

namespace velmora {

platform::Result<void> setup_application(platform::shell::App& app, update::WatchOptions updates) {
    if (auto r = create_main_window(app); !r)
        return platform::fail(r.error().code,
                              "creating the main window failed: " + r.error().message);
    // The tray's tick reads the setting; it must show what the session will really do.
    login_item::platform::repair(app);
    const auto& texts = clock::current_texts();
    auto tray = create_tray(app, texts);
    if (!tray)
        return platform::fail(tray.error().code,
                              "creating the status-bar item failed: " + tray.error().message);
    {
        // The tray must be stored before refresh_tray runs, because refresh_tray returns early
        // when no tray is stored.
        auto& slot = app.state<ClockTray>().tray;
        std::lock_guard lock(slot.mutex);
        slot.value = std::move(*tray);
    }
    refresh_tray(app);
    update::watch(app, show_update, std::move(updates));
    start_tray_ticker(app);
    return {};
}

} // namespace velmora
