#include "update/watch.h"

#include "platform/base/fatal.h"
#include "update/diagnostic.h"
#include "update/install.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace velmora::update {

void watch(platform::shell::App app, OfferFunction offer, WatchOptions options) {
    try {
        std::thread([app = std::move(app), offer = std::move(offer), options = std::move(options)] {
            watch_loop(app, offer, options);
        }).detach();
    } catch (const std::system_error& e) {
        platform::fatal_stop(std::string("failed to spawn the update watcher thread: ") + e.what());
    }
}

void watch_loop(platform::shell::App app, const OfferFunction& offer, const WatchOptions& options) {
    DownloadFunction attempt = options.download ? options.download : DownloadFunction(download);
    // Off the main thread, and only in the instance that runs: a second start has handed over
    // and ended long before.
    if (options.clean_up)
        options.clean_up();
    else
        remove_install_leftovers();
    for (;;) {
        // The first attempt starts at once; each wait starts when an attempt has ended.
        auto outcome = attempt(app);
        if (!outcome) {
            report_failure("checking for updates failed: ", outcome.error().message);
        } else if (*outcome) {
            std::string version = (*outcome)->release.version;
            {
                auto& pending = app.state<PendingUpdate>();
                std::lock_guard lock(pending.mutex);
                pending.downloaded = std::move(**outcome);
            }
            // Stored before the post: by the time the offer is in the menu, what it offers is
            // already pending. A refused post (the loop has ended) leaves it there unoffered.
            (void)app.post([app, offer, version = std::move(version)] { offer(app, version); });
            return;
        }
        if (options.sleep)
            options.sleep(options.interval);
        else
            std::this_thread::sleep_for(options.interval);
    }
}

} // namespace velmora::update
