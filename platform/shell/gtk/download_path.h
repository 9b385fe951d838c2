#pragma once

// Where the GTK backend proposes to save a download. Plain path and folder handling without GTK;
// called on the main thread.

#include "platform/base/result.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

// The longest file name, in bytes, that most Linux file systems take.
inline constexpr std::size_t max_file_name_bytes = 255;

// The engine writes a download to its destination's name with this suffix first and renames it
// when done. A destination whose name leaves no room for the suffix fails at once, without a
// word, so every name proposed leaves that room.
inline constexpr std::string_view engine_temporary_suffix = ".wkdownload";
inline constexpr std::size_t max_download_name_bytes =
    max_file_name_bytes - engine_temporary_suffix.size();

// The longest ending of a name that shortening keeps as its extension ("report.pdf" keeps
// ".pdf", "archive.tar.gz" keeps ".tar.gz"). A longer ending is text rather than a file type.
inline constexpr std::size_t max_kept_extension_bytes = 32;

// `name` cut to at most `max_bytes` bytes. A name that fits is returned as it is. Otherwise its
// extension is kept: the part from its first '.' on when that is at most
// max_kept_extension_bytes long, else the part from its last '.' on when that is, else nothing.
// The text before the extension is cut at the end, never inside a UTF-8 sequence.
std::string shorten_file_name(std::string_view name, std::size_t max_bytes);

// The proposed destination: `directory` joined with the suggested file name. When a file of that
// path exists the name is numbered: the part before the name's first '.', " (", a number counting
// up from 1, ")", then the rest of the name from its first '.' on; the first number whose path
// does not exist is taken ("archive.tar.gz" -> "archive (1).tar.gz").
//
// Every name proposed, numbered or not, is at most max_download_name_bytes long: a longer name is
// shortened first (shorten_file_name), and shortened further where the number would not fit.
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
