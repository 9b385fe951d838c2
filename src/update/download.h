#pragma once

// One update attempt: ask the endpoint for a newer release and, if there is one, download and
// verify its package. Blocking (network): called on the update watcher's thread only.

#include "platform/shell/shell.h"
#include "update/pending_update.h"

#include <optional>

namespace velmora::update {

// An error, nothing (no newer release), or the verified release with its package.
using Outcome = platform::Result<std::optional<Downloaded>>;

// Obtains a fresh update client from the application's settings every call; keeps nothing.
[[nodiscard]] Outcome download(const platform::shell::App& app);

} // namespace velmora::update
