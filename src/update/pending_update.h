#pragma once

// A verified update waiting to be installed. Application-wide state, registered empty by run:
// the update watcher stores into it once from its thread, install-and-restart takes it out on
// the main thread. Each holds the mutex only for that store or take.

#include "platform/updater/client.h"

#include <mutex>
#include <optional>

namespace velmora::update {

// A newer release whose package has been downloaded and checked against its signature. Moved
// from the watcher into PendingUpdate and from there into the install. The package lies in a
// private file without a name in the app's cache folder, not in memory (an offer may wait for
// days); the file goes when the Downloaded is released or the process ends.
struct Downloaded {
    platform::updater::Release release;
    platform::updater::Package package;
};

struct PendingUpdate {
    std::mutex mutex;
    std::optional<Downloaded> downloaded;
};

} // namespace velmora::update
