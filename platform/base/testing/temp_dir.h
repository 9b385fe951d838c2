#pragma once

// A private folder for one test, removed with everything in it when the object goes. For tests
// only: it throws instead of returning errors.
//
// The folder always sits directly under /tmp, whatever TMPDIR says: tests bind Unix sockets in
// it, and a socket path must fit in sun_path (108 bytes).

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// Not `platform::testing`: inside namespace platform that name would hide GoogleTest's
// `::testing` from every unqualified `testing::Test`.
namespace platform::test_support {

class TempDir {
  public:
    // Creates /tmp/<prefix>-XXXXXX, mode 0700.
    explicit TempDir(std::string_view prefix) {
        std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern + ": " + std::strerror(errno));
        m_path = pattern;
    }
    // Best effort: a test that failed halfway must not also fail here.
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

} // namespace platform::test_support
