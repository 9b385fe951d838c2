#pragma once

// The launch-at-login service: a per-user launch agent, a property-list file in
// ~/Library/LaunchAgents that starts the executable at login with extra arguments. Launch at
// login is on exactly while that file exists; nothing else records it.
//
// No Linux session reads that file, so on Linux the service also keeps an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop) in step with it: written on enable, removed on
// disable. Both files are replaced atomically, and a failure with either leaves the two
// agreeing.
//
// Threads: the free functions are safe from any thread (config_home and home_directory read
// the environment). LaunchAgent and XdgAutostartEntry are immutable and their operations may
// run on any thread (they only touch the file system). The service is started and called on
// the main thread.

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
// AssociatedBundleIdentifiers, the program arguments and RunAtLoad true, values XML-escaped
// (CR as a character reference, so that it reads back as CR), no line break after the closing
// plist tag. Fails (InvalidInput) for a value that XML cannot carry at all: invalid UTF-8, a
// control character other than TAB, LF and CR, U+FFFE or U+FFFF.
[[nodiscard]] Result<std::string> plist_text(std::string_view label,
                                             const std::vector<std::string>& program_arguments);

// The XDG autostart entry: the group [Desktop Entry] with Type=Application, Name, Exec (the
// program arguments, quoted and escaped by the Desktop Entry rules) and Terminal=false. Fails
// (InvalidInput) for invalid UTF-8, an ASCII control character other than TAB, LF and CR, or
// an '=' in the executable's path, which the format does not allow.
[[nodiscard]] Result<std::string>
desktop_entry_text(std::string_view name, const std::vector<std::string>& program_arguments);

// The most an autostart entry is read of; a larger file is taken for no entry of ours.
inline constexpr std::size_t max_desktop_entry_size = 64 * 1024;

// What a session starts from an autostart entry: the program and its arguments from Exec,
// with its quoting and escapes undone. nullopt when the entry starts nothing for certain: it
// is no application, has no Exec, is hidden or switched off, is limited to some desktops or
// to a TryExec, is started over D-Bus, repeats a key or its group, or uses what the Exec rules
// leave undefined or a field code other than "%%". Reads at most max_desktop_entry_size.
[[nodiscard]] std::optional<std::vector<std::string>> desktop_entry_program(std::string_view text);

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// <home>/.config; nullopt without a home directory.
std::optional<std::string> config_home();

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

// The XDG autostart entry of one application for one user, from explicit values.
class XdgAutostartEntry {
  public:
    // `config_home`: nullopt when the user has none. `executable`: the path the entry starts.
    XdgAutostartEntry(std::string app_name, std::optional<std::string> config_home,
                      std::string executable, std::vector<std::string> extra_arguments);

    // <config home>/autostart/<app name>.desktop; an error without a configuration folder.
    [[nodiscard]] Result<std::string> file_path() const;
    // The entry's text; fails for an executable path the format cannot carry.
    [[nodiscard]] Result<std::string> text() const;
    // Whether the file exists; an error only without a configuration folder.
    [[nodiscard]] Result<bool> exists() const;
    // Writes the entry (creating the configuration folder and its autostart folder, mode
    // 0700, when missing; nothing above them), replacing an existing one in one step. Fails
    // like LaunchAgent::enable; then the file is as it was.
    [[nodiscard]] Result<void> write() const;
    // Deletes the entry; a missing file is no error.
    [[nodiscard]] Result<void> remove() const;
    // Whether the entry there starts the executable (by its path or a link to it) with every
    // extra argument among its arguments, as desktop_entry_program reads it.
    [[nodiscard]] bool starts_executable() const;
    // Writes the entry unless starts_executable(): an entry the user edited in ways that still
    // start us is kept as it is. Fails like write().
    [[nodiscard]] Result<void> ensure() const;

  private:
    std::string m_app_name;
    std::optional<std::string> m_config_home;
    std::string m_executable;
    std::vector<std::string> m_extra_arguments;
};

// The service. Finds its values at start: the application's name from the context's package
// information, the home directory, and this process's canonical executable path. Pages call
// its commands "enable", "disable" and "is_enabled" (when the permission table lets them).
class Autostart : public shell::Service {
  public:
    Autostart(LauncherKind kind, std::vector<std::string> extra_arguments);
    // A service bound to a given launch agent, and the autostart entry kept in step with it
    // if one is given; start() then looks nothing up.
    explicit Autostart(LaunchAgent agent, std::optional<XdgAutostartEntry> entry = std::nullopt);

    std::string_view name() const override { return "autostart"; }
    Result<void> start(shell::App& app) override;
    bool handle_command(shell::CommandCall& call) override;

    // Fail before start() when no launch agent was given. is_enabled reads the launch agent
    // alone (but see repair). enable writes the launch agent, then the autostart entry; if the
    // entry cannot be written and none is left from before, the launch agent is removed
    // again. disable removes the entry, then the launch agent; if the launch agent cannot be
    // removed, the entry is written again.
    [[nodiscard]] Result<bool> is_enabled() const;
    [[nodiscard]] Result<void> enable();
    [[nodiscard]] Result<void> disable();

    // Once at start-up: while the launch agent exists, makes sure the autostart entry starts
    // this executable with the extra arguments (XdgAutostartEntry::ensure), since an older
    // version or the user may have left none, or one for another path. When that fails, the
    // session will not start us, so launch at login is switched off: the launch agent is
    // removed as enable() does, and if even that fails, is_enabled answers false until
    // enable() or disable() succeeds. Returns the entry's error then. Nothing to do (success)
    // without an autostart entry to keep, without a home, or while the launch agent is absent.
    [[nodiscard]] Result<void> repair();

  private:
    [[nodiscard]] Result<const LaunchAgent*> agent() const;

    LauncherKind m_kind = LauncherKind::LaunchAgent;
    std::vector<std::string> m_extra_arguments;
    std::optional<LaunchAgent> m_agent;
    std::optional<XdgAutostartEntry> m_entry;
    // Set by a repair that could neither write the entry nor remove the launch agent.
    bool m_off_despite_launch_agent = false;
};

} // namespace platform::autostart
