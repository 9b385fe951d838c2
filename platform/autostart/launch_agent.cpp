/*
 * Keeps a launch agent property list under the home's Library/LaunchAgents folder, and holds two
 * helpers the autostart entry shares: check_executable, run before any file is written, and
 * home_directory. LaunchAgent stores a name, an optional home, the executable and extra arguments,
 * and every path it uses comes from folder_of, so without a home each operation fails. enable
 * checks the executable, renders the text with plist_text, creates both folders and then replaces
 * the file; is_enabled only asks whether the file exists, and disable deletes it.
 */
#include "platform/autostart/autostart.h"
#include "platform/autostart/file_write.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::autostart {

namespace detail {

Result<void> check_executable(const std::string& executable) {
    // The login starts whatever this names: a relative path would depend on the starter's
    // working directory, a missing one would fail silently there.
    if (executable.empty() || executable.front() != '/')
        return fail(ErrorCode::InvalidInput,
                    "launch at login: the executable path is not absolute: " + executable);
    struct stat st {};
    // ::stat follows symbolic links, so a link whose target is gone counts as missing.
    if (::stat(executable.c_str(), &st) != 0)
        return fail(ErrorCode::NotFound,
                    "launch at login: the executable does not exist: " + executable);
    return {};
}

} // namespace detail

std::optional<std::string> home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system sets no bound; 16384 bytes is then the first size tried.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small: it doubles (16384, 32768, …) and stops growing once
    // it reaches 1 MiB. Any other failure, or a user with no entry, leaves found null.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

LaunchAgent::LaunchAgent(std::string app_name, std::optional<std::string> home,
                         std::string executable, std::vector<std::string> extra_arguments)
    : m_app_name(std::move(app_name)), m_home(std::move(home)), m_executable(std::move(executable)),
      m_extra_arguments(std::move(extra_arguments)) {}

namespace {

// For a home of /h the folder is /h/Library/LaunchAgents.
Result<std::filesystem::path> folder_of(const std::optional<std::string>& home) {
    if (!home)
        return fail(ErrorCode::NotFound, "launch at login: no home directory");
    return std::filesystem::path(*home) / "Library" / "LaunchAgents";
}

} // namespace

Result<std::string> LaunchAgent::file_path() const {
    return folder_of(m_home).map([&](const std::filesystem::path& folder) {
        return (folder / (m_app_name + ".plist")).string();
    });
}

// Enabled means only that the file exists; its content is not read.
Result<bool> LaunchAgent::is_enabled() const {
    return file_path().map([](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    });
}

Result<void> LaunchAgent::enable() const {
    if (auto r = detail::check_executable(m_executable); !r)
        return r;
    std::vector<std::string> arguments{m_executable};
    arguments.insert(arguments.end(), m_extra_arguments.begin(), m_extra_arguments.end());
    auto text = plist_text(m_app_name, arguments);
    if (!text)
        return fail(text.error().code, "launch at login: " + text.error().message);

    auto folder = folder_of(m_home);
    if (!folder)
        return tl::unexpected(folder.error());
    // Homes here have no Library folder the way every macOS home has, so make it too;
    // nothing above it is ours to create.
    for (const auto& level : {folder->parent_path(), *folder}) {
        // Mode 0777 is reduced by the umask, and a folder already there is accepted. The home
        // itself is never created, so a missing home fails here with Io.
        if (auto r = detail::make_folder(level.string(), 0777); !r)
            return r;
    }
    return detail::replace_file((*folder / (m_app_name + ".plist")).string(), *text);
}

Result<void> LaunchAgent::disable() const {
    auto path = file_path();
    if (!path)
        return tl::unexpected(path.error());
    return detail::remove_file(*path);
}

} // namespace platform::autostart
