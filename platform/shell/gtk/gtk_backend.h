#pragma once

// The window shell's backend for Linux desktops: GTK 3 windows, each holding a WebKitGTK web view.
// No GTK or WebKit type appears here; the program picks this backend once, in `run`.

#include "platform/shell/backend.h"

#include <chrono>
#include <functional>
#include <memory>

namespace platform::shell::gtk {

// A backend for the runtime to own. Its functions run on the thread that calls initialize(),
// which must also be the one that runs the loop; post() is safe from any thread.
std::unique_ptr<Backend> make_backend();

// Test support: runs the loop of a backend made by make_backend() on the calling thread as run()
// does (Runtime::loop_ready is called once, at the first iteration), but only until `done` holds,
// quit() was called or `timeout` has passed; `done` is checked after every iteration. Returns
// whether `done` held. May be called again to wait for the next condition. A condition that
// another thread changes should be followed by a post() there, so that the loop wakes to check
// it. Any other backend is a fatal stop.
[[nodiscard]] bool run_until(Backend& backend, const std::function<bool()>& done,
                             std::chrono::milliseconds timeout);

} // namespace platform::shell::gtk
