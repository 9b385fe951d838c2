#pragma once

// Replacing and removing the launch-at-login files so that a reader (a session at login, the
// next is_enabled) sees the old file or the new one, never a part of either. Internal to
// platform/autostart; safe from any thread. Their errors say "launch at login: " first, as every
// error of the feature does.

#include "platform/base/result.h"

#include <string>
#include <string_view>

namespace platform::autostart::detail {

// Writes `text` to a new file beside `path`, flushes it to the disk and renames it over
// `path`. On failure the temporary file is gone and `path` is as it was.
[[nodiscard]] Result<void> replace_file(const std::string& path, std::string_view text);

// Creates `folder` with `mode` (less the umask) unless it is there; its parent must exist.
[[nodiscard]] Result<void> make_folder(const std::string& folder, unsigned mode);

// Fails unless `executable` is an absolute path to something that exists.
[[nodiscard]] Result<void> check_executable(const std::string& executable);

// Deletes `path`; a missing file (or folder above it) is no error.
[[nodiscard]] Result<void> remove_file(const std::string& path);

} // namespace platform::autostart::detail
