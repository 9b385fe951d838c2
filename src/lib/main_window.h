#pragma once

// The main window: the only window, labelled "main", showing the web application.

#include "platform/shell/shell.h"
#include "platform/url/url.h"

#include <atomic>
#include <string_view>

namespace velmora {

inline constexpr std::string_view main_window_label = "main";

// Set by the first finished page load that focuses the window; never reset.
extern std::atomic<bool> FOCUSED;

// Set on the main thread when the window was asked for before the setup step created it;
// cleared when the new window is shown.
extern std::atomic<bool> SHOW_ONCE_CREATED;

// The web application's origin, parsed; an unparsable build-time host is a fatal stop.
platform::url::Url start_url();

// Builds the window "main" (hidden when the process was started at login) and shows it at
// once when it was asked for while it did not exist yet. Main thread only.
[[nodiscard]] platform::Result<void> create_main_window(const platform::shell::App& app);

// Unminimizes, shows and focuses the main window, ignoring each step's failure; nothing when
// there is no window yet. Any thread.
void show_main_window(const platform::shell::App& app);

// Any thread. Asks the main thread to show the main window; a request that arrives there
// before the window exists (a second start while this one is still starting) is kept and
// carried out as soon as the window is created. Dropped only once the event loop has ended.
void request_main_window(const platform::shell::App& app);

// Page-load handler of the main webview: focuses the window once per run after the first
// finished load (only when it was created visible) and puts the password-field watcher into
// every finished page.
void handle_page_load(platform::shell::Window& window, const platform::shell::PageLoadEvent& event,
                      bool visible_at_creation);

// The page script that asks for the saved password once the login form's current-password
// field exists.
extern const std::string_view PASSWORD_WATCH_SCRIPT;

} // namespace velmora
