#pragma once

// Decoding of UTF-8 text for the writers of the launch-at-login files, which must refuse what
// their formats cannot hold rather than write a file that reads back differently. Internal to
// platform/autostart.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::autostart::detail {

// The first code point that `allowed` refuses, or invalid UTF-8 (overlong forms, surrogates,
// code points past U+10FFFF, cut-short sequences): what it is and at which byte offset, for
// an error message ("the control character U+0001 at byte 5"). nullopt when all is well.
template <class Allowed>
std::optional<std::string> find_unrepresentable(std::string_view text, Allowed allowed) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            minimum = 0x10000;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((byte(i + k) & 0xC0u) != 0x80u)
                valid = false;
            else
                code = (code << 6) | (byte(i + k) & 0x3Fu);
        }
        if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (!valid)
            return "invalid UTF-8 at byte " + std::to_string(i);
        if (auto what = allowed(code))
            return *what + " at byte " + std::to_string(i);
        i += length;
    }
    return std::nullopt;
}

// "U+0001": how an error message names a code point.
inline std::string code_point_name(std::uint32_t code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (int shift = code > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
        hex += digits[(code >> shift) & 0xFu];
    return "U+" + hex;
}

} // namespace platform::autostart::detail
