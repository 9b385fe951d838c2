/*
 * Takes a downloaded update out of the shared PendingUpdate under its mutex, installs it over the
 * running bundle through a replaceable install function, then brings the main window forward and
 * restarts into the new executable. A failed install writes one diagnostic line and leaves the
 * application running. Leftover work folders from earlier installs are removed separately, with
 * one line for each that remains.
 */
#include "update/install.h"

#include "update/diagnostic.h"

#include <mutex>

namespace velmora::update {

platform::Result<std::string> install(const Downloaded& downloaded) {
    auto bundle = platform::updater::running_bundle();
    if (!bundle)
        return tl::unexpected(bundle.error());
    // The install step and the path lookup both take the same bundle path read above, so the
    // restart path names the new bundle's executable rather than this process's moved-away one.
    if (auto installed =
            platform::updater::install(downloaded.release, downloaded.package, *bundle);
        !installed)
        return tl::unexpected(installed.error());
    return platform::updater::bundle_executable(*bundle).string();
}

void install_and_restart(const platform::shell::App& app, const InstallFunction& install_update) {
    std::optional<Downloaded> downloaded;
    {
        auto& pending = app.state<PendingUpdate>();
        std::lock_guard lock(pending.mutex);
        // Swapping empties PendingUpdate, so a second pick returns at the check below. The slow
        // install then runs after the lock is released, so the watcher's store never waits on it.
        downloaded.swap(pending.downloaded);
    }
    if (!downloaded)
        return;
    auto executable = install_update(*downloaded);
    if (!executable) {
        report_failure("installing the update failed: ", executable.error().message);
        return;
    }
    activate(app);
    app.restart(*executable);
}

void remove_install_leftovers() {
    for (const auto& line :
         platform::updater::remove_leftover_work_folders(platform::updater::work_folder_parents()))
        report_failure("cleaning up after an interrupted update: ", line);
}

void activate(const platform::shell::App& app) {
    if (!app.is_main_thread())
        return;
    // Focusing presents the window only if it is visible; a hidden one stays hidden.
    if (auto window = app.window("main"))
        (void)window->focus();
}

} // namespace velmora::update
