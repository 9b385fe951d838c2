#include "platform/updater/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform::updater {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// Makes each missing folder of `path` with mode 0700, as the XDG base directory rules ask of
// the cache home; existing folders are left as they are.
Result<void> make_folders(const fs::path& path) {
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (part == "/" || part.empty())
            continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(ErrorCode::Io,
                        "cannot create " + prefix.string() + ": " + errno_text(errno));
    }
    return {};
}

} // namespace

Package::~Package() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Package::Package(Package&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

Package& Package::operator=(Package&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Result<Package> Package::create(const fs::path& folder) {
    fs::path where = folder;
    if (where.empty()) {
        const char* temp = std::getenv("TMPDIR");
        where = temp && *temp ? temp : "/tmp";
    } else if (auto made = make_folders(where); !made) {
        return fail(ErrorCode::Io, "cannot keep the downloaded package: " + made.error().message);
    }
    // Nameless from the start where the file system allows it; elsewhere named for a moment and
    // unlinked at once. Either way nothing outlives the descriptor.
    int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern = (where / ".velmora-package-XXXXXX").string();
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(pattern.c_str());
    }
    if (fd < 0)
        return fail(ErrorCode::Io, "cannot make a file for the downloaded package in " +
                                       where.string() + ": " + errno_text(errno));
    return Package(fd);
}

Result<Package> Package::open(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(ErrorCode::Io,
                    "cannot open the package " + path.string() + ": " + errno_text(errno));
    return Package(fd);
}

Result<void> Package::append(std::span<const std::uint8_t> bytes) {
    if (m_fd < 0)
        return fail(ErrorCode::Internal, "the package has no file");
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ErrorCode::Io, "cannot keep the downloaded package: " + errno_text(errno));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace platform::updater
