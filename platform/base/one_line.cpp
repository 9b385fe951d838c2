/*
 * Cuts outside text to at most `most` bytes on a character boundary, masking control bytes.
 */
#include "platform/base/one_line.h"

namespace platform {

CutText cut_for_line(std::string_view text, std::size_t most) {
    CutText cut;
    std::size_t end = text.size();
    if (end > most) {
        end = most;
        // Backs off continuation bytes: in "hé" (68 C3 A9) with most 2, end drops to 1.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    cut.text.reserve(end);
    for (char c : text.substr(0, end)) {
        const auto byte = static_cast<unsigned char>(c);
        cut.text.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
    }
    cut.left_out = text.size() - end;
    return cut;
}

} // namespace platform
