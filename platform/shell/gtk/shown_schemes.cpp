#include "platform/shell/gtk/shown_schemes.h"

#include <array>
#include <cstddef>

namespace platform::shell::gtk {

namespace {

constexpr std::array<std::string_view, 5> shown_schemes = {"http", "https", "about", "data",
                                                           "blob"};

constexpr bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (to_lower(text[i]) != lower[i])
            return false;
    }
    return true;
}

} // namespace

bool is_shown_in_frame(std::string_view url) noexcept {
    // A scheme is a letter, then letters, digits, "+", "-" or ".", up to the first ":"
    // (RFC 3986, section 3.1). The shown ones are all letters, so the first character that is
    // not a letter ends the comparison.
    std::size_t end = 0;
    while (end < url.size() && is_ascii_letter(url[end]))
        ++end;
    if (end == 0 || end == url.size() || url[end] != ':')
        return false;
    const std::string_view scheme = url.substr(0, end);
    for (std::string_view shown : shown_schemes) {
        if (equals_ignoring_case(scheme, shown))
            return true;
    }
    return false;
}

} // namespace platform::shell::gtk
