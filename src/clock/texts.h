#pragma once

// The tray's fixed text tables, one per language, and the choice between them.
//
// The language is taken from the environment the desktop session hands to the process, read in
// the order GNU gettext uses for messages:
//   1. LANGUAGE, a colon-separated list of preferred languages: its first non-empty entry, if
//      the variable is set and not empty;
//   2. otherwise the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
// German is chosen exactly when that entry begins with the two bytes "de" (lower case), so
// "de", "de-AT" and "de_DE.UTF-8" give German; anything else, no entry at all, "C" and "POSIX"
// included, gives English.
//
// Thread: current_texts() and preferred_language() read the environment, which setenv() on
// another thread would race with; call them on the main thread. texts_for_language() is pure.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::clock {

// Every visible text of the tray. "{time}", "{duration}" and "{version}" are placeholders that
// are replaced by plain text search, not format directives.
struct Texts {
    std::string_view not_signed_in;
    std::string_view clock_in;
    std::string_view clock_out;
    std::string_view in_since;
    std::string_view today;
    std::string_view open_app;
    std::string_view start_at_login;
    std::string_view quit_app;
    std::string_view restart_to_update;
};

// Only these two tables exist; callers compare and keep references to them, never copies.
inline constexpr Texts TEXTS_DE{
    "Nicht angemeldet",
    "Kommen",
    "Gehen",
    "Da seit {time} · heute {duration} h",
    "Heute {duration} h",
    "Velmora öffnen",
    "Beim Anmelden starten",
    "Velmora beenden",
    "Neu starten für Version {version}",
};

inline constexpr Texts TEXTS_EN{
    "Not signed in",
    "Clock in",
    "Clock out",
    "In since {time} · {duration} h today",
    "{duration} h today",
    "Open Velmora",
    "Start at login",
    "Quit Velmora",
    "Restart to update to {version}",
};

// The table for a first preferred language; none or an empty text gives English.
[[nodiscard]] const Texts& texts_for_language(std::optional<std::string_view> first_preferred);

// The user's first preferred language as the environment names it (see above), or none.
[[nodiscard]] std::optional<std::string> preferred_language();

// The table for the user's language at this moment. Not cached: a change of the environment
// shows at the next call.
[[nodiscard]] const Texts& current_texts();

} // namespace velmora::clock
