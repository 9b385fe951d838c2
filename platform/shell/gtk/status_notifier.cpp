#include "platform/shell/gtk/status_notifier.h"

namespace platform::shell::gtk {

// FIXME: placeholder until the StatusNotifierItem rendering lands.
struct StatusNotifierTrays::Impl {};

StatusNotifierTrays::StatusNotifierTrays(Runtime&) : m_impl(std::make_unique<Impl>()) {}
StatusNotifierTrays::~StatusNotifierTrays() = default;

Result<void> StatusNotifierTrays::create_menu_item(std::uint64_t, const MenuItemState&) {
    return {};
}
Result<void> StatusNotifierTrays::set_menu_item_text(std::uint64_t, const std::string&) {
    return {};
}
Result<void> StatusNotifierTrays::set_menu_item_enabled(std::uint64_t, bool) {
    return {};
}
Result<void> StatusNotifierTrays::set_menu_item_checked(std::uint64_t, bool) {
    return {};
}
Result<void> StatusNotifierTrays::create_menu(std::uint64_t, const std::vector<std::uint64_t>&) {
    return {};
}
Result<void> StatusNotifierTrays::insert_menu_item(std::uint64_t, std::uint64_t, std::size_t) {
    return {};
}
Result<void> StatusNotifierTrays::create_tray(const TrayState&) {
    return {};
}
Result<void> StatusNotifierTrays::set_tray_tooltip(std::string_view,
                                                   const std::optional<std::string>&) {
    return {};
}
Result<void> StatusNotifierTrays::set_tray_title(std::string_view,
                                                 const std::optional<std::string>&) {
    return {};
}
void StatusNotifierTrays::flush() {}

} // namespace platform::shell::gtk
