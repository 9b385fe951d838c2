#pragma once

// The single-instance service: at most one running instance per user and application. While
// the application is built, a new process hands its arguments and working directory to the
// running instance and ends with status 0; otherwise it becomes the running instance and
// listens for later starts until the orderly exit.
//
// Owned by the builder (and the state registry) like every service; lives on the main thread
// except for the callback, which runs on the listener's own thread.

#include "platform/shell/shell.h"
#include "platform/single_instance/channel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::single_instance {

class SingleInstance : public shell::Service {
  public:
    // Called once per later start, on the listener thread, never on the main thread.
    using Callback =
        std::function<void(shell::App&, std::vector<std::string> args, std::string cwd)>;
    // Ends this process after a handover. The default flushes standard streams and ends at
    // once: nothing of this process was set up, and destructors of statics must not race
    // with threads the toolkit may have started.
    using EndProcess = std::function<void()>;

    // `path`: where the socket lives; by default made from the context's identifier in the
    // folder locate_socket() picks.
    explicit SingleInstance(Callback callback, std::optional<std::string> path = std::nullopt,
                            EndProcess end_process = {});
    ~SingleInstance() override;

    std::string_view name() const override { return "single-instance"; }
    // Never fails: a process that can neither hand over nor listen runs on its own.
    Result<void> start(shell::App& app) override;
    // Stops listening and removes the socket file, if it is still ours.
    void stop() override;

    // What start() found; Standalone before start().
    Outcome outcome() const { return m_outcome; }

  private:
    Callback m_callback;
    std::optional<std::string> m_path;
    EndProcess m_end_process;
    Outcome m_outcome = Outcome::Standalone;
    std::unique_ptr<Listener> m_listener;
};

} // namespace platform::single_instance
