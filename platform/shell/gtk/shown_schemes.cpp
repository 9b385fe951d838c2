#include "platform/shell/gtk/shown_schemes.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace platform::shell::gtk {

namespace {

constexpr std::array<const char*, 5> shown_schemes = {"http", "https", "about", "data", "blob"};

} // namespace

bool is_shown_in_frame(const char* url) noexcept {
    // GLib reads the scheme as RFC 3986 (section 3.1) defines it, and none for text without one.
    g_autofree char* scheme = url ? g_uri_parse_scheme(url) : nullptr;
    return scheme &&
           std::any_of(shown_schemes.begin(), shown_schemes.end(),
                       [&](const char* shown) { return g_ascii_strcasecmp(scheme, shown) == 0; });
}

} // namespace platform::shell::gtk
