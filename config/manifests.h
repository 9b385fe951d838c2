#pragma once

// The permission manifests the table carries beside its grants. They name the permissions that
// exist for each group of native commands; no call is decided by them.

#include "platform/shell/acl.h"

#include <map>
#include <string>

namespace config {

// Builds every manifest under its key: the application's own, the services' (autostart,
// opener, updater), the shell's core groups and the bundle "core" that lists their default
// sets. Plain data; the same on every call.
std::map<std::string, platform::shell::acl::PermissionManifest> make_permission_manifests();

} // namespace config
