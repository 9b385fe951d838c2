#pragma once

// Where the web engine keeps what the pages store (cookies, localStorage, IndexedDB) and its
// caches, and the preparation of those folders. Plain file handling without GTK; called on the
// main thread before the engine starts.

#include "platform/base/result.h"

#include <string>
#include <string_view>

namespace platform::shell::gtk {

// The app's two folders: $XDG_DATA_HOME/<identifier> for what must survive, and
// $XDG_CACHE_HOME/<identifier> for what may be thrown away.
struct WebDataFolders {
    std::string data;
    std::string cache;
};

// The folders of the app with the bundle identifier `identifier` under the given data and cache
// homes. The identifier must be one path component (not empty, no '/', not "." or ".."), and
// the homes absolute paths.
[[nodiscard]] Result<WebDataFolders> web_data_folders(std::string_view identifier,
                                                      std::string_view data_home,
                                                      std::string_view cache_home);

// Makes `path` a folder only its owner may enter: missing folders on the way are created with
// mode 0700, and an existing folder of ours that lets others in is narrowed to 0700. Fails when
// the path is not a folder, belongs to another user or cannot be created.
[[nodiscard]] Result<void> make_private_folder(const std::string& path);

// The file name of the cookie store inside the data folder.
inline constexpr std::string_view cookie_store_name = "cookies.sqlite";

// Makes sure the cookie store in `data_folder` can be written: opens it for writing, creating it
// empty when missing, with mode 0600 (SQLite gives its journal files the same mode). Fails,
// saying why, when the file cannot be opened for writing or the file system has no room left.
// Returns the store's path.
[[nodiscard]] Result<std::string> prepare_cookie_store(const std::string& data_folder);

} // namespace platform::shell::gtk
