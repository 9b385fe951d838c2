#pragma once

// Runs the body of a GLib, GTK or WebKit callback. No exception may unwind through the C frames
// that called it: it is logged as a warning in the including library's log domain, `where`
// naming the callback, and `fallback` is answered instead. Header-only, for code that uses GLib.

#include <glib.h>

#include <exception>

namespace platform {

template <class R, class F> R guard_or(const char* where, R fallback, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        g_warning("%s: %s", where, error.what());
    } catch (...) {
        g_warning("%s: unknown exception", where);
    }
    return fallback;
}

template <class F> void guard(const char* where, F&& body) noexcept {
    guard_or(where, 0, [&] {
        body();
        return 0;
    });
}

} // namespace platform
