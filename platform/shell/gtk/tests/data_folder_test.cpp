/*
 * Tests the GTK shell's data-folder helpers against real folders made in a temporary directory.
 * web_data_folders is driven by a table of identifier and home inputs, in which an empty expected
 * data path marks inputs that must be refused with InvalidInput. make_private_folder is checked
 * for creating missing levels owner-only, narrowing an existing folder without touching its parent
 * or contents, and failing with a message on a file or on a path under a file.
 * prepare_cookie_store is checked for making or keeping cookies.sqlite at mode 0600 and for
 * refusing links, folders and missing folders.
 */
#include "platform/shell/gtk/data_folder.h"

#include "platform/base/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::shell::gtk {
namespace {

using platform::test_support::TempDir;

// Masks with 07777 so only permission, setuid, setgid and sticky bits are compared, not the
// file-type bits; a failed stat is recorded as a test failure and yields 0 from the zeroed struct.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The name becomes the test's suffix through the name generator given to the instantiation, so it
// must be unique and a valid identifier.
struct FoldersCase {
    const char* name;
    std::string identifier;
    std::string data_home;
    std::string cache_home;
    // Empty when the inputs must be refused.
    std::string data;
    // Read only when data is nonempty; refusal rows leave it empty too.
    std::string cache;
};

class WebDataFoldersTable : public testing::TestWithParam<FoldersCase> {};

TEST_P(WebDataFoldersTable, NamesOneFolderPerHome) {
    const FoldersCase& c = GetParam();
    auto folders = web_data_folders(c.identifier, c.data_home, c.cache_home);
    // A row is a refusal row by its empty data path alone, so every row expecting success must
    // give a nonempty one.
    if (c.data.empty()) {
        ASSERT_FALSE(folders);
        EXPECT_EQ(folders.error().code, ErrorCode::InvalidInput);
        return;
    }
    // GoogleTest evaluates the streamed message only when the assertion fails, so error() is read
    // only on a failed result.
    ASSERT_TRUE(folders) << folders.error().message;
    EXPECT_EQ(folders->data, c.data);
    EXPECT_EQ(folders->cache, c.cache);
}

// Trailing slashes, doubled ones included, collapse into a single separator, and "/" as a home
// gives "/app"; identifiers that are empty, ".", "..", or hold a slash are refused, as are
// relative and empty homes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebDataFoldersTable,
    testing::Values(FoldersCase{"Plain", "com.example.App", "/h/.local/share", "/h/.cache",
                                "/h/.local/share/com.example.App", "/h/.cache/com.example.App"},
                    FoldersCase{"HomesWithSlash", "com.example.App", "/h/data/", "/h/cache//",
                                "/h/data/com.example.App", "/h/cache/com.example.App"},
                    FoldersCase{"RootHomes", "app", "/", "/", "/app", "/app"},
                    FoldersCase{"EmptyIdentifier", "", "/h/d", "/h/c", "", ""},
                    FoldersCase{"DotIdentifier", ".", "/h/d", "/h/c", "", ""},
                    FoldersCase{"DotDotIdentifier", "..", "/h/d", "/h/c", "", ""},
                    FoldersCase{"SlashInIdentifier", "com/example", "/h/d", "/h/c", "", ""},
                    FoldersCase{"RelativeDataHome", "app", "data", "/h/c", "", ""},
                    FoldersCase{"EmptyCacheHome", "app", "/h/d", "", "", ""}),
    [](const testing::TestParamInfo<FoldersCase>& info) { return info.param.name; });

// All three missing levels are checked at 0700, so folders made on the way are owner-only as well.
TEST(MakePrivateFolder, CreatesMissingFoldersOwnerOnly) {
    TempDir temp("data-folder");
    const auto path = temp / "share" / "deeper" / "com.example.App";
    ASSERT_TRUE(make_private_folder(path.string()));
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_EQ(mode_of(temp / "share"), 0700u);
    EXPECT_EQ(mode_of(temp / "share" / "deeper"), 0700u);
}

// Modes are set to 0755 explicitly so the umask does not decide the starting point; the surviving
// file shows the folder is narrowed in place, not recreated.
TEST(MakePrivateFolder, NarrowsAnOpenFolderButLeavesItsParentAlone) {
    TempDir temp("data-folder");
    const auto parent = temp / "share";
    const auto path = parent / "app";
    std::filesystem::create_directories(path);
    ::chmod(parent.c_str(), 0755);
    ::chmod(path.c_str(), 0755);
    std::ofstream(path / "kept") << "data";
    ASSERT_TRUE(make_private_folder(path.string()));
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_EQ(mode_of(parent), 0755u);
    std::ifstream kept(path / "kept");
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), "data");
}

TEST(MakePrivateFolder, RefusesAFile) {
    TempDir temp("data-folder");
    std::ofstream(temp / "app") << "not a folder";
    auto made = make_private_folder((temp / "app").string());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, (temp / "app").string() + " is not a folder");
}

// The regular file in the path makes creation fail with ENOTDIR, which is reported as Io with the
// system's error text.
TEST(MakePrivateFolder, ReportsAFolderThatCannotBeCreated) {
    TempDir temp("data-folder");
    std::ofstream(temp / "file") << "in the way";
    auto made = make_private_folder((temp / "file" / "app").string());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ErrorCode::Io);
    EXPECT_EQ(made.error().message,
              "cannot create " + (temp / "file" / "app").string() + ": Not a directory");
}

TEST(PrepareCookieStore, CreatesAnEmptyOwnerOnlyFile) {
    TempDir temp("data-folder");
    auto store = prepare_cookie_store(temp.path().string());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(*store, (temp / "cookies.sqlite").string());
    EXPECT_EQ(mode_of(*store), 0600u);
    EXPECT_EQ(std::filesystem::file_size(*store), 0u);
}

// 15 is the length of the text written, so an unchanged size shows the existing store's contents
// are kept while 0644 is narrowed to 0600.
TEST(PrepareCookieStore, KeepsAnExistingStoreAndNarrowsItsMode) {
    TempDir temp("data-folder");
    const auto path = temp / "cookies.sqlite";
    std::ofstream(path) << "SQLite format 3";
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(prepare_cookie_store(temp.path().string()));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(std::filesystem::file_size(path), 15u);
}

// The link's target does not exist; it must stay missing afterwards, so nothing is created or
// written through the link.
TEST(PrepareCookieStore, RefusesALinkAndAFolder) {
    TempDir temp("data-folder");
    std::filesystem::create_directory(temp / "elsewhere");
    std::filesystem::create_symlink(temp / "elsewhere" / "target", temp / "cookies.sqlite");
    auto linked = prepare_cookie_store(temp.path().string());
    ASSERT_FALSE(linked);
    EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere" / "target"));

    std::filesystem::create_directory(temp / "elsewhere" / "cookies.sqlite");
    auto folder = prepare_cookie_store((temp / "elsewhere").string());
    ASSERT_FALSE(folder);
}

// The missing folder is not created; the failure comes from opening the store for writing.
TEST(PrepareCookieStore, ReportsAMissingFolder) {
    TempDir temp("data-folder");
    auto store = prepare_cookie_store((temp / "missing").string());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message, "cannot open " +
                                         (temp / "missing" / "cookies.sqlite").string() +
                                         " for writing: No such file or directory");
}

} // namespace
} // namespace platform::shell::gtk
