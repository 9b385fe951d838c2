#pragma once

// How deeply a JSON text nests, told without parsing it. Code that copies, prints or walks a
// parsed value recurses once per level, so a text from outside is measured first and refused
// when it nests deeper than its reader needs. Brackets inside strings do not count; the text
// need not be valid JSON (the parser judges that afterwards). Safe on any thread.

#include <cstddef>
#include <string_view>

namespace platform {

[[nodiscard]] inline bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace platform
