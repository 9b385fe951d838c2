#include "platform/shell/gtk/data_folder.h"

#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::shell::gtk {

namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

} // namespace

Result<WebDataFolders> web_data_folders(std::string_view identifier, std::string_view data_home,
                                        std::string_view cache_home) {
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string_view::npos ||
        identifier.find('\0') != std::string_view::npos)
        return fail(ErrorCode::InvalidInput, "the bundle identifier \"" + std::string(identifier) +
                                                 "\" cannot name a folder");
    if (!is_absolute(data_home) || !is_absolute(cache_home))
        return fail(ErrorCode::InvalidInput, "the data and cache homes must be absolute paths");
    return WebDataFolders{join(data_home, identifier), join(cache_home, identifier)};
}

Result<void> make_private_folder(const std::string& path) {
    if (!is_absolute(path))
        return fail(ErrorCode::InvalidInput, "\"" + path + "\" is not an absolute path");
    // Each missing folder on the way is created 0700, as the XDG base directory rules ask; an
    // existing one is left as it is.
    if (auto made = files::make_folders(path, 0700); !made)
        return made;
    // Followed on purpose: a user may keep the folder elsewhere behind a link.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return fail(ErrorCode::Io, "cannot read " + path + ": " + errno_text(errno));
    if (!S_ISDIR(status.st_mode))
        return fail(ErrorCode::Io, path + " is not a folder");
    if (status.st_uid != ::geteuid())
        return fail(ErrorCode::Refused, path + " belongs to another user");
    if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return fail(ErrorCode::Io, "cannot make " + path + " private: " + errno_text(errno));
    return {};
}

Result<std::string> prepare_cookie_store(const std::string& data_folder) {
    std::string path = join(data_folder, cookie_store_name);
    // A write probe rather than access(2): it also holds for root and for read-only mounts.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return fail(ErrorCode::Io, "cannot open " + path + " for writing: " + errno_text(errno));
    struct stat status {};
    Result<std::string> result = path;
    if (::fstat(fd, &status) != 0)
        result = fail(ErrorCode::Io, "cannot read " + path + ": " + errno_text(errno));
    else if (!S_ISREG(status.st_mode))
        result = fail(ErrorCode::Io, path + " is not a file");
    else if ((status.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        result = fail(ErrorCode::Io, "cannot make " + path + " private: " + errno_text(errno));
    else {
        // A full file system lets the file open but no cookie be written.
        struct statvfs space {};
        if (::fstatvfs(fd, &space) == 0 && space.f_bavail == 0)
            result = fail(ErrorCode::Io, "no space left for " + path);
    }
    ::close(fd);
    return result;
}

} // namespace platform::shell::gtk
