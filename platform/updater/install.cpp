#include "platform/updater/install_detail.h"

#include "platform/base/files.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace platform::updater {

namespace fs = std::filesystem;

namespace {

struct ArchiveReaderDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderDeleter>;

struct ArchiveWriterDeleter {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriterDeleter>;

using files::UniqueFd;

std::string errno_text(int error) {
    return std::strerror(error);
}

Error archive_error(archive* handle, std::string_view what) {
    const char* text = archive_error_string(handle);
    return Error{ErrorCode::InvalidInput,
                 std::string(what) + ": " + (text ? text : "unknown archive error")};
}

// What an install calls its work folders: the prefix and mkdtemp's six letters and digits.
constexpr std::string_view work_folder_prefix = ".velmora-update-";
constexpr std::size_t work_folder_suffix = 6;

bool is_work_folder_name(std::string_view name) {
    if (name.size() != work_folder_prefix.size() + work_folder_suffix ||
        !name.starts_with(work_folder_prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(work_folder_prefix.size()),
                       name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9');
                       });
}

// An install's work folder, removed with all it holds when the owner goes, unless released. It
// is locked (flock) for as long as it exists, so that the clean-up at a later start, which
// removes the work folders of installs that were killed, leaves it alone.
class WorkFolder {
  public:
    WorkFolder(fs::path path, UniqueFd lock) : m_path(std::move(path)), m_lock(std::move(lock)) {}
    // The lock goes after the folder, with the members.
    ~WorkFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return m_path; }
    void release() { m_path.clear(); }

  private:
    fs::path m_path;
    UniqueFd m_lock;
};

// Makes and locks a new work folder in `parent`. A clean-up may take the folder for a leftover
// in the moment between its making and its locking: the lock then waits for the clean-up,
// finds the folder gone, and another is made.
Result<std::unique_ptr<WorkFolder>> make_work_folder(const fs::path& parent) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string pattern =
            (parent / (std::string(work_folder_prefix) + std::string(work_folder_suffix, 'X')))
                .string();
        if (!::mkdtemp(pattern.data()))
            return fail(ErrorCode::Io, "cannot make a temporary folder in " + parent.string() +
                                           ": " + errno_text(errno));
        UniqueFd lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (lock.get() < 0) {
            int error = errno;
            ::rmdir(pattern.c_str());
            return fail(ErrorCode::Io, "cannot open " + pattern + ": " + errno_text(error));
        }
        int locked;
        do {
            locked = ::flock(lock.get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat folder {};
        if (locked != 0 || ::fstat(lock.get(), &folder) != 0) {
            int error = errno;
            ::rmdir(pattern.c_str());
            return fail(ErrorCode::Io, "cannot lock " + pattern + ": " + errno_text(error));
        }
        if (folder.st_nlink > 0)
            return std::make_unique<WorkFolder>(fs::path(pattern), std::move(lock));
    }
    return fail(ErrorCode::Io, "the work folders made in " + parent.string() + " keep vanishing");
}

// The components of an entry's path without the first, or an error when the path is absolute
// or climbs with "..". Empty when the entry is the top-level folder itself.
Result<std::vector<std::string>> inner_components(std::string_view name) {
    if (name.starts_with('/'))
        return fail(ErrorCode::Refused,
                    "the package entry " + std::string(name) + " has an absolute path");
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        auto part = name.substr(start, end - start);
        if (part == "..")
            return fail(ErrorCode::Refused, "the package entry " + std::string(name) +
                                                " has a \"..\" component, which leaves the bundle");
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    if (!parts.empty())
        parts.erase(parts.begin());
    return parts;
}

fs::path join(const std::vector<std::string>& parts) {
    fs::path out;
    for (const auto& part : parts)
        out /= part;
    return out;
}

// Whether a relative symbolic-link target, read from the folder at depth `depth` below the
// bundle, stays within the bundle when read as text.
bool stays_inside(std::string_view target, std::size_t depth) {
    long level = static_cast<long>(depth);
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        auto part = target.substr(start, end - start);
        if (part == "..") {
            if (--level < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++level;
        }
        start = end + 1;
    }
    return true;
}

// Opens path under root with the kernel refusing any resolution that leaves root.
int open_beneath(int root, const std::string& path, std::uint64_t flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = flags;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
}

// After unpacking, every link is resolved by the kernel within the new bundle: a chain of links
// that reads as staying inside may still lead out through a link to a folder.
Result<void> check_links(const fs::path& root, const std::vector<fs::path>& symlinks) {
    if (symlinks.empty())
        return {};
    UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() < 0)
        return fail(ErrorCode::Io, "cannot open " + root.string() + ": " + errno_text(errno));
    for (const auto& link : symlinks) {
        UniqueFd fd(open_beneath(root_fd.get(), link.string(), O_PATH | O_CLOEXEC,
                                 RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
        if (fd.get() >= 0 || errno == ENOENT)
            continue;
        if (errno == EXDEV || errno == ELOOP)
            return fail(ErrorCode::Refused, "the package entry " + link.string() +
                                                " is a symbolic link that leads out of the bundle");
        if (errno == ENOSYS)
            return fail(ErrorCode::Unavailable,
                        "this kernel cannot confine the package's symbolic links to the bundle "
                        "(openat2 is missing)");
        return fail(ErrorCode::Io,
                    "cannot check the package entry " + link.string() + ": " + errno_text(errno));
    }
    return {};
}

// A hard link's target must be a file already unpacked in the new bundle, reached without
// passing through any symbolic link.
Result<void> check_hardlink_target(const fs::path& root, const fs::path& target,
                                   std::string_view name) {
    UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() < 0)
        return fail(ErrorCode::Io, "cannot open " + root.string() + ": " + errno_text(errno));
    UniqueFd fd(open_beneath(root_fd.get(), target.string(), O_PATH | O_NOFOLLOW | O_CLOEXEC,
                             RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    if (fd.get() >= 0)
        return {};
    if (errno == ENOSYS)
        return fail(ErrorCode::Unavailable, "this kernel cannot confine the package's hard links "
                                            "to the bundle (openat2 is missing)");
    return fail(ErrorCode::Refused, "the package entry " + std::string(name) +
                                        " is a hard link to " + target.string() +
                                        ", which is not a file inside the bundle");
}

std::string_view kind_name(mode_t type) {
    switch (type) {
    case AE_IFCHR:
        return "a character device";
    case AE_IFBLK:
        return "a block device";
    case AE_IFIFO:
        return "a FIFO";
    case AE_IFSOCK:
        return "a socket";
    default:
        return "of an unknown kind";
    }
}

// The disk writer's own description of a failed call, with the system's reason when it gives one
// ("Write failed" alone would not say that the disk is full).
Error writer_error(archive* writer, const std::string& what) {
    const char* text = archive_error_string(writer);
    std::string message = what + ": " + (text ? text : "unknown archive error");
    if (int number = archive_errno(writer);
        number > 0 && message.find(errno_text(number)) == std::string::npos)
        message += " (" + errno_text(number) + ")";
    return Error{ErrorCode::Io, std::move(message)};
}

// Copies one regular file's data. The disk writer reports a short or failed write (a full disk)
// only as a warning and, when the entry is finished, pads the file to its announced size with
// zeros: anything but a whole block written is a failure here, and the data written must come to
// the entry's size.
Result<void> copy_data(archive* reader, archive* writer, archive_entry* entry,
                       std::string_view name) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    la_int64_t end = 0;
    while (true) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return tl::unexpected(
                archive_error(reader, "cannot read the package entry " + std::string(name)));
        if (size == 0)
            continue;
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return tl::unexpected(
                writer_error(writer, "cannot write the package entry " + std::string(name)));
        written += static_cast<la_int64_t>(size);
        end = std::max(end, offset + static_cast<la_int64_t>(size));
    }
    // A sparse entry's holes are zeros by definition; every other entry's data is all there is.
    const la_int64_t expected = archive_entry_size(entry);
    const bool sparse = archive_entry_sparse_count(entry) > 0;
    if (sparse ? end > expected : written != expected)
        return fail(ErrorCode::Io, "cannot write the package entry " + std::string(name) + ": " +
                                       std::to_string(written) + " bytes were written of " +
                                       std::to_string(expected));
    return {};
}

// Flushes the file system that holds the new bundle: every file and folder written for it, and
// its place in the work folder, reach the disk before the swap, so that a power cut after the
// swap cannot leave a bundle of empty or partly written files. One syncfs rather than an fsync
// per entry: it reaches every depth without a descriptor per level and costs one journal commit
// for a hundred thousand files; since Linux 5.8 it reports any write-back error of the file
// system since `folder` was opened (a full disk found late, an I/O error).
Result<void> flush_to_disk(int folder, const fs::path& name) {
    if (::syncfs(folder) != 0)
        return fail(ErrorCode::Io,
                    "cannot flush " + name.string() + " to the disk: " + errno_text(errno));
    return {};
}

// Where a path lies for a rename: its file system and, where the kernel tells it (Linux 5.8 and
// later), the mount that reaches it. A rename works only within one mount, and a bind mount is
// another mount of the same file system, with the same device number.
struct Place {
    dev_t device = 0;
    std::optional<std::uint64_t> mount;
};

std::optional<Place> place_of(const fs::path& path, bool read_mount_id) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, read_mount_id ? STATX_MNT_ID : 0, &info) != 0)
        return std::nullopt;
    Place place{makedev(info.stx_dev_major, info.stx_dev_minor), std::nullopt};
    if (read_mount_id && (info.stx_mask & STATX_MNT_ID))
        place.mount = info.stx_mnt_id;
    return place;
}

// Whether a rename from one place to the other can work. Without the mount ids it may still
// fail with EXDEV: the caller is ready for that.
bool same_place(const std::optional<Place>& a, const std::optional<Place>& b) {
    return a && b && a->device == b->device && (!a->mount || !b->mount || *a->mount == *b->mount);
}

// How a swap ended when it did not fail.
enum class Swap {
    Done,
    // No rename reaches the bundle from the work folder (another mount): nothing was changed.
    OtherMount,
};

Result<Swap> swap_in(const fs::path& fresh, const fs::path& bundle, const fs::path& work,
                     bool allow_exchange) {
    if (allow_exchange) {
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0)
            return Swap::Done;
        if (errno == EXDEV)
            return Swap::OtherMount;
        // Only a file system that cannot exchange falls back; any other failure is final.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return fail(ErrorCode::Io, "cannot swap the new bundle with " + bundle.string() + ": " +
                                           errno_text(errno));
    }
    // Moved aside next to the new bundle, where the clean-up removes it after a success.
    const fs::path aside = work / "previous";
    if (::rename(bundle.c_str(), aside.c_str()) != 0) {
        if (errno == EXDEV)
            return Swap::OtherMount;
        return fail(ErrorCode::Io,
                    "cannot move " + bundle.string() + " aside: " + errno_text(errno));
    }
    if (::rename(fresh.c_str(), bundle.c_str()) == 0) {
        // The exchange's result: the old bundle where the new one was.
        if (::rename(aside.c_str(), fresh.c_str()) != 0) {
            std::error_code ignored;
            fs::remove_all(aside, ignored);
        }
        return Swap::Done;
    }
    int place_error = errno;
    if (::rename(aside.c_str(), bundle.c_str()) != 0)
        return fail(ErrorCode::Io,
                    "failed to install the update and to restore the previous app, which was "
                    "left at " +
                        aside.string());
    return fail(ErrorCode::Io, "cannot move the new bundle to " + bundle.string() + ": " +
                                   errno_text(place_error));
}

// Unpacks the package into a new work folder in `work_parent` and swaps the result with the
// bundle. The work folder, with the old bundle in it after a swap, goes when this returns,
// unless the previous app could not be put back and was left in it.
Result<Swap> unpack_and_swap(const Package& package, const fs::path& bundle, mode_t bundle_mode,
                             const fs::path& work_parent, bool allow_exchange) {
    auto made = make_work_folder(work_parent);
    if (!made)
        return tl::unexpected(made.error());
    WorkFolder& work = **made;
    std::error_code error;
    // Resolved, so that no link above the new bundle can redirect what is unpacked.
    const fs::path work_path = fs::canonical(work.path(), error);
    if (error)
        return fail(ErrorCode::Io,
                    "cannot resolve " + work.path().string() + ": " + error.message());
    const fs::path fresh = work_path / bundle.filename();
    if (::mkdir(fresh.c_str(), 0755) != 0)
        return fail(ErrorCode::Io, "cannot make " + fresh.string() + ": " + errno_text(errno));
    // Opened before anything is unpacked, so that the flush below reports every write-back
    // error of the unpacking.
    UniqueFd work_fd(::open(work_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (work_fd.get() < 0)
        return fail(ErrorCode::Io, "cannot open " + work_path.string() + ": " + errno_text(errno));
    if (auto unpacked = detail::unpack(package, fresh); !unpacked)
        return tl::unexpected(unpacked.error());
    // A bundle without its program could never start again, nor take a later update.
    struct stat program {};
    const fs::path executable = bundle_executable(fresh);
    if (::lstat(executable.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        (program.st_mode & S_IXUSR) == 0)
        return fail(ErrorCode::Refused,
                    "the package holds no program at " + fs::relative(executable, fresh).string());
    if (::chmod(fresh.c_str(), bundle_mode & 07777) != 0)
        return fail(ErrorCode::Io,
                    "cannot set the mode of " + fresh.string() + ": " + errno_text(errno));

    if (auto flushed = flush_to_disk(work_fd.get(), fresh); !flushed)
        return tl::unexpected(flushed.error());

    auto swapped = swap_in(fresh, bundle, work_path, allow_exchange);
    if (!swapped &&
        swapped.error().message.starts_with("failed to install the update and to restore"))
        work.release();
    return swapped;
}

// The system's temporary folder: $TMPDIR, else /tmp.
fs::path temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return fs::path(dir && *dir ? dir : "/tmp");
}

// Deeper than any bundle; bounds the descriptors and the stack a removal takes.
constexpr int max_removal_depth = 128;

// Removes everything inside the folder open at `folder`, which lies on `device`: never through
// a symbolic link (links are removed, not followed) and never into another file system mounted
// below it. Returns the first failure's description, or nothing.
std::optional<std::string> empty_folder(int folder, dev_t device, const fs::path& where,
                                        int depth) {
    if (depth > max_removal_depth)
        return where.string() + " lies too deep";
    const std::optional<std::vector<std::string>> names = platform::files::entry_names(folder);
    if (!names)
        return "cannot read " + where.string() + ": " + errno_text(errno);
    std::optional<std::string> problem;
    auto note = [&](std::string text) {
        if (!problem)
            problem = std::move(text);
    };
    for (const auto& name : *names) {
        const fs::path path = where / name;
        struct stat entry {};
        if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                note("cannot inspect " + path.string() + ": " + errno_text(errno));
            continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            if (entry.st_dev != device) {
                note(path.string() + " is another file system mounted there");
                continue;
            }
            // A package may hold folders that even their owner cannot read or change; the work
            // folder is the user's own (mode 0700), so nobody else can swap an entry meanwhile.
            if ((entry.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmodat(folder, name.c_str(), S_IRWXU, 0);
            UniqueFd inner(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() < 0) {
                note("cannot open " + path.string() + ": " + errno_text(errno));
                continue;
            }
            if (auto inside = empty_folder(inner.get(), device, path, depth + 1)) {
                note(std::move(*inside));
                continue;
            }
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
                note("cannot remove " + path.string() + ": " + errno_text(errno));
        } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            note("cannot remove " + path.string() + ": " + errno_text(errno));
        }
    }
    return problem;
}

// Removes one leftover work folder named `name` in the folder open at `parent`, if it is one:
// a real folder of this user's that no running install holds. Returns what to report.
std::optional<std::string> remove_leftover(int parent, const fs::path& parent_path,
                                           const std::string& name) {
    const fs::path path = parent_path / name;
    // Not followed: a link of that name may point anywhere.
    UniqueFd folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
        return std::nullopt;
    // Held by an install that runs now, in this process or another.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folder.get(), S_IRWXU);
    // Where the exchange is not available the old bundle waits in the work folder while the new
    // one moves in; killed in between, the old bundle may be the only copy of the app left.
    struct stat previous {};
    if (::fstatat(folder.get(), "previous", &previous, AT_SYMLINK_NOFOLLOW) == 0)
        return "kept " + path.string() +
               ": it holds the app's previous bundle, which the update did not put back";
    if (auto problem = empty_folder(folder.get(), info.st_dev, path, 0))
        return "cannot remove " + path.string() + ": " + *problem;
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return "cannot remove " + path.string() + ": " + errno_text(errno);
    return std::nullopt;
}

} // namespace

namespace detail {

Result<void> unpack(const Package& package, const fs::path& root) {
    if (package.fd() < 0)
        return fail(ErrorCode::Internal, "the package has no file");
    // Read from the file's start in blocks, never as a whole.
    if (::lseek(package.fd(), 0, SEEK_SET) != 0)
        return fail(ErrorCode::Io, "cannot read the package: " + errno_text(errno));
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return fail(ErrorCode::Internal, "the archive library could not start reading");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), package.fd(), 1 << 16) != ARCHIVE_OK)
        return tl::unexpected(archive_error(reader.get(), "the package is not a tar.gz archive"));
    ArchiveWriter writer(archive_write_disk_new());
    if (!writer)
        return fail(ErrorCode::Internal, "the archive library could not start writing");
    // No owners from the archive and no set-user-id bits; never through a link on disk.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    std::vector<fs::path> symlinks;
    bool any_entry = false;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return tl::unexpected(archive_error(reader.get(), "the package cannot be read"));
        const char* raw_name = archive_entry_pathname(entry);
        if (!raw_name)
            return fail(ErrorCode::Refused, "the package holds an entry without a path");
        const std::string name = raw_name;
        auto parts = inner_components(name);
        if (!parts)
            return tl::unexpected(parts.error());
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (parts->empty()) {
            if (hardlink || type != AE_IFDIR)
                return fail(ErrorCode::Refused, "the package entry " + name +
                                                    " is not a folder but lies at the top level");
            continue;
        }
        const fs::path relative = join(*parts);
        if (hardlink) {
            auto target = inner_components(hardlink);
            if (!target)
                return tl::unexpected(target.error());
            if (target->empty())
                return fail(ErrorCode::Refused,
                            "the package entry " + name + " is a hard link to the bundle's folder");
            const fs::path target_path = join(*target);
            if (auto inside = check_hardlink_target(root, target_path, name); !inside)
                return inside;
            archive_entry_set_hardlink(entry, (root / target_path).c_str());
        } else if (type == AE_IFLNK) {
            const char* raw_target = archive_entry_symlink(entry);
            std::string_view target = raw_target ? raw_target : "";
            if (target.empty() || target.starts_with('/') ||
                !stays_inside(target, parts->size() - 1))
                return fail(ErrorCode::Refused,
                            "the package entry " + name + " is a symbolic link to " +
                                std::string(target) + ", which lies outside the bundle");
            symlinks.push_back(relative);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail(ErrorCode::Refused, "the package entry " + name + " is " +
                                                std::string(kind_name(type)) +
                                                ", which a bundle may not hold");
        }
        archive_entry_set_pathname(entry, (root / relative).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        // A warning of the disk writer is a file or folder not made as the package says.
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return tl::unexpected(
                writer_error(writer.get(), "cannot unpack the package entry " + name));
        if (!hardlink && type == AE_IFREG && archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(reader.get(), writer.get(), entry, name); !copied)
                return copied;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return tl::unexpected(
                writer_error(writer.get(), "cannot unpack the package entry " + name));
        any_entry = true;
    }
    // Closing sets the folders' modes and times, deferred until their entries were written.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return tl::unexpected(writer_error(writer.get(), "cannot finish unpacking the package"));
    if (!any_entry)
        return fail(ErrorCode::Refused, "the package holds no files");
    return check_links(root, symlinks);
}

Result<void> install(const Release& release, const Package& package,
                     const InstallOptions& options) {
    // The package may have lain on disk for hours: check it again right before it is used.
    if (package.fd() < 0)
        return fail(ErrorCode::Internal, "the package has no file");
    if (auto verified =
            verify_release_file(package.fd(), release.signature, release.pubkey, release.version);
        !verified)
        return verified;

    // "Velmora.app/" names the same folder as "Velmora.app"; its name is needed below.
    fs::path bundle = options.bundle.lexically_normal();
    if (!bundle.has_filename())
        bundle = bundle.parent_path();
    struct stat bundle_stat {};
    if (::lstat(bundle.c_str(), &bundle_stat) != 0 || !S_ISDIR(bundle_stat.st_mode))
        return fail(ErrorCode::NotFound,
                    "the application bundle " + bundle.string() + " is not a folder");
    const fs::path parent = bundle.parent_path().empty() ? fs::path(".") : bundle.parent_path();
    // Linux has no prompt for administrator rights: the user must own the folder.
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        return fail(ErrorCode::Refused, "the folder " + parent.string() +
                                            " that holds the application is not "
                                            "writable (" +
                                            errno_text(errno) +
                                            "); installing an update needs write "
                                            "access to it");

    fs::path temp = options.temp_dir.value_or(temp_folder());
    // The new bundle is unpacked where the swap can rename it into the bundle's place: the
    // temporary folder when it lies on the same mount, else beside the bundle. Where the kernel
    // does not tell mounts apart, a swap refused as crossing mounts changed nothing and is tried
    // again beside the bundle.
    std::vector<fs::path> work_parents;
    if (::access(temp.c_str(), W_OK | X_OK) == 0 &&
        same_place(place_of(temp, options.read_mount_ids),
                   place_of(parent, options.read_mount_ids)))
        work_parents.push_back(temp);
    work_parents.push_back(parent);
    bool swapped = false;
    for (const auto& work_parent : work_parents) {
        auto swap = unpack_and_swap(package, bundle, bundle_stat.st_mode, work_parent,
                                    options.allow_exchange);
        if (!swap)
            return tl::unexpected(swap.error());
        if (*swap == Swap::Done) {
            swapped = true;
            break;
        }
    }
    if (!swapped)
        return fail(ErrorCode::Unavailable,
                    "cannot move the new bundle to " + bundle.string() + ": " + errno_text(EXDEV));
    // The bundle's own time says when it was installed.
    ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
    // The swap itself made durable, as far as it can be: it has happened, so a failure here
    // changes nothing that could still be undone.
    if (UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        parent_fd.get() >= 0)
        ::fsync(parent_fd.get());
    // The old bundle now lies in the work folder, which goes with it.
    return {};
}

} // namespace detail

Result<void> install(const Release& release, const Package& package) {
    auto bundle = running_bundle();
    if (!bundle)
        return tl::unexpected(bundle.error());
    return install(release, package, *bundle);
}

Result<void> install(const Release& release, const Package& package, const fs::path& bundle) {
    detail::InstallOptions options;
    options.bundle = bundle;
    return detail::install(release, package, options);
}

std::vector<fs::path> work_folder_parents() {
    std::vector<fs::path> parents{temp_folder()};
    if (auto bundle = running_bundle()) {
        fs::path beside = bundle->parent_path();
        if (beside.lexically_normal() != parents.front().lexically_normal())
            parents.push_back(std::move(beside));
    }
    return parents;
}

std::vector<std::string> remove_leftover_work_folders(std::span<const fs::path> parents) {
    std::vector<std::string> reports;
    for (const auto& parent : parents) {
        UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            continue;
        for (const auto& name :
             platform::files::entry_names(folder.get()).value_or(std::vector<std::string>()))
            if (is_work_folder_name(name))
                if (auto report = remove_leftover(folder.get(), parent, name))
                    reports.push_back(std::move(*report));
    }
    return reports;
}

Result<fs::path> running_bundle() {
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(ErrorCode::Io, "cannot find the running executable: " + error.message());
    auto macos = executable.parent_path();
    auto contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return fail(ErrorCode::NotFound, "the running executable " + executable.string() +
                                             " does not lie in an application bundle");
    return contents.parent_path();
}

fs::path bundle_executable(const fs::path& bundle) {
    return bundle / "Contents" / "MacOS" / "velmora";
}

} // namespace platform::updater
