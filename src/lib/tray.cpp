#include "lib/tray.h"

#include "clock/describe.h"
#include "lib/main_window.h"
#include "login_item/login_item.h"
#include "update/install.h"
#include "update/offer.h"

#include "platform/base/fatal.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora {

// The stopwatch glyph beside the clock, drawn in black on transparent.
extern const std::string_view TRAY_ICON_PNG;

namespace {

using platform::shell::App;
using platform::shell::MenuItem;
using platform::shell::MenuItemConfig;
using platform::shell::MenuItemKind;
using platform::shell::TrayMouseEvent;

platform::Result<MenuItem> entry(const App& app, std::optional<std::string> id,
                                 std::string_view text, bool enabled) {
    return app.create_menu_item(
        MenuItemConfig{MenuItemKind::Normal, std::move(id), std::string(text), enabled, false});
}

platform::Result<MenuItem> separator(const App& app) {
    return app.create_menu_item(MenuItemConfig{MenuItemKind::Separator, {}, {}, false, false});
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF above
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

std::int64_t now_in_milliseconds() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

} // namespace

std::string cut_tray_text(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit * 4));
    for (std::size_t characters = 0; !text.empty() && characters < limit; ++characters) {
        const std::size_t length = sequence_length(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

platform::Result<Tray> create_tray(const App& app, const clock::Texts& texts) {
    // Creation order is the order the entries are built in below; menu order is set at the end.
    auto status = entry(app, std::nullopt, texts.not_signed_in, false);
    if (!status)
        return tl::unexpected(status.error());
    auto toggle = entry(app, "toggle", texts.clock_in, false);
    if (!toggle)
        return tl::unexpected(toggle.error());
    bool at_login = login_item::platform::is_enabled(app);
    auto start_at_login = app.create_menu_item(MenuItemConfig{
        MenuItemKind::Check, "start-at-login", std::string(texts.start_at_login), true, at_login});
    if (!start_at_login)
        return tl::unexpected(start_at_login.error());
    auto first_separator = separator(app);
    if (!first_separator)
        return tl::unexpected(first_separator.error());
    auto open = entry(app, "open", texts.open_app, true);
    if (!open)
        return tl::unexpected(open.error());
    auto second_separator = separator(app);
    if (!second_separator)
        return tl::unexpected(second_separator.error());
    auto quit = entry(app, "quit", texts.quit_app, true);
    if (!quit)
        return tl::unexpected(quit.error());

    auto menu = app.create_menu(
        {*status, *toggle, *first_separator, *open, *start_at_login, *second_separator, *quit});
    if (!menu)
        return tl::unexpected(menu.error());

    auto image = platform::shell::decode_png(std::span(
        reinterpret_cast<const std::uint8_t*>(TRAY_ICON_PNG.data()), TRAY_ICON_PNG.size()));
    if (!image)
        return tl::unexpected(image.error());

    platform::shell::TrayIconConfig config;
    config.id = "clock";
    config.icon = std::move(*image);
    config.icon_is_template = true;
    config.tooltip = "Velmora";
    config.menu = *menu;
    config.menu_on_left_click = true;
    config.on_menu_event = [start_at_login = *start_at_login](App& app, const std::string& id) {
        handle_tray_menu_event(app, id, start_at_login);
    };
    config.on_mouse_event = handle_tray_mouse_event;
    auto icon = app.create_tray(std::move(config));
    if (!icon)
        return tl::unexpected(icon.error());
    return Tray{std::move(*icon), std::move(*menu), std::move(*status), std::move(*toggle)};
}

void handle_tray_menu_event(const App& app, std::string_view id, const MenuItem& start_at_login) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "quit") {
        app.exit(0);
    } else if (id == "start-at-login") {
        login_item::platform::set_enabled(app, start_at_login.is_checked());
        // A switch that failed must not leave the tick claiming it worked.
        bool enabled = login_item::platform::is_enabled(app);
        if (start_at_login.is_checked() != enabled)
            (void)start_at_login.set_checked(enabled);
    } else if (id == update_entry_id) {
        update::install_and_restart(app);
    } else if (id == "toggle") {
        app.emit("toggle-clock", nullptr);
    }
}

void handle_tray_mouse_event(const platform::shell::TrayIcon& icon, const TrayMouseEvent& event) {
    if (event.kind == TrayMouseEvent::Kind::Click &&
        event.state == platform::shell::MouseButtonState::Down) {
        icon.app().emit("refresh-clock", nullptr);
    } else if (event.kind == TrayMouseEvent::Kind::DoubleClick &&
               event.button == platform::shell::MouseButton::Left) {
        show_main_window(icon.app());
    }
}

void refresh_tray(const App& app) {
    auto& clock_tray = app.state<ClockTray>();
    // The clock's lock is held only while describing, never together with the tray's.
    const clock::Display display = [&] {
        std::lock_guard lock(clock_tray.clock_state.mutex);
        auto now = now_in_milliseconds();
        const auto& texts = clock::current_texts();
        return clock::describe(clock_tray.clock_state.value, now, texts);
    }();
    std::lock_guard lock(clock_tray.tray.mutex);
    if (!clock_tray.tray.value)
        return;
    const auto& tray = *clock_tray.tray.value;
    // Each push stands alone: one that fails leaves the others to be made. The texts are cut
    // here, where they leave for the tray; the stored state and the page's answer keep them whole.
    (void)tray.status.set_text(cut_tray_text(display.status_text));
    (void)tray.toggle_item.set_text(
        cut_tray_text(display.toggle_text.value_or(clock::current_texts().clock_in)));
    (void)tray.toggle_item.set_enabled(display.toggle_text.has_value());
    (void)tray.icon.set_tooltip(cut_tray_text(display.tooltip));
    (void)tray.icon.set_title(display.title ? std::optional(cut_tray_text(*display.title))
                                            : std::nullopt);
}

void tray_refresh_loop(std::stop_token stop, App app, std::chrono::nanoseconds interval) {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    // Runs on the thread that requests the stop (or here, if that happened already). Setting
    // the flag under the lock means the wake-up cannot fall between a check and a wait.
    std::stop_callback on_stop(stop, [&] {
        std::lock_guard lock(mutex);
        stopping = true;
        wake.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, interval, [&] { return stopping; })) {
        lock.unlock();
        App copy = app;
        // Refused once the loop has ended; the thread then waits on until it is stopped.
        (void)app.post([copy = std::move(copy)] { refresh_tray(copy); });
        lock.lock();
    }
}

void start_tray_ticker(const App& app, std::chrono::nanoseconds interval) {
    auto& slot = app.state<ClockTray>().ticker;
    std::jthread thread;
    try {
        thread = std::jthread(tray_refresh_loop, app, interval);
    } catch (const std::system_error& e) {
        platform::fatal_stop(std::string("failed to spawn the tray refresh thread: ") + e.what());
    }
    std::lock_guard lock(slot.mutex);
    slot.value = std::move(thread);
}

void stop_tray_ticker(const App& app) {
    std::jthread thread;
    {
        std::lock_guard lock(app.state<ClockTray>().ticker.mutex);
        thread = std::move(app.state<ClockTray>().ticker.value);
    }
    // Joined outside the lock; the jthread's destructor requests the stop and joins.
}

} // namespace velmora
