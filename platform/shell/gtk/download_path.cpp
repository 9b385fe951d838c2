#include "platform/shell/gtk/download_path.h"

#include "platform/base/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace platform::shell::gtk {

namespace {

std::string safe_file_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    if (suggested.empty() || suggested == "." || suggested == "..")
        return "download";
    return std::string(suggested);
}

std::string join(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// The largest length at most `end` at which `text` may be cut without splitting a UTF-8
// sequence. A sequence has at most four bytes, so at most three continuation bytes are stepped
// back over; text that is not UTF-8 is cut where it must be rather than emptied.
std::size_t utf8_cut(std::string_view text, std::size_t end) {
    if (end >= text.size())
        return text.size();
    for (int step = 0; step < 3 && end > 0; ++step) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80)
            break;
        --end;
    }
    return end;
}

// `name` (at most max_download_name_bytes long) with `number` put before its first '.', cut
// first where the number would not fit.
std::string numbered_name(const std::string& name, unsigned long number) {
    const std::string mark = " (" + std::to_string(number) + ")";
    const std::string fitted = shorten_file_name(name, max_download_name_bytes - mark.size());
    const auto dot = fitted.find('.');
    if (dot == std::string::npos)
        return fitted + mark;
    return fitted.substr(0, dot) + mark + fitted.substr(dot);
}

std::string without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

// Whether anything of that name exists, links included, followed or not.
bool exists_in_any_form(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Whether a download of `path` is under way or was left halfway: the path or the engine's
// names for it exist.
bool is_taken(const std::string& path) {
    return exists_in_any_form(path) ||
           exists_in_any_form(path + std::string(engine_temporary_suffix)) ||
           exists_in_any_form(path + std::string(engine_backup_suffix));
}

// Moves `from` to `to` unless something of that name exists (a link too, followed or not);
// on failure errno says why, EEXIST when the name is taken. A file system without the atomic
// no-replace rename gets a hard link and an unlink, which fail the same way on a taken name.
bool move_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    (void)::unlink(from.c_str());
    return true;
}

// The entry names of the open folder `folder`; none when it cannot be read.
std::vector<std::string> entry_names(int folder) {
    return files::entry_names(folder).value_or(std::vector<std::string>());
}

// Removes what is in the open folder `folder`, but no folder in it.
void empty_folder(int folder) {
    for (const std::string& name : entry_names(folder))
        (void)::unlinkat(folder, name.c_str(), 0);
}

// A folder DownloadStage made, left by a run that ended without removing it: named as it names
// them, a folder (no link) of this user's that only they may enter, unlocked, and holding files
// only. Its files and the folder are removed; whether they were.
bool remove_abandoned_stage(int directory, const std::string& name) {
    if (name.size() != stage_prefix.size() + stage_random.size() || !name.starts_with(stage_prefix))
        return false;
    const files::UniqueFd folder(
        ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0)
        return false;
    // Held by a download under way (of another process of the app, perhaps, with a data folder
    // of its own).
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    const std::vector<std::string> names = entry_names(folder.get());
    for (const std::string& inner : names) {
        if (::fstatat(folder.get(), inner.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(status.st_mode))
            return false;
    }
    for (const std::string& inner : names) {
        if (::unlinkat(folder.get(), inner.c_str(), 0) != 0)
            return false;
    }
    return ::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0;
}

// Whether `path` is an empty file (no link) of this user's.
bool is_own_empty_file(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
           status.st_uid == ::geteuid();
}

// The three empty names an earlier version of the app claimed for a download (see
// remove_abandoned_downloads), found by the backup name `name`; whether they were removed.
bool remove_abandoned_claim(const std::string& directory, const std::string& name) {
    if (!name.ends_with(engine_backup_suffix) || name.size() == engine_backup_suffix.size())
        return false;
    const std::string destination =
        join(directory, name.substr(0, name.size() - engine_backup_suffix.size()));
    const std::string names[] = {destination, destination + std::string(engine_temporary_suffix),
                                 destination + std::string(engine_backup_suffix)};
    for (const std::string& path : names) {
        if (!is_own_empty_file(path))
            return false;
    }
    bool removed = true;
    for (const std::string& path : names)
        removed = ::unlink(path.c_str()) == 0 && removed;
    return removed;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

// Where downloads are kept (empty without an absolute home folder), and whether the desktop's
// user-dirs file named it.
struct FolderChoice {
    std::string path;
    bool configured = false;
};

FolderChoice choose_downloads_folder(const char* configured, std::string_view home) {
    const std::string home_path = without_trailing_slashes(home);
    if (configured && configured[0] == '/' && without_trailing_slashes(configured) != home_path)
        return {without_trailing_slashes(configured), true};
    if (home_path.empty() || home_path.front() != '/')
        return {};
    return {join(home_path, "Downloads"), false};
}

} // namespace

std::string shorten_file_name(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes)
        return std::string(name);
    std::string_view extension;
    if (auto first = name.find('.');
        first != std::string_view::npos && name.size() - first <= max_kept_extension_bytes)
        extension = name.substr(first);
    else if (auto last = name.rfind('.');
             last != std::string_view::npos && name.size() - last <= max_kept_extension_bytes)
        extension = name.substr(last);
    // Nothing of the name but its extension would be left.
    if (extension.size() >= max_bytes)
        extension = {};
    std::string_view head = name.substr(0, name.size() - extension.size());
    head = head.substr(0, utf8_cut(head, max_bytes - extension.size()));
    std::string shortened(head);
    shortened += extension;
    return shortened;
}

std::string propose_download_path(const std::string& directory, std::string_view suggested_name,
                                  const std::function<bool(const std::string& path)>& exists) {
    const std::string name =
        shorten_file_name(safe_file_name(suggested_name), max_download_name_bytes);
    std::string path = join(directory, name);
    if (!exists(path))
        return path;
    for (unsigned long number = 1;; ++number) {
        path = join(directory, numbered_name(name, number));
        if (!exists(path))
            return path;
    }
}

std::string free_download_path(const std::string& directory, std::string_view suggested_name) {
    return propose_download_path(directory, suggested_name, is_taken);
}

DownloadStage::DownloadStage(std::string directory, std::string folder, files::UniqueFd descriptor)
    : m_directory(std::move(directory)), m_folder(std::move(folder)),
      m_descriptor(std::move(descriptor)) {}

DownloadStage::DownloadStage(DownloadStage&&) noexcept = default;

DownloadStage& DownloadStage::operator=(DownloadStage&& other) noexcept {
    if (this != &other) {
        remove();
        m_directory = std::move(other.m_directory);
        m_folder = std::exchange(other.m_folder, {});
        m_descriptor = std::move(other.m_descriptor);
    }
    return *this;
}

Result<DownloadStage> DownloadStage::make(const std::string& directory) {
    std::string folder = join(directory, std::string(stage_prefix) + std::string(stage_random));
    if (!::mkdtemp(folder.data()))
        return fail(ErrorCode::Io, "cannot write in " + directory + ": " + errno_text(errno));
    files::UniqueFd descriptor(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (descriptor.get() < 0 || ::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        (void)::rmdir(folder.c_str());
        return fail(ErrorCode::Io, "cannot write in " + directory + ": " + errno_text(error));
    }
    return DownloadStage(directory, std::move(folder), std::move(descriptor));
}

std::string DownloadStage::file() const {
    return join(m_folder, std::string(stage_file_name));
}

Result<std::string> DownloadStage::publish(std::string_view suggested_name) {
    const std::string from = file();
    int error = 0;
    std::string path =
        propose_download_path(m_directory, suggested_name, [&](const std::string& to) {
            if (is_taken(to))
                return true;
            if (move_without_replacing(from, to))
                return false;
            error = errno;
            // Any failure but EEXIST (the folder became read-only, the file is gone) ends the
            // numbering.
            return error == EEXIST;
        });
    if (error != 0 && error != EEXIST)
        return fail(ErrorCode::Io, "cannot move it to " + path + ": " + errno_text(error));
    remove();
    return path;
}

void DownloadStage::remove() {
    if (m_descriptor.get() < 0)
        return;
    // The engine may still make a file in it while it winds down; a second pass takes that too.
    for (int pass = 0; pass < 2; ++pass) {
        empty_folder(m_descriptor.get());
        if (::rmdir(m_folder.c_str()) == 0 || errno == ENOENT)
            break;
    }
    m_descriptor = files::UniqueFd();
    m_folder.clear();
}

std::size_t remove_abandoned_downloads(const std::string& directory) {
    const files::UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return 0;
    std::size_t removed = 0;
    for (const std::string& name : entry_names(folder.get())) {
        if (remove_abandoned_stage(folder.get(), name) || remove_abandoned_claim(directory, name))
            ++removed;
    }
    return removed;
}

std::string downloads_folder_path(const char* configured, std::string_view home) {
    return choose_downloads_folder(configured, home).path;
}

Result<std::string> downloads_folder(const char* configured, std::string_view home) {
    const auto [folder, is_configured] = choose_downloads_folder(configured, home);
    if (folder.empty())
        return fail(ErrorCode::NotFound, "there is no home folder to keep downloads in");
    if (is_configured) {
        if (Result<void> made = files::make_folders(folder, 0755); !made)
            return tl::unexpected(made.error());
    } else if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(ErrorCode::Io, "cannot create " + folder + ": " + errno_text(errno));
    }
    // Followed on purpose: a user may keep the folder elsewhere behind a link.
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return fail(ErrorCode::Io, "cannot read " + folder + ": " + errno_text(errno));
    if (!S_ISDIR(status.st_mode))
        return fail(ErrorCode::Io, folder + " is not a folder");
    return folder;
}

} // namespace platform::shell::gtk
