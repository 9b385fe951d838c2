#pragma once

// Where the GTK backend proposes to save a download. Plain path and folder handling without GTK;
// called on the main thread.

#include "platform/base/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

// The proposed destination: `directory` joined with the suggested file name. When a file of that
// path exists the name is numbered: the part before the name's first '.', " (", a number counting
// up from 1, ")", then the rest of the name from its first '.' on; the first number whose path
// does not exist is taken ("archive.tar.gz" -> "archive (1).tar.gz").
//
// `exists` answers whether a path is taken. It may claim a free path while it answers (create
// it exclusively), so that nobody takes the name between the choice and the writing.
//
// The suggested name comes from the server, so only its last path component is used, and a name
// that is empty, "." or ".." becomes "download": a download never lands outside `directory`.
std::string propose_download_path(const std::string& directory, std::string_view suggested_name,
                                  const std::function<bool(const std::string& path)>& exists);

// The folder that downloads are saved in, made when missing. `configured` is the Downloads
// folder the desktop's user-dirs file names (null when it names none); `home` is the user's home
// folder.
//
// A configured folder is used unless it is the home folder itself, empty or relative: user-dirs
// sets a folder to the home folder to switch it off, and GLib reports the home folder for it
// then. Without a usable one the folder is `home`/Downloads, the name the desktop would give it.
// Never the working directory: that is the home folder of a program started at login, and a page
// could then write files there with no user action.
//
// A configured folder is made with its parents (mode 0755, as the desktop makes it). The folder
// under `home` is made alone (never the home folder itself), with mode 0700: the app makes it
// without the user having chosen any folder, and what pages download may be private; the user
// may open it up. Fails, saying why, when there is no absolute home folder, when the folder
// cannot be made or when its path is not a folder.
[[nodiscard]] Result<std::string> downloads_folder(const char* configured, std::string_view home);

} // namespace platform::shell::gtk
