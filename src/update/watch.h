#pragma once

// The update watcher: a detached thread of its own that first removes what installs of earlier
// runs left behind, then tries once at start and every six hours until it has a verified update;
// it stores that in PendingUpdate and posts the offer to the main thread, then ends. Nothing
// stops it: it ends with the process.

#include "platform/shell/shell.h"
#include "update/download.h"

#include <chrono>
#include <functional>
#include <string>

namespace velmora::update {

// The wait between the end of an attempt that found nothing (or failed) and the next.
inline constexpr std::chrono::nanoseconds check_interval = std::chrono::seconds(21600);

// Called on the main thread with the version text of the stored update.
using OfferFunction = std::function<void(const platform::shell::App&, const std::string& version)>;
using DownloadFunction = std::function<Outcome(const platform::shell::App&)>;

// What tests replace; the program uses the defaults.
struct WatchOptions {
    DownloadFunction download; // empty: update::download
    std::chrono::nanoseconds interval = check_interval;
    std::function<void(std::chrono::nanoseconds)> sleep; // empty: sleeps the calling thread
    std::function<void()> clean_up;                      // empty: remove_install_leftovers
};

// Main thread, once per run. Starts the watcher thread and returns at once; a thread that
// cannot be started is a fatal stop.
void watch(platform::shell::App app, OfferFunction offer, WatchOptions options = {});

// The watcher thread's body. Returns once the offer has been posted.
void watch_loop(platform::shell::App app, const OfferFunction& offer, const WatchOptions& options);

} // namespace velmora::update
