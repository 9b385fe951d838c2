#pragma once

// The status-bar item: its creation, what the user does with it, and keeping its clock texts
// in step with the stored clock state. Main thread throughout.

#include "clock/texts.h"
#include "lib/clock_tray.h"
#include "platform/shell/shell.h"

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmora {

// Builds the icon "clock" with its menu in the given language. The clock texts are those of
// nobody signed in until the first refresh.
[[nodiscard]] platform::Result<Tray> create_tray(const platform::shell::App& app,
                                                 const clock::Texts& texts);

// A menu entry was picked. `start_at_login` is the launch-at-login check entry, whose tick the
// menu has already flipped; after the switch the tick shows whether launch at login is on.
void handle_tray_menu_event(const platform::shell::App& app, std::string_view id,
                            const platform::shell::MenuItem& start_at_login);

void handle_tray_mouse_event(const platform::shell::TrayIcon& icon,
                             const platform::shell::TrayMouseEvent& event);

// The most characters a clock text shows in the tray. The page sets the error text, of any
// length; a tray host reads the menu over the session bus, where one oversized label can cost the
// whole connection, and no panel shows more than a line anyway.
inline constexpr std::size_t tray_text_limit = 200;

// `text` cut to at most `limit` characters (Unicode code points), never inside a UTF-8 sequence.
// A byte that does not belong to a valid sequence counts as one character and becomes U+FFFD,
// so the result is always valid UTF-8, as the bus requires.
[[nodiscard]] std::string cut_tray_text(std::string_view text, std::size_t limit = tray_text_limit);

// Describes the stored clock state at the current time and pushes the texts to the tray, if
// one is stored. A failed push is ignored; the others are still made.
void refresh_tray(const platform::shell::App& app);

// How often the ticker refreshes the tray, so that the worked-today time moves on between
// the page's updates.
inline constexpr std::chrono::nanoseconds tray_refresh_interval = std::chrono::seconds(15);

// The ticker's body: sleeps `interval`, then posts a refresh to the main thread, until `stop`
// is requested. A post refused because the loop has ended is dropped.
void tray_refresh_loop(std::stop_token stop, platform::shell::App app,
                       std::chrono::nanoseconds interval = tray_refresh_interval);

// Starts the ticker thread in the `ClockTray` state.
void start_tray_ticker(const platform::shell::App& app,
                       std::chrono::nanoseconds interval = tray_refresh_interval);

// Stops the ticker thread and waits for it to end; nothing happens when none runs. Called when
// the loop ends: the process then exits through std::exit, and a thread still running would
// race with the destruction of static objects.
void stop_tray_ticker(const platform::shell::App& app);

} // namespace velmora
