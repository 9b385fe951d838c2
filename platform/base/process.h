#pragma once

// Facts about the running process. All functions are safe to call from any thread.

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

// Text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string to_utf8_lossy(const std::string& bytes);

// Whether the bytes form valid UTF-8.
bool is_valid_utf8(const std::string& bytes);

} // namespace platform::process
