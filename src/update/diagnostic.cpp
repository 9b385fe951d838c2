#include "update/diagnostic.h"

#include <cstdio>
#include <string>

namespace velmora::update {

void report_failure(std::string_view text, std::string_view description) {
    std::string line(text);
    for (char c : description) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    line += '\n';
    // One write, so that the line is not interleaved with another thread's output.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace velmora::update
