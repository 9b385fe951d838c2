#pragma once

// What the file manager's answer to ShowItems means for the folder fallback. The fallback (the
// file's folder in the default handler for folders) is for a request that no file manager took:
// once one has it, it shows the file, however late, and opening the folder as well would show
// the file twice. Plain functions; any thread.

#include <glib.h>

#include <chrono>

namespace platform::opener {

// How long a reveal waits for the file manager's answer before it lets the call go. Long enough
// for a file manager that is started for the call; the call is never retried or followed by the
// fallback when it runs out, it only stops being kept.
constexpr std::chrono::milliseconds show_items_timeout{std::chrono::seconds(25)};

enum class ShowItemsOutcome {
    // Answered, or delivered and not answered in time: the file manager has the request.
    Taken,
    // Nobody took it: no owner of the name, no service to start, a refusal of the call.
    NotTaken,
    // Given up on our side (the program is ending): nothing more to do.
    Cancelled,
};

// The outcome of a call that ended with `error` (none: answered).
ShowItemsOutcome show_items_outcome(const GError* error);

} // namespace platform::opener
