#pragma once

// The check of the cookie store before the engine opens it. The engine's cookie jar opens a
// damaged SQLite file without complaint, then fails every write to it: cookies with an expiry
// would silently end with the app at every start. Plain file handling and SQLite, without GTK;
// called on the main thread before the engine starts.

#include "platform/base/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

// What SQLite makes of a store file.
enum class StoreCondition {
    // A sound database, or a missing or empty file (a fresh store).
    Sound,
    // Not a database, or one SQLite reports as corrupt.
    Damaged,
};

struct StoreCheck {
    StoreCondition condition = StoreCondition::Sound;
    // For a damaged store, what is wrong, in SQLite's words where it gave any.
    std::string reason;
};

// How long the check waits for another process that holds the store locked.
inline constexpr std::chrono::milliseconds store_busy_timeout{2000};

// Checks the SQLite database at `path` without changing it: its header, then SQLite's quick
// check on a read-only connection. Fails when the file cannot be checked for another reason (it
// cannot be read, it stays locked by another process beyond `busy_timeout`, it waits for a
// rollback of its journal): such a store may well be sound and must not be thrown away.
[[nodiscard]] Result<StoreCheck>
check_sqlite_store(const std::string& path,
                   std::chrono::milliseconds busy_timeout = store_busy_timeout);

// The suffix of the name a damaged store is moved aside to.
inline constexpr std::string_view damaged_store_suffix = ".damaged";

// Moves the store at `path` aside to `path` + ".damaged", replacing an older one, together with
// its SQLite side files (-journal, -wal, -shm), which would otherwise be applied to the fresh
// store made in its place. The side files of the older one go. What is moved keeps owner-only
// permissions. The side files move first: should the move stop half way, the damaged store is
// still where the next start checks it.
[[nodiscard]] Result<void> move_store_aside(const std::string& path);

// Prepares the cookie store in `data_folder` as prepare_cookie_store does and checks it; a
// damaged store is moved aside and a fresh, empty owner-only one is made in its place. Returns
// the store's path and, when the store was not used as it was, one line saying so (without a
// line feed). Fails, saying why, when there is no store the engine may keep cookies in: the
// folder cannot be written, or a damaged store cannot be moved aside.
struct CookieStore {
    std::string path;
    std::optional<std::string> notice;
};
[[nodiscard]] Result<CookieStore>
prepare_checked_cookie_store(const std::string& data_folder,
                             std::chrono::milliseconds busy_timeout = store_busy_timeout);

} // namespace platform::shell::gtk
