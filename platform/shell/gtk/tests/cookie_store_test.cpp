/*
 * Tests check_sqlite_store, which opens a cookie database and judges it Sound or Damaged with a
 * one-line reason. Also tests prepare_checked_cookie_store, which checks cookies.sqlite in a
 * folder and leaves a sound store as it is. A damaged store, with its -journal, -wal and -shm
 * files, is moved to a ".damaged" name, and an empty store takes its place. Every case builds its
 * files in a TempDir, either from raw bytes or through SQLite itself. Noise comes from a
 * fixed-seed generator, so each damaged file and its reason repeat from run to run. One table of
 * cases drives both the verdict and the replacement; separate tests cover a locked store, older
 * damaged files, and paths that cannot be written.
 */
#include "platform/shell/gtk/cookie_store.h"

#include "platform/base/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

namespace platform::shell::gtk {
namespace {

using namespace std::chrono_literals;
using platform::test_support::TempDir;

// Keeps the permission and special bits only, dropping the file-type bits, so results compare
// directly with 0600. EXPECT is used because gtest's ASSERT cannot appear in a function that
// returns a value.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// For a missing file the stream fails to open and the result is empty, which the MissingFile case
// relies on when it takes its "before" bytes.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncating, so an empty string leaves a zero-byte file.
void write_all(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// sqlite3_exec leaves message null on success, and the streamed message is only evaluated on
// failure. A failed ASSERT leaves this helper only, not the calling test.
void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
}

// A store like the engine's, with `rows` cookies of about a hundred bytes each: enough rows make
// a database of many pages, so that cutting it or spoiling a page hits the table.
void make_database(const std::filesystem::path& path, int rows) {
    // The recursive CTE counts from 1 to rows in one statement, so every row is inserted without a
    // loop. SQLite's printf repeats the character as many times as the precision gives, here 80.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    execute(db, "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host "
                "TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, "
                "isHttpOnly INTEGER, sameSite INTEGER)");
    // The index gives the file a second b-tree besides the table.
    execute(db, "CREATE INDEX by_host ON moz_cookies (host, name)");
    const std::string insert =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO moz_cookies (name, value, host, path, expiry) SELECT 'name' || i, "
        "printf('%.80c', 'v'), 'host' || i || '.example', '/', 4102444800 FROM n";
    execute(db, insert.c_str());
    sqlite3_close(db);
}

std::string random_bytes(std::size_t size) {
    // A fixed seed makes each call return the same bytes, and a shorter call returns a prefix of a
    // longer one.
    std::mt19937 generator(20240611);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// A database whose pages all read well but whose header claims free pages it does not have:
// only the quick check's own rows tell.
void spoil_freelist_count(const std::filesystem::path& store) {
    // 300 rows give a file many pages long, with real free space nowhere in it.
    make_database(store, 300);
    std::string bytes = read_all(store);
    // The header's count of free pages, a big-endian number at offset 36.
    bytes.replace(36, 4, std::string("\0\0\0\3", 4));
    write_all(store, bytes);
}

// How a case leaves the file at the store's path (nothing: no file at all).
using MakeStore = std::function<void(const std::filesystem::path& store)>;

// One table row: the gtest name, how the store file is left, and the verdict expected for it.
struct CheckCase {
    const char* name;
    MakeStore make;
    StoreCondition condition;
};

class CookieStoreCheckTable : public testing::TestWithParam<CheckCase> {};

TEST_P(CookieStoreCheckTable, JudgesTheStore) {
    const CheckCase& c = GetParam();
    TempDir temp("cookie-store");
    const auto store = temp / "cookies.sqlite";
    c.make(store);
    auto check = check_sqlite_store(store.string());
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(check->condition, c.condition) << check->reason;
    // A reason is given exactly when the store is not sound.
    EXPECT_EQ(check->reason.empty(), c.condition == StoreCondition::Sound) << check->reason;
}

TEST_P(CookieStoreCheckTable, KeepsASoundStoreAndReplacesADamagedOne) {
    const CheckCase& c = GetParam();
    TempDir temp("cookie-store");
    const auto store = temp / "cookies.sqlite";
    const auto aside = temp / "cookies.sqlite.damaged";
    c.make(store);
    // chmod to 0644 first, so the later 0600 check shows that prepare tightens the mode rather
    // than finding it tight. MissingFile leaves no file to chmod.
    if (std::filesystem::exists(store))
        ::chmod(store.c_str(), 0644);
    const std::string before = read_all(store);

    auto prepared = prepare_checked_cookie_store(temp.path().string());
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->path, store.string());
    // This holds in every row, MissingFile included, so prepare leaves a file at the store path
    // even where there was none.
    EXPECT_EQ(mode_of(store), 0600u);
    if (c.condition == StoreCondition::Sound) {
        EXPECT_FALSE(prepared->notice) << *prepared->notice;
        EXPECT_EQ(read_all(store), before);
        EXPECT_FALSE(std::filesystem::exists(aside));
        return;
    }
    // The notice reads "<store> is damaged (<reason>); moved it to <store>.damaged and started a
    // fresh cookie store" on a single line.
    ASSERT_TRUE(prepared->notice);
    EXPECT_EQ(prepared->notice->rfind(store.string() + " is damaged (", 0), 0u)
        << *prepared->notice;
    EXPECT_NE(prepared->notice->find("; moved it to " + aside.string() +
                                     " and started a fresh cookie store"),
              std::string::npos)
        << *prepared->notice;
    EXPECT_EQ(prepared->notice->find('\n'), std::string::npos);
    // The fresh store is empty, for the engine to fill; the damaged one is kept as it was.
    EXPECT_EQ(std::filesystem::file_size(store), 0u);
    EXPECT_EQ(read_all(aside), before);
    EXPECT_EQ(mode_of(aside), 0600u);

    // Checked again at the next start, the fresh store is sound and stays.
    auto again = prepare_checked_cookie_store(temp.path().string());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->notice) << *again->notice;
    EXPECT_EQ(read_all(aside), before);
}

// Absence and zero length are not damage. The damaged rows range from content that is not SQLite
// at all, through a valid header followed by noise, to a cut file, a spoiled page and a header
// that lies.
INSTANTIATE_TEST_SUITE_P(
    Cases, CookieStoreCheckTable,
    testing::Values(
        CheckCase{"ValidStore", [](const auto& store) { make_database(store, 300); },
                  StoreCondition::Sound},
        CheckCase{"EmptyFile", [](const auto& store) { write_all(store, ""); },
                  StoreCondition::Sound},
        CheckCase{"MissingFile", [](const auto&) {}, StoreCondition::Sound},
        CheckCase{"RandomBytes", [](const auto& store) { write_all(store, random_bytes(8192)); },
                  StoreCondition::Damaged},
        CheckCase{"Text", [](const auto& store) { write_all(store, "cookies=yes\n"); },
                  StoreCondition::Damaged},
        CheckCase{"HeaderCutShort", [](const auto& store) { write_all(store, "SQLite format 3"); },
                  StoreCondition::Damaged},
        CheckCase{"HeaderThenRandomBytes",
                  [](const auto& store) {
                      // The 16-byte header includes its NUL; 16 + 8176 = 8192 bytes, two 4096-byte
                      // pages.
                      write_all(store, std::string("SQLite format 3\0", 16) + random_bytes(8176));
                  },
                  StoreCondition::Damaged},
        CheckCase{"TruncatedMidFile",
                  [](const auto& store) {
                      make_database(store, 300);
                      // Half the size plus 100 bytes lands inside a page, so the last page is
                      // partial.
                      std::filesystem::resize_file(store,
                                                   std::filesystem::file_size(store) / 2 + 100);
                  },
                  StoreCondition::Damaged},
        CheckCase{"TruncatedInTheFirstPage",
                  [](const auto& store) {
                      make_database(store, 300);
                      // 1000 bytes is less than the first 4096-byte page.
                      std::filesystem::resize_file(store, 1000);
                  },
                  StoreCondition::Damaged},
        CheckCase{"CorruptedPage",
                  [](const auto& store) {
                      make_database(store, 300);
                      // A page in the middle, past the schema, overwritten with noise.
                      std::string bytes = read_all(store);
                      // More than eight pages, so the fifth page lies well inside the file.
                      ASSERT_GT(bytes.size(), 8u * 4096u);
                      // Offset 4 * 4096 = 16384 is the start of the fifth page; its 4096 bytes are
                      // replaced.
                      bytes.replace(4 * 4096, 4096, random_bytes(4096));
                      write_all(store, bytes);
                  },
                  StoreCondition::Damaged},
        CheckCase{"WrongFreelistCount", spoil_freelist_count, StoreCondition::Damaged}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// A non-SQLite file gets a fixed reason. A cut file gets some non-empty one-line reason whose
// words are not pinned. A lying header gets the quick check's row behind "quick check: ".
TEST(CookieStoreCheck, NamesWhatIsWrong) {
    TempDir temp("cookie-store");
    const auto store = temp / "cookies.sqlite";
    write_all(store, random_bytes(4096));
    auto check = check_sqlite_store(store.string());
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(check->reason, "not an SQLite database");

    // Removed first, so make_database builds on no file at all and not on the noise written
    // before.
    std::filesystem::remove(store);
    make_database(store, 300);
    std::filesystem::resize_file(store, std::filesystem::file_size(store) / 2 + 100);
    check = check_sqlite_store(store.string());
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(check->condition, StoreCondition::Damaged);
    EXPECT_NE(check->reason, "");
    EXPECT_EQ(check->reason.find('\n'), std::string::npos) << check->reason;

    // The quick check's first row, on one line.
    std::filesystem::remove(store);
    spoil_freelist_count(store);
    check = check_sqlite_store(store.string());
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(check->reason,
              "quick check: *** in database main *** Main freelist: size is 0 but should be 3");
}

TEST(CookieStoreCheck, ReplacesAnOlderDamagedStoreAndItsSideFiles) {
    TempDir temp("cookie-store");
    const auto store = temp / "cookies.sqlite";
    // The older damaged store is replaced by the newly damaged bytes, and its side files are
    // removed.
    write_all(temp / "cookies.sqlite.damaged", "older damage");
    write_all(temp / "cookies.sqlite.damaged-journal", "older journal");
    write_all(temp / "cookies.sqlite.damaged-wal", "older wal");
    const std::string bytes = random_bytes(4096);
    write_all(store, bytes);

    auto prepared = prepare_checked_cookie_store(temp.path().string());
    ASSERT_TRUE(prepared) << prepared.error().message;
    ASSERT_TRUE(prepared->notice);
    EXPECT_EQ(read_all(temp / "cookies.sqlite.damaged"), bytes);
    // The older store's side files would belong to the newer one otherwise.
    EXPECT_FALSE(std::filesystem::exists(temp / "cookies.sqlite.damaged-journal"));
    EXPECT_FALSE(std::filesystem::exists(temp / "cookies.sqlite.damaged-wal"));
}

// Side files take the suffix after ".damaged", keep their contents, and end at 0600 even when they
// were 0644, as the journal was.
TEST(CookieStoreCheck, MovesTheSideFilesWithTheDamagedStore) {
    TempDir temp("cookie-store");
    const auto store = temp / "cookies.sqlite";
    write_all(store, random_bytes(4096));
    write_all(temp / "cookies.sqlite-journal", "journal");
    write_all(temp / "cookies.sqlite-wal", "wal");
    write_all(temp / "cookies.sqlite-shm", "shm");
    ::chmod((temp / "cookies.sqlite-journal").c_str(), 0644);

    auto prepared = prepare_checked_cookie_store(temp.path().string());
    ASSERT_TRUE(prepared) << prepared.error().message;
    ASSERT_TRUE(prepared->notice);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        // Left beside the fresh store, SQLite would apply them to it.
        EXPECT_FALSE(std::filesystem::exists(temp / (std::string("cookies.sqlite") + suffix)))
            << suffix;
        const auto moved = temp / (std::string("cookies.sqlite.damaged") + suffix);
        // suffix + 1 skips the leading '-', so "-journal" expects the contents "journal".
        EXPECT_EQ(read_all(moved), std::string(suffix + 1)) << suffix;
        EXPECT_EQ(mode_of(moved), 0600u) << suffix;
    }
}

TEST(CookieStoreCheck, KeepsAStoreThatAnotherConnectionHoldsLocked) {
    TempDir temp("cookie-store");
    const auto store = temp / "cookies.sqlite";
    make_database(store, 10);
    const std::string before = read_all(store);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &writer), SQLITE_OK);
    // An exclusive transaction holds the lock for as long as the test needs; the 50 ms wait keeps
    // the failing check short.
    execute(writer, "BEGIN EXCLUSIVE");

    auto check = check_sqlite_store(store.string(), 50ms);
    // A locked store gets an error, not a verdict, so locking is never taken for damage.
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message, "cannot check " + store.string() + ": database is locked");

    // The store may well be sound: it is used as it is, and said so once.
    auto prepared = prepare_checked_cookie_store(temp.path().string(), 50ms);
    ASSERT_TRUE(prepared) << prepared.error().message;
    ASSERT_TRUE(prepared->notice);
    EXPECT_EQ(*prepared->notice, "cannot check " + store.string() +
                                     ": database is locked; the cookie store is used as it is");
    EXPECT_FALSE(std::filesystem::exists(temp / "cookies.sqlite.damaged"));

    // Rolled back before the bytes are compared, so the equality shows that neither call wrote to
    // the store.
    execute(writer, "ROLLBACK");
    sqlite3_close(writer);
    EXPECT_EQ(read_all(store), before);
}

// When the rename fails, prepare fails too. Its message gives the reason and the rename's system
// error, and the store keeps its bytes.
TEST(CookieStoreCheck, ReportsADamagedStoreThatCannotBeMovedAside) {
    TempDir temp("cookie-store");
    const auto store = temp / "cookies.sqlite";
    const std::string bytes = random_bytes(4096);
    write_all(store, bytes);
    // A folder in the way of the name it would be moved to; unlike permissions, it holds for root.
    std::filesystem::create_directories(temp / "cookies.sqlite.damaged" / "inside");

    auto prepared = prepare_checked_cookie_store(temp.path().string());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message,
              store.string() + " is damaged (not an SQLite database) and cannot move " +
                  store.string() + " to " + store.string() + ".damaged: Is a directory");
    EXPECT_EQ(read_all(store), bytes);
}

// The folder does not exist, and prepare does not create it: the error comes from opening the
// store for writing and ends with the system's message.
TEST(CookieStoreCheck, ReportsAFolderThatCannotBeWritten) {
    TempDir temp("cookie-store");
    auto prepared = prepare_checked_cookie_store((temp / "missing").string());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, "cannot open " +
                                            (temp / "missing" / "cookies.sqlite").string() +
                                            " for writing: No such file or directory");
}

} // namespace
} // namespace platform::shell::gtk
