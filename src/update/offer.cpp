/*
 * Places an offer to restart into a downloaded update at the top of the stored tray's menu: the
 * current language's template gets the version substituted, and an entry with the fixed update id
 * goes in above a separator. Everything happens while the tray slot's mutex is held. A missing
 * tray or a failed entry creation ends quietly.
 */
#include "update/offer.h"

#include "clock/texts.h"
#include "lib/clock_tray.h"

#include <mutex>

namespace velmora {

namespace {

std::string replace_all(std::string_view text, std::string_view placeholder,
                        std::string_view value) {
    std::string out;
    std::size_t start = 0;
    // Each search resumes after the previous match, so text inside an inserted value is never
    // searched again; for example "Restart for {version}" with "2.0" gives "Restart for 2.0".
    for (auto found = text.find(placeholder); found != std::string_view::npos;
         found = text.find(placeholder, start)) {
        out.append(text.substr(start, found - start));
        out.append(value);
        start = found + placeholder.size();
    }
    out.append(text.substr(start));
    return out;
}

} // namespace

void show_update(const platform::shell::App& app, const std::string& version) {
    using platform::shell::MenuItemConfig;
    using platform::shell::MenuItemKind;
    auto& slot = app.state<ClockTray>().tray;
    // Held throughout, so that no refresh pushes to the tray while the menu grows.
    std::lock_guard lock(slot.mutex);
    if (!slot.value)
        return;
    const auto& menu = slot.value->menu;
    auto text = replace_all(clock::current_texts().restart_to_update, "{version}", version);
    auto entry = app.create_menu_item(MenuItemConfig{
        MenuItemKind::Normal, std::string(update_entry_id), std::move(text), true, false});
    // Without an entry there is no separator either: the function returns before creating one.
    if (!entry)
        return;
    (void)menu.insert(*entry, 0);
    // The separator goes in even when the entry's insert failed.
    if (auto separator =
            app.create_menu_item(MenuItemConfig{MenuItemKind::Separator, {}, {}, false, false}))
        (void)menu.insert(*separator, 1);
}

} // namespace velmora
