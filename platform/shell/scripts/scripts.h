#pragma once

// Page scripts the shell and its services put into pages, embedded from the .js files of this
// folder at build time. Each is constant data valid for the whole run.

#include <string_view>

namespace platform::shell::scripts {

// The global script object window.__SHELL__: invoke(key, args) returning a promise, and
// event.listen / event.unlisten.
extern const std::string_view core;
// Runs in the bridge's isolated world of the top frame only; the one script that talks to
// native code.
extern const std::string_view bridge_relay;
// Runs in the same world, in every frame: reports each action the user starts on the page or
// inside one of its frames.
extern const std::string_view user_input;
// Service interfaces attached to window.__SHELL__ when it exists.
extern const std::string_view autostart;
extern const std::string_view opener;
extern const std::string_view updater;
// The opener's link-click script.
extern const std::string_view opener_links;

} // namespace platform::shell::scripts
