#pragma once

// Small pieces of file handling that several layers share. Safe on any thread.

#include "platform/base/result.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::files {

// An open file descriptor, closed with its owner. Move-only; -1 holds none.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }

  private:
    void reset();
    int m_fd = -1;
};

// Makes `path` and each missing folder on the way to it with `mode` (before the umask), as
// `mkdir -p` does. Folders that exist are left as they are, and whether `path` itself is a folder
// is for the caller to check. Fails with "cannot create <folder>: <reason>".
[[nodiscard]] Result<void> make_folders(const std::string& path, mode_t mode);

// The names in the folder open at `folder`, "." and ".." left out; nothing (errno telling why)
// when it cannot be read. The descriptor stays open and its own.
[[nodiscard]] std::optional<std::vector<std::string>> entry_names(int folder);

} // namespace platform::files
