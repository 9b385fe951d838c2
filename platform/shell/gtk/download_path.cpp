#include "platform/shell/gtk/download_path.h"

#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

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

// Makes an empty file where nothing of that name existed, links included (an exclusive create
// fails on any link, dangling or not); on failure errno says why.
bool create_exclusively(const std::string& path) {
    const files::UniqueFd fd(::open(
        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666));
    return fd.get() >= 0;
}

std::string errno_text(int error) {
    return std::strerror(error);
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

DownloadClaim claim_download_path(const std::string& directory, std::string_view suggested_name) {
    DownloadClaim claim;
    claim.path = propose_download_path(directory, suggested_name, [&](const std::string& path) {
        // What was made is undone when any name is taken: a skipped number leaves nothing.
        const std::string names[] = {path + std::string(engine_temporary_suffix),
                                     path + std::string(engine_backup_suffix), path};
        for (std::size_t made = 0; made < std::size(names); ++made) {
            if (!create_exclusively(names[made])) {
                const int error = errno;
                for (std::size_t undone = 0; undone < made; ++undone)
                    (void)::unlink(names[undone].c_str());
                // Any failure but EEXIST (no such folder, no permission) ends the numbering.
                return error == EEXIST;
            }
        }
        claim.claimed = true;
        return false;
    });
    return claim;
}

void release_download_claim(const DownloadClaim& claim) {
    remove_claim_leftovers(claim);
    if (claim.claimed)
        (void)::unlink(claim.path.c_str());
}

void remove_claim_leftovers(const DownloadClaim& claim) {
    if (!claim.claimed)
        return;
    (void)::unlink((claim.path + std::string(engine_temporary_suffix)).c_str());
    (void)::unlink((claim.path + std::string(engine_backup_suffix)).c_str());
}

Result<std::string> downloads_folder(const char* configured, std::string_view home) {
    const std::string home_path = without_trailing_slashes(home);
    std::string folder;
    if (configured && configured[0] == '/' && without_trailing_slashes(configured) != home_path) {
        folder = without_trailing_slashes(configured);
        if (Result<void> made = files::make_folders(folder, 0755); !made)
            return tl::unexpected(made.error());
    } else {
        if (home_path.empty() || home_path.front() != '/')
            return fail(ErrorCode::NotFound, "there is no home folder to keep downloads in");
        folder = join(home_path, "Downloads");
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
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
