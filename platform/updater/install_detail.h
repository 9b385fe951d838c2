#pragma once

// Knobs of the install that only tests turn: where the new bundle is unpacked, whether the
// one-step exchange may be used and whether mounts are told apart. Not for the program.

#include "platform/updater/client.h"

#include <filesystem>
#include <optional>

namespace platform::updater::detail {

struct InstallOptions {
    std::filesystem::path bundle;
    // The system's temporary folder; nothing: $TMPDIR, else /tmp.
    std::optional<std::filesystem::path> temp_dir;
    // Off: move the old bundle aside and the new one in, as on file systems without
    // RENAME_EXCHANGE.
    bool allow_exchange = true;
    // Off: as on kernels before 5.8, which do not tell which mount a path lies on.
    bool read_mount_ids = true;
};

[[nodiscard]] Result<void> install(const Release& release, const Package& package,
                                   const InstallOptions& options);

// Unpacks a tar.gz package, read from its file's start, into an existing empty folder, without
// the entries' first path component, refusing entries that could leave it. Every file's data
// must be written whole: a short write (a full disk) is a failure.
[[nodiscard]] Result<void> unpack(const Package& package, const std::filesystem::path& root);

} // namespace platform::updater::detail
