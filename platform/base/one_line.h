#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Text from outside (an address, a file name, a server's message) made fit for one line of a
// message: its first `most` bytes at most, cut at a character boundary, with control characters
// shown as "?"; and how many bytes were left out.
struct CutText {
    std::string text;
    std::size_t left_out = 0;
};

CutText cut_for_line(std::string_view text, std::size_t most);

} // namespace platform
