#include "platform/autostart/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::autostart {

namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// Creates or truncates the file and writes the whole text. The folder is the user's own, so
// a plain open is right; a write cut short must not pass for success.
Result<void> write_file(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(ErrorCode::Io, "cannot write " + path + ": " + errno_text(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return fail(ErrorCode::Io, "cannot write " + path + ": " + errno_text(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return fail(ErrorCode::Io, "cannot write " + path + ": " + errno_text(errno));
    return {};
}

} // namespace

std::optional<std::string> home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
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

Result<bool> LaunchAgent::is_enabled() const {
    return file_path().map([](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    });
}

Result<void> LaunchAgent::enable() const {
    // The agent starts whatever this names at every login: a relative path would depend on
    // launchd's working directory, a missing one would fail silently there.
    if (m_executable.empty() || m_executable.front() != '/')
        return fail(ErrorCode::InvalidInput,
                    "launch at login: the executable path is not absolute: " + m_executable);
    struct stat st {};
    if (::stat(m_executable.c_str(), &st) != 0)
        return fail(ErrorCode::NotFound,
                    "launch at login: the executable does not exist: " + m_executable);

    auto folder = folder_of(m_home);
    if (!folder)
        return tl::unexpected(folder.error());
    // Homes here have no Library folder the way every macOS home has, so make it too;
    // nothing above it is ours to create.
    for (const auto& level : {folder->parent_path(), *folder}) {
        if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(ErrorCode::Io, "launch at login: cannot create the folder " +
                                           level.string() + ": " + errno_text(errno));
    }

    std::vector<std::string> arguments{m_executable};
    arguments.insert(arguments.end(), m_extra_arguments.begin(), m_extra_arguments.end());
    auto written =
        write_file((*folder / (m_app_name + ".plist")).string(), plist_text(m_app_name, arguments));
    if (!written)
        return fail(written.error().code, "launch at login: " + written.error().message);
    return {};
}

Result<void> LaunchAgent::disable() const {
    auto path = file_path();
    if (!path)
        return tl::unexpected(path.error());
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return fail(ErrorCode::Io,
                    "launch at login: cannot delete " + *path + ": " + errno_text(errno));
    return {};
}

} // namespace platform::autostart
