/*
 * Reports the message on standard error, then aborts.
 */
#include "platform/base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void fatal_stop(std::string_view message) {
    // Precision bounds the print, since a string_view need not be null-terminated.
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
