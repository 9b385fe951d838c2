#pragma once

// Application-wide state of the clock tray. Each slot has its own mutex and no code path
// holds two of them at once.

#include "clock/records.h"

#include <filesystem>
#include <mutex>
#include <optional>

namespace velmora {

// The handles kept for the status-bar item.
// FIXME: gains its icon, menu, status and toggle entries with the status-bar tray.
struct Tray {};

template <class T> struct Slot {
    std::mutex mutex;
    T value{};
};

struct ClockTray {
    Slot<clock::ClockUpdate> clock_state;
    Slot<std::optional<Tray>> tray;
    Slot<std::optional<std::filesystem::path>> download_path;
};

} // namespace velmora
