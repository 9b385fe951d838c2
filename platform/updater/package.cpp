/*
 * Wraps update packages in file descriptors. create makes an owner-only file with no name, in a
 * given folder or in the temporary folder. open opens an existing package read-only, and append
 * writes downloaded bytes after what the file already holds. Each failure comes back as an Io
 * error that carries the system's message.
 */
#include "platform/updater/client.h"

#include "platform/base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::updater {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

} // namespace

Result<Package> Package::create(const fs::path& folder) {
    fs::path where = folder;
    // An empty folder means TMPDIR when it is set and non-empty, else /tmp. Only a folder the
    // caller gives is created, with owner-only access.
    if (where.empty()) {
        const char* temp = std::getenv("TMPDIR");
        where = temp && *temp ? temp : "/tmp";
    } else if (auto made = files::make_folders(where.string(), 0700); !made) {
        return fail(ErrorCode::Io, "cannot keep the downloaded package: " + made.error().message);
    }
    // Nameless from the start where the file system allows it; elsewhere named for a moment and
    // unlinked at once. Either way nothing outlives the descriptor.
    int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors mean the file system or kernel cannot make an unnamed file, so the code
    // falls back to a unique name. Any other error is reported as it stands.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern = (where / ".velmora-package-XXXXXX").string();
        // mkostemp replaces the six X's in place with a unique suffix and creates the file
        // readable only by its owner.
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
    if (fd() < 0)
        return fail(ErrorCode::Internal, "the package has no file");
    // write may take fewer bytes than asked or be interrupted by a signal. The loop retries on
    // EINTR and moves past what was written until nothing is left.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ErrorCode::Io, "cannot keep the downloaded package: " + errno_text(errno));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace platform::updater
