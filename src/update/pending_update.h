#pragma once

// A verified update waiting to be installed. Application-wide state, registered empty by run:
// the update watcher stores into it once from its thread, install-and-restart takes it out on
// the main thread. Each holds the mutex only for that store or take.

#include "platform/updater/client.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::update {

// A newer release whose package has been downloaded and checked against its signature. Moved
// from the watcher into PendingUpdate and from there into the install; never written to disk.
struct Downloaded {
    platform::updater::Release release;
    std::vector<std::uint8_t> package;
};

struct PendingUpdate {
    std::mutex mutex;
    std::optional<Downloaded> downloaded;
};

} // namespace velmora::update
