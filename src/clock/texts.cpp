/*
 * Picks the tray's text table from the environment. preferred_language finds the first usable
 * language name, and texts_for_language maps it to German or English. current_texts chains the two
 * on every call.
 */
#include "clock/texts.h"

#include <cstdlib>

namespace velmora::clock {

namespace {

// Unset and empty count alike, so LANG= behaves as if LANG were unset.
std::optional<std::string_view> nonempty_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string_view(value);
}

// The first non-empty entry of a colon-separated list; gettext skips empty entries too.
std::optional<std::string_view> first_entry(std::string_view list) {
    // For example, "::de:en" skips two empty entries and gives "de". ":" gives none, and the
    // caller falls back to LC_ALL, LC_MESSAGES and LANG.
    while (!list.empty()) {
        auto colon = list.find(':');
        auto entry = list.substr(0, colon);
        if (!entry.empty())
            return entry;
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

} // namespace

const Texts& texts_for_language(std::optional<std::string_view> first_preferred) {
    // Case matters: "DE-de" is not German.
    if (first_preferred && first_preferred->substr(0, 2) == "de")
        return TEXTS_DE;
    return TEXTS_EN;
}

std::optional<std::string> preferred_language() {
    if (auto list = nonempty_variable("LANGUAGE")) {
        if (auto entry = first_entry(*list))
            return std::string(*entry);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = nonempty_variable(name))
            return std::string(*value);
    }
    return std::nullopt;
}

const Texts& current_texts() {
    return texts_for_language(preferred_language());
}

} // namespace velmora::clock
