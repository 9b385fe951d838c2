#include "platform/shell/gtk/download_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform::shell::gtk {

namespace {

std::string safe_file_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    if (suggested.empty() || suggested == "." || suggested == "..")
        return "download";
    return std::string(suggested);
}

std::string join(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::string without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

std::string errno_text(int error) {
    return std::strerror(error);
}

// Makes `path` and the folders on its way that are missing, with `mode`. An existing path is
// left as it is; whether it is a folder is checked by the caller.
Result<void> make_folders(const std::string& path, mode_t mode) {
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), mode) != 0 &&
            errno != EEXIST)
            return fail(ErrorCode::Io, "cannot create " + prefix + ": " + errno_text(errno));
        if (end == std::string::npos)
            return {};
    }
}

} // namespace

std::string propose_download_path(const std::string& directory, std::string_view suggested_name,
                                  const std::function<bool(const std::string& path)>& exists) {
    const std::string name = safe_file_name(suggested_name);
    std::string path = join(directory, name);
    if (!exists(path))
        return path;

    const auto dot = name.find('.');
    const std::string stem = name.substr(0, dot);
    const std::string rest = dot == std::string::npos ? std::string() : name.substr(dot);
    for (unsigned long number = 1;; ++number) {
        path = join(directory, stem + " (" + std::to_string(number) + ")" + rest);
        if (!exists(path))
            return path;
    }
}

Result<std::string> downloads_folder(const char* configured, std::string_view home) {
    const std::string home_path = without_trailing_slashes(home);
    std::string folder;
    if (configured && configured[0] == '/' && without_trailing_slashes(configured) != home_path) {
        folder = without_trailing_slashes(configured);
        if (Result<void> made = make_folders(folder, 0755); !made)
            return tl::unexpected(made.error());
    } else {
        if (home_path.empty() || home_path.front() != '/')
            return fail(ErrorCode::NotFound, "there is no home folder to keep downloads in");
        folder = join(home_path, "Downloads");
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(ErrorCode::Io, "cannot create " + folder + ": " + errno_text(errno));
    }
    // Followed on purpose: a user may keep the folder elsewhere behind a link.
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return fail(ErrorCode::Io, "cannot read " + folder + ": " + errno_text(errno));
    if (!S_ISDIR(status.st_mode))
        return fail(ErrorCode::Io, folder + " is not a folder");
    return folder;
}

} // namespace platform::shell::gtk
