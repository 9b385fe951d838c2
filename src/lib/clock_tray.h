#pragma once

// Application-wide state of the clock tray. Each slot has its own mutex and no code path
// holds two of them at once.

#include "clock/records.h"
#include "platform/shell/shell.h"

#include <mutex>
#include <optional>
#include <thread>

namespace velmora {

// The handles kept of the status-bar item: the icon (tooltip and title), its menu (where an
// update offer is inserted), the status line and the clock-in/out entry.
struct Tray {
    platform::shell::TrayIcon icon;
    platform::shell::Menu menu;
    platform::shell::MenuItem status;
    platform::shell::MenuItem toggle_item;
};

template <class T> struct Slot {
    std::mutex mutex;
    T value{};
};

struct ClockTray {
    Slot<clock::ClockUpdate> clock_state;
    Slot<std::optional<Tray>> tray;
    // The thread that refreshes the tray between the page's updates; stopped and joined when
    // the loop ends, before the process exits.
    Slot<std::jthread> ticker;
};

} // namespace velmora
