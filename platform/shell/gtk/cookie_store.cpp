#include "platform/shell/gtk/cookie_store.h"

#include "platform/shell/gtk/data_folder.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform::shell::gtk {

namespace {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteDatabase = std::unique_ptr<sqlite3, SqliteCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The side files SQLite keeps beside a database, named by appending these to its name.
constexpr std::array<std::string_view, 3> side_file_suffixes = {"-journal", "-wal", "-shm"};

// The sixteen bytes every SQLite 3 database begins with, the last one a NUL.
constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};

// SQLite's texts end in the one line the app reports, and quick_check's span lines: control
// characters become spaces, and a long text is cut at a UTF-8 boundary.
std::string one_line(std::string_view text) {
    constexpr std::size_t limit = 200;
    std::string line;
    for (const char c : text)
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    if (line.size() > limit) {
        std::size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80)
            --end;
        line.resize(end);
        line += "…";
    }
    return line;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

// Only these say that the file itself is wrong. Anything else (busy, locked, a journal waiting
// for its rollback, out of memory, an I/O error) may pass and leaves the store alone.
bool is_damage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The outcome of a failed SQLite call on the store at `path`.
Result<StoreCheck> judge(const std::string& path, sqlite3* db, int code) {
    const std::string what = one_line(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    if (is_damage(code))
        return StoreCheck{StoreCondition::Damaged, what};
    return fail(ErrorCode::Unavailable, "cannot check " + path + ": " + what);
}

// Takes group and other access away from the file at `path`, unless it is missing or not a
// regular file (a link is not followed).
Result<void> make_owner_only(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP
                   ? Result<void>{}
                   : fail(ErrorCode::Io, "cannot open " + path + ": " + errno_text(errno));
    struct stat status {};
    Result<void> result;
    if (::fstat(fd, &status) != 0)
        result = fail(ErrorCode::Io, "cannot read " + path + ": " + errno_text(errno));
    else if (S_ISREG(status.st_mode) && (status.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        result = fail(ErrorCode::Io, "cannot make " + path + " private: " + errno_text(errno));
    ::close(fd);
    return result;
}

Result<void> remove_if_present(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(ErrorCode::Io, "cannot remove " + path + ": " + errno_text(errno));
    return {};
}

// Renames `from` to `to`, replacing what is there; a missing `from` is nothing to move.
Result<void> move_if_present(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno == ENOENT)
            return {};
        return fail(ErrorCode::Io, "cannot move " + from + " to " + to + ": " + errno_text(errno));
    }
    return make_owner_only(to);
}

} // namespace

Result<StoreCheck> check_sqlite_store(const std::string& path,
                                      std::chrono::milliseconds busy_timeout) {
    // The header first, with a plain read: it names the common damage (a file of something else)
    // in our words, and SQLite is only asked about files that claim to be its own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return StoreCheck{};
        return fail(ErrorCode::Io, "cannot check " + path + ": " + errno_text(errno));
    }
    struct stat status {};
    std::array<char, sqlite_header.size()> header{};
    ssize_t got = 0;
    int error = 0;
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (S_ISREG(status.st_mode) && status.st_size > 0) {
        got = ::pread(fd, header.data(), header.size(), 0);
        if (got < 0)
            error = errno;
    }
    ::close(fd);
    if (error != 0)
        return fail(ErrorCode::Io, "cannot check " + path + ": " + errno_text(error));
    if (!S_ISREG(status.st_mode))
        return fail(ErrorCode::Io, "cannot check " + path + ": it is not a file");
    // An empty file is what prepare_cookie_store makes: the engine starts a fresh store in it.
    if (status.st_size == 0)
        return StoreCheck{};
    if (std::string_view(header.data(), static_cast<std::size_t>(got)) != sqlite_header)
        return StoreCheck{StoreCondition::Damaged, "not an SQLite database"};

    // Read-only, so that the check never changes the store; it then also refuses to roll back a
    // journal left by a crash, which the engine's read-write connection does when it opens it.
    sqlite3* opened = nullptr;
    const int open_code = sqlite3_open_v2(path.c_str(), &opened,
                                          SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite hands back a handle even when the open fails; it must be closed all the same.
    SqliteDatabase db(opened);
    if (!db)
        return fail(ErrorCode::Internal, "cannot check " + path + ": out of memory");
    if (open_code != SQLITE_OK)
        return judge(path, db.get(), open_code);
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), static_cast<int>(busy_timeout.count()));

    sqlite3_stmt* prepared = nullptr;
    const int prepare_code =
        sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &prepared, nullptr);
    SqliteStatement statement(prepared);
    if (prepare_code != SQLITE_OK)
        return judge(path, db.get(), prepare_code);
    // One row "ok" for a sound database, else one row per fault found (at most a hundred).
    std::string first_row;
    int rows = 0;
    int step_code = SQLITE_ROW;
    while ((step_code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (rows++ == 0) {
            const unsigned char* text = sqlite3_column_text(statement.get(), 0);
            first_row = text ? reinterpret_cast<const char*>(text) : "";
        }
    }
    if (step_code != SQLITE_DONE)
        return judge(path, db.get(), step_code);
    if (rows == 1 && first_row == "ok")
        return StoreCheck{};
    return StoreCheck{StoreCondition::Damaged, rows == 0 ? "the quick check found nothing to check"
                                                         : "quick check: " + one_line(first_row)};
}

Result<void> move_store_aside(const std::string& path) {
    const std::string target = path + std::string(damaged_store_suffix);
    // Side files first (see the header): an older store's side files go before this store's
    // take their names, and this store's journal must not outlast it under the fresh store.
    for (const std::string_view suffix : side_file_suffixes) {
        if (auto removed = remove_if_present(target + std::string(suffix)); !removed)
            return removed;
    }
    for (const std::string_view suffix : side_file_suffixes) {
        if (auto moved = move_if_present(path + std::string(suffix), target + std::string(suffix));
            !moved)
            return moved;
    }
    if (::rename(path.c_str(), target.c_str()) != 0)
        return fail(ErrorCode::Io,
                    "cannot move " + path + " to " + target + ": " + errno_text(errno));
    return make_owner_only(target);
}

Result<CookieStore> prepare_checked_cookie_store(const std::string& data_folder,
                                                 std::chrono::milliseconds busy_timeout) {
    // Prepared first: a store that cannot be written is reported as such, whatever its state.
    Result<std::string> path = prepare_cookie_store(data_folder);
    if (!path)
        return tl::unexpected(path.error());
    Result<StoreCheck> check = check_sqlite_store(*path, busy_timeout);
    if (!check)
        return CookieStore{*path, check.error().message + "; the cookie store is used as it is"};
    if (check->condition == StoreCondition::Sound)
        return CookieStore{*path, std::nullopt};

    const std::string target = *path + std::string(damaged_store_suffix);
    const std::string damage = *path + " is damaged (" + check->reason + ")";
    if (auto moved = move_store_aside(*path); !moved)
        return fail(moved.error().code, damage + " and " + moved.error().message);
    Result<std::string> fresh = prepare_cookie_store(data_folder);
    if (!fresh)
        return fail(fresh.error().code,
                    damage + " and was moved to " + target + ", but " + fresh.error().message);
    return CookieStore{*fresh,
                       damage + "; moved it to " + target + " and started a fresh cookie store"};
}

} // namespace platform::shell::gtk
