#pragma once

// Where the GTK backend proposes to save a download. Plain path and folder handling without GTK;
// called on the main thread.

#include "platform/base/files.h"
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
// under the backup name (one "~" more). A name counts as taken while a download of it is under
// way, which shows in these names (free_download_path), so every name proposed leaves room for
// the longer one.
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
// `exists` answers whether a path is taken. It may take a free path while it answers (move a
// file there, replacing nothing), so that nobody takes the name between the choice and the move.
//
// The suggested name comes from the server, so only its last path component is used, and a name
// that is empty, "." or ".." becomes "download": a download never lands outside `directory`.
std::string propose_download_path(const std::string& directory, std::string_view suggested_name,
                                  const std::function<bool(const std::string& path)>& exists);

// The destination a download is proposed, before anything is written: propose_download_path's
// choice, a name counting as taken when it or its temporary or backup name (the suffixes above)
// exists in any form: a file, a folder, or a link, followed or not, even one that points nowhere.
// Another browser built on the same engine, or a download of an earlier run, writes NAME by way of
// NAME.wkdownload; the name is theirs until they are done.
std::string free_download_path(const std::string& directory, std::string_view suggested_name);

// Names of what a download writes while it runs. The engine writes it in a folder of its own,
// inside the folder the download is saved in, so that the file is moved to its name in one step
// once it is complete (one file system). Until then no file carries the download's name: a
// download stopped halfway, by the user quitting, the app being killed or a full disk, leaves
// nothing that looks like a finished one. The folder is hidden, owner-only and has a fresh random
// name, so that nobody else can plant a link where the engine writes (it writes through links it
// finds at its names).
inline constexpr std::string_view stage_prefix = ".velmora-download-";
// What mkdtemp fills in after the prefix.
inline constexpr std::string_view stage_random = "XXXXXX";
// The engine's destination inside the folder. It writes it by way of its temporary name (the
// suffix above) unless it writes the file straight away (a blob: or data: URL).
inline constexpr std::string_view stage_file_name = "download";

// The folder a download is written in until it is complete, held by this object, and locked
// (flock) while it lives, so that a start of the app that looks for what killed runs left
// (remove_abandoned_downloads) knows it from theirs. Main thread only. Move-only; removed with
// what is in it when the object goes, unless published.
class DownloadStage {
  public:
    // Makes the folder in `directory`. Fails saying why, "cannot write in DIRECTORY: REASON"
    // (a folder that is read-only, or gone).
    [[nodiscard]] static Result<DownloadStage> make(const std::string& directory);

    DownloadStage(DownloadStage&& other) noexcept;
    DownloadStage& operator=(DownloadStage&& other) noexcept;
    DownloadStage(const DownloadStage&) = delete;
    DownloadStage& operator=(const DownloadStage&) = delete;
    ~DownloadStage() { remove(); }

    // The folder the download is saved in, and the folder of its own in it.
    const std::string& directory() const { return m_directory; }
    const std::string& folder() const { return m_folder; }
    // What the engine is told to write.
    std::string file() const;
    // The open folder (-1 once removed), for looks at its file system's free space.
    int descriptor() const { return m_descriptor.get(); }

    // Moves the complete file to the first free name for `suggested_name` in directory(), as
    // free_download_path chooses it, without ever replacing anything that took a name meanwhile
    // (a name taken between the look and the move is skipped as well), then removes the folder.
    // Returns the file's path; fails saying why (the folder became read-only, the file is gone),
    // leaving the folder to remove().
    [[nodiscard]] Result<std::string> publish(std::string_view suggested_name);

    // Removes the folder and everything in it. Nothing when it is gone already.
    void remove();

  private:
    DownloadStage(std::string directory, std::string folder, files::UniqueFd descriptor);

    std::string m_directory;
    std::string m_folder;
    files::UniqueFd m_descriptor;
};

// Removes from `directory` what downloads of earlier runs that had no chance to clean up (killed,
// or the machine switched off) left there, and only what is provably theirs:
// - a folder named stage_prefix + six characters (as DownloadStage makes it), owner-only and
//   owned by this user, no link, that no running download holds locked, and that holds files
//   only (a download never makes a folder there): its files and the folder;
// - what earlier versions of the app left, which claimed a download's names by making them empty
//   before the engine wrote: NAME, NAME.wkdownload and NAME.wkdownload~ when all three are empty
//   files of this user (the engine makes no backup of its own, so no other program's download
//   leaves the third).
// A partial file the engine of earlier versions wrote under GLib's temporary name
// (.goutputstream-XXXXXX) is left: any program writing with GLib makes those, and nothing tells
// whose it is. Returns how many downloads' files were removed.
std::size_t remove_abandoned_downloads(const std::string& directory);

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

// Where downloads_folder keeps downloads, made or not: empty when there is no absolute home
// folder. Makes nothing.
std::string downloads_folder_path(const char* configured, std::string_view home);

} // namespace platform::shell::gtk
