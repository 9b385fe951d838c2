#pragma once

// The permission table compiled into the program: which page, in which window, may call
// which native command.

#include "platform/shell/acl.h"

#include <string_view>

namespace config {

// Builds the table for the given web application host and second domain (the build-time
// settings in the program; tests pass their own). Fails when a built-in pattern does not
// compile.
[[nodiscard]] platform::Result<platform::shell::acl::PermissionTable>
make_permission_table(std::string_view web_host, std::string_view second_domain);

} // namespace config
