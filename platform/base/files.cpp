/*
 * Closes owned descriptors, creates a path's folders prefix by prefix, and lists a folder through
 * a duplicate of its descriptor.
 */
#include "platform/base/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::files {

void UniqueFd::reset() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<void> make_folders(const std::string& path, mode_t mode) {
    // Each slash after the first character ends a prefix: for "/a/b", mkdir runs on "/a", then on
    // "/a/b" once find returns npos.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        // Prefixes ending in a slash, which come from doubled slashes, are skipped, and EEXIST
        // counts as done.
        if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), mode) != 0 &&
            errno != EEXIST)
            return fail(ErrorCode::Io, "cannot create " + prefix + ": " + std::strerror(errno));
        if (end == std::string::npos)
            return {};
    }
}

std::optional<std::vector<std::string>> entry_names(int folder) {
    // fdopendir owns what it is given, so the later closedir closes only this duplicate.
    const int listed = ::dup(folder);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!listing) {
        const int error = errno;
        if (listed >= 0)
            ::close(listed);
        errno = error;
        return std::nullopt;
    }
    // The copy shares the descriptor's position: a listing made before left it at the end.
    ::rewinddir(listing);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

} // namespace platform::files
