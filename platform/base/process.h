#pragma once

// Facts about the running process. All functions are safe to call from any thread.

#include "platform/base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::process {

// The process arguments, the program path first, exactly as the kernel holds them
// (not necessarily valid UTF-8).
std::vector<std::string> arguments();

// The canonical absolute path of the running executable, links resolved; empty when it
// cannot be determined.
std::string executable_path();

// The current working directory; empty when it cannot be determined.
std::string current_directory();

// Starts `executable` as a new process with `arguments` after the program name, this process's
// environment and working directory, default signal handling and no descriptors beyond the
// standard three. Does not wait for it: the result is its process id. Fails when the program
// cannot be executed.
[[nodiscard]] Result<int> spawn(const std::string& executable,
                                const std::vector<std::string>& arguments);

// The whole number the environment variable `name` holds; nothing when it is unset, empty,
// negative, out of range or anything but decimal digits.
std::optional<std::uint64_t> environment_number(const char* name);

// Text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string to_utf8_lossy(const std::string& bytes);

// Whether the bytes form valid UTF-8.
bool is_valid_utf8(const std::string& bytes);

} // namespace platform::process
