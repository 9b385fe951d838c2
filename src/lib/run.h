#pragma once

// Start-up: registrations in their fixed order, the application context built on a thread of
// its own, the application built and the event loop entered.

#include "config/app_context.h"
#include "platform/shell/shell.h"
#include "update/watch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// Never returns; the process ends from inside the event loop.
[[noreturn]] void run();

using ContextBuilder = std::function<platform::Result<config::AppContext>(
    std::unique_ptr<platform::shell::EmbeddedAssets>)>;

// run() with the context built by `build_context` (tests pass a failing one).
[[noreturn]] void run_with(ContextBuilder build_context);

// Makes the nine registrations, in order, on a new builder. Nothing runs yet. Tests give the
// single-instance service a socket of their own and the update watcher a download of their own.
platform::shell::Builder make_builder(std::optional<std::string> single_instance_socket = {},
                                      update::WatchOptions updates = {});

// Builds the application context on a thread with an 8 MiB stack and waits for it. A thread
// that cannot be created is a fatal stop.
[[nodiscard]] platform::Result<config::AppContext>
build_context_on_thread(ContextBuilder build_context);

} // namespace velmora
