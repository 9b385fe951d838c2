#pragma once

// Which addresses a web view loads itself when one of its frames navigates to them. The engine
// shows web pages (http, https) and the documents a page makes (about:blank, about:srcdoc, data,
// blob). Any other address is something else's to open: the engine would put its error page
// ("The URL can't be shown") in the frame instead, for a main frame in place of the web
// application. Such a navigation is not loaded; the address goes to the new-window handler, as a
// page's request for a new window does. Safe on any thread.

namespace platform::shell::gtk {

// Whether the engine shows `url` in the frame that navigates to it: its scheme is http, https,
// about, data or blob (in any case). False for anything without a scheme, and for null.
[[nodiscard]] bool is_shown_in_frame(const char* url) noexcept;

} // namespace platform::shell::gtk
