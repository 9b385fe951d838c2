/*
 * Starting the service picks the socket path (the one given, or locate_socket's choice from the
 * application's identifier), encodes this process's working directory and arguments, and passes
 * them to hand_over_or_listen. A handover ends the process through m_end_process. Listening keeps
 * the Listener, so stop() and the destructor can end it. Standalone only logs the reason to
 * stderr. Each later start's message reaches m_callback on the listener thread, through a weak
 * reference to the runtime, and is ignored once the runtime is gone or no callback was given.
 */
#include "platform/single_instance/single_instance.h"

#include "platform/base/process.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::single_instance {

SingleInstance::SingleInstance(Callback callback, std::optional<std::string> path,
                               EndProcess end_process)
    : m_callback(std::move(callback)), m_path(std::move(path)),
      m_end_process(std::move(end_process)) {
    // An empty EndProcess selects the default.
    if (!m_end_process) {
        m_end_process = [] {
            // std::_Exit neither flushes stdio buffers nor runs static destructors, so buffered
            // output is written here first.
            std::fflush(nullptr);
            std::_Exit(0);
        };
    }
}

SingleInstance::~SingleInstance() {
    stop();
}

Result<void> SingleInstance::start(shell::App& app) {
    std::string path;
    if (m_path) {
        path = *m_path;
    } else {
        auto location = locate_socket(app.context().config.identity.identifier);
        if (!location.passed_over.empty())
            std::fprintf(stderr, "single-instance: not using $XDG_RUNTIME_DIR: %s\n",
                         location.passed_over.c_str());
        path = std::move(location.path);
    }
    std::string message = encode_message(process::current_directory(), process::arguments());

    // The listener keeps only a weak reference: holding the runtime from its own service
    // would keep both alive for ever.
    std::weak_ptr<shell::Runtime> runtime = app.runtime();
    auto on_message = [runtime, callback = m_callback](Message message) {
        auto alive = runtime.lock();
        if (!alive || !callback)
            return;
        // The App handle holds the locked runtime, which keeps it alive for the whole callback.
        shell::App handle(std::move(alive));
        callback(handle, std::move(message.args), std::move(message.cwd));
    };

    auto claim = hand_over_or_listen(path, message, std::move(on_message));
    m_outcome = claim.outcome;
    switch (claim.outcome) {
    case Outcome::HandedOver:
        // If a supplied EndProcess returns, start() still reports success with outcome HandedOver.
        m_end_process();
        break;
    case Outcome::Listening:
        m_listener = std::move(claim.listener);
        break;
    case Outcome::Standalone:
        std::fprintf(stderr, "single-instance: running on its own, not listening: %s\n",
                     claim.reason.c_str());
        break;
    }
    return {};
}

void SingleInstance::stop() {
    // m_listener is set only after a Listening start, so this does nothing in the other two
    // outcomes.
    if (m_listener)
        m_listener->stop();
}

} // namespace platform::single_instance
