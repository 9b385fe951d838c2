#pragma once

// Tray icons for Linux desktops: each icon is a StatusNotifierItem on the session bus, its menu
// exported with dbusmenu. A desktop without a tray host (or without a session bus) is not an
// error: the item stays exported and registers when a host appears.
//
// Main thread only (the thread that runs the GLib default main context).

#include "platform/shell/backend.h"
#include "platform/shell/runtime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell::gtk {

class StatusNotifierTrays {
  public:
    // Picks and icon events are reported to the runtime.
    explicit StatusNotifierTrays(Runtime& runtime);
    ~StatusNotifierTrays();
    StatusNotifierTrays(const StatusNotifierTrays&) = delete;
    StatusNotifierTrays& operator=(const StatusNotifierTrays&) = delete;

    Result<void> create_menu_item(std::uint64_t item, const MenuItemState& state);
    Result<void> set_menu_item_text(std::uint64_t item, const std::string& text);
    Result<void> set_menu_item_enabled(std::uint64_t item, bool enabled);
    Result<void> set_menu_item_checked(std::uint64_t item, bool checked);
    Result<void> create_menu(std::uint64_t menu, const std::vector<std::uint64_t>& items);
    Result<void> insert_menu_item(std::uint64_t menu, std::uint64_t item, std::size_t position);
    Result<void> create_tray(const TrayState& state);
    Result<void> set_tray_tooltip(std::string_view tray, const std::optional<std::string>& tooltip);
    Result<void> set_tray_title(std::string_view tray, const std::optional<std::string>& title);

    // Sends what is queued on the bus; called before the process ends.
    void flush();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::shell::gtk
