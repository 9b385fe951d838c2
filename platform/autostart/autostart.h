#pragma once

// The launch-at-login service: a per-user launch agent, a property-list file in
// ~/Library/LaunchAgents that starts the executable at login with extra arguments. Launch at
// login is on exactly while that file exists; nothing else records it.
//
// Threads: plist_text and home_directory are safe from any thread. LaunchAgent is immutable
// and its operations may run on any thread (they only touch the file system). The service
// is started and called on the main thread.

#include "platform/base/result.h"
#include "platform/shell/shell.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::autostart {

enum class LauncherKind {
    LaunchAgent, // a property list in the user's LaunchAgents folder
};

// The launch agent's file, in its fixed layout: the label, an empty
// AssociatedBundleIdentifiers, the program arguments and RunAtLoad true, values XML-escaped,
// no line break after the closing plist tag.
std::string plist_text(std::string_view label, const std::vector<std::string>& program_arguments);

// The user's home directory: $HOME when set and not empty, else the password database's
// entry for the real user; nullopt when neither gives one.
std::optional<std::string> home_directory();

// The launch agent of one application for one user, from explicit values.
class LaunchAgent {
  public:
    // `home`: nullopt when the user has none. `executable`: the path the agent starts.
    LaunchAgent(std::string app_name, std::optional<std::string> home, std::string executable,
                std::vector<std::string> extra_arguments);

    // <home>/Library/LaunchAgents/<app name>.plist; an error without a home directory.
    [[nodiscard]] Result<std::string> file_path() const;
    // Whether the file exists; an error only without a home directory.
    [[nodiscard]] Result<bool> is_enabled() const;
    // Writes the file (creating Library and LaunchAgents below the home when missing, or
    // truncating an existing file). Fails when the executable's path is not absolute or does
    // not exist, without a home directory, or when the folder or file cannot be written.
    [[nodiscard]] Result<void> enable() const;
    // Deletes the file; a missing file is no error.
    [[nodiscard]] Result<void> disable() const;

  private:
    std::string m_app_name;
    std::optional<std::string> m_home;
    std::string m_executable;
    std::vector<std::string> m_extra_arguments;
};

// The service. Finds its values at start: the application's name from the context's package
// information, the home directory, and this process's canonical executable path. Pages call
// its commands "enable", "disable" and "is_enabled" (when the permission table lets them).
class Autostart : public shell::Service {
  public:
    Autostart(LauncherKind kind, std::vector<std::string> extra_arguments);
    // A service bound to a given launch agent; start() then looks nothing up.
    explicit Autostart(LaunchAgent agent);

    std::string_view name() const override { return "autostart"; }
    Result<void> start(shell::App& app) override;
    bool handle_command(shell::CommandCall& call) override;

    // Fail before start() when no launch agent was given.
    [[nodiscard]] Result<bool> is_enabled() const;
    [[nodiscard]] Result<void> enable() const;
    [[nodiscard]] Result<void> disable() const;

  private:
    [[nodiscard]] Result<const LaunchAgent*> agent() const;

    LauncherKind m_kind = LauncherKind::LaunchAgent;
    std::vector<std::string> m_extra_arguments;
    std::optional<LaunchAgent> m_agent;
};

} // namespace platform::autostart
