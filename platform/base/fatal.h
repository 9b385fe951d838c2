#pragma once

// A broken invariant (a missing shared state, a second registration of one type, a thread
// that cannot start, an unparsable built-in value) is a programmer's mistake: report it on
// standard error and end the process at once, without unwinding.

#include <string_view>

namespace platform {

[[noreturn]] void fatal_stop(std::string_view message);

} // namespace platform
