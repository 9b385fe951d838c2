#pragma once

// A verified update waiting to be installed. Application-wide state: the update watcher
// writes it from its thread, install-and-restart takes it on the main thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::update {

struct Downloaded {
    std::string version;
    std::vector<std::uint8_t> package;
};

struct PendingUpdate {
    std::mutex mutex;
    std::optional<Downloaded> downloaded;
};

} // namespace velmora::update
