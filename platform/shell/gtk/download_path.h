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
// when done. It writes with GLib's "replace", which keeps what it finds at the temporary name
// under the backup name (one "~" more) when it closes the file. A destination whose names leave
// no room for the suffixes fails, so every name proposed leaves room for the longer one.
inline constexpr std::string_view engine_temporary_suffix = ".wkdownload";
inline constexpr std::string_view engine_backup_suffix = ".wkdownload~";
inline constexpr std::size_t max_download_name_bytes =
    max_file_name_bytes - engine_backup_suffix.size();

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

// A download's destination, chosen as propose_download_path chooses it and claimed as it is
// chosen: the destination, its temporary name and its backup name (the suffixes above) are all
// made here, empty, each only where nothing of that name exists. A name counts as taken when any
// of the three exists in any form: a file, a folder, or a link, followed or not, even one that
// points nowhere. The engine writes through a link it finds at the temporary name, so a link
// planted there by anyone else who may write into the folder would have the download written
// over its target elsewhere.
//
// Claiming the names, rather than looking at them, leaves no moment in which such a link could be
// planted after the look. The engine then replaces our own empty temporary file: it writes to a
// fresh file of a random name and renames that over ours when done, leaving ours under the backup
// name. (A download of a blob: URL is written straight to the destination, and leaves the other
// two as they were.) In a folder that others may write into without the sticky bit, they may
// still delete our files and put theirs in their place; nothing done by name can prevent that.
struct DownloadClaim {
    std::string path;
    // Whether the three names were made here for this download. When they were not (the folder
    // cannot be written), `path` is the name at which the numbering stopped, and the engine
    // fails to write there.
    bool claimed = false;
};
[[nodiscard]] DownloadClaim claim_download_path(const std::string& directory,
                                                std::string_view suggested_name);

// Removes the files the claim made, for a download that does not go ahead there.
void release_download_claim(const DownloadClaim& claim);

// The download ended, saved or not: removes what is left at the temporary and backup names (our
// empty files, or the backup of one), keeping the destination. Nothing when the claim made none.
void remove_claim_leftovers(const DownloadClaim& claim);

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
