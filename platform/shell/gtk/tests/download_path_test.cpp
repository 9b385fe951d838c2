#include "platform/shell/gtk/download_path.h"

#include "platform/base/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

namespace platform::shell::gtk {
namespace {

using platform::test_support::TempDir;

struct DownloadCase {
    const char* name;
    std::string directory;
    std::string suggested;
    std::set<std::string> existing;
    std::string expected;
};

// A failing row is named by its name, not by its bytes.
void PrintTo(const DownloadCase& row, std::ostream* out) {
    *out << row.name;
}

class ProposeDownloadPath : public testing::TestWithParam<DownloadCase> {};

TEST_P(ProposeDownloadPath, TakesTheFirstFreeName) {
    const DownloadCase& c = GetParam();
    EXPECT_EQ(
        propose_download_path(c.directory, c.suggested,
                              [&](const std::string& path) { return c.existing.contains(path); }),
        c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProposeDownloadPath,
    testing::Values(DownloadCase{"Free", "/d", "report.pdf", {}, "/d/report.pdf"},
                    DownloadCase{"DirectoryWithSlash", "/d/", "report.pdf", {}, "/d/report.pdf"},
                    DownloadCase{"SecondNumber",
                                 "/d",
                                 "report.pdf",
                                 {"/d/report.pdf", "/d/report (1).pdf"},
                                 "/d/report (2).pdf"},
                    DownloadCase{"SplitAtFirstDot",
                                 "/d",
                                 "archive.tar.gz",
                                 {"/d/archive.tar.gz"},
                                 "/d/archive (1).tar.gz"},
                    DownloadCase{"NoDot", "/d", "README", {"/d/README"}, "/d/README (1)"},
                    DownloadCase{
                        "LeadingDot", "/d", ".profile", {"/d/.profile"}, "/d/ (1).profile"},
                    DownloadCase{"PathInName", "/d", "../../etc/passwd", {}, "/d/passwd"},
                    DownloadCase{"DotDot", "/d", "..", {}, "/d/download"},
                    DownloadCase{"Empty", "/d", "", {"/d/download"}, "/d/download (1)"}),
    [](const testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The configured folder as GLib reports it, relative to the home folder (nullptr: none).
struct FolderCase {
    const char* name;
    const char* configured;
    // Relative to the home folder.
    std::string expected;
};

void PrintTo(const FolderCase& row, std::ostream* out) {
    *out << row.name;
}

class DownloadsFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(DownloadsFolder, IsMadeWhenMissing) {
    const FolderCase& c = GetParam();
    TempDir home("downloads-folder");
    std::string configured;
    if (c.configured)
        configured = std::string(c.configured).starts_with("/")
                         ? home.path().string() + c.configured
                         : std::string(c.configured);
    auto folder =
        downloads_folder(c.configured ? configured.c_str() : nullptr, home.path().string());
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, (home / c.expected).string());
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    // Nothing else appears in the home folder.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, std::set<std::string>{c.expected.substr(0, c.expected.find('/'))});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadsFolder,
    testing::Values(FolderCase{"NoneConfigured", nullptr, "Downloads"},
                    // user-dirs switches a folder off by naming the home folder.
                    FolderCase{"ConfiguredAsHome", "", "Downloads"},
                    FolderCase{"ConfiguredAsHomeWithSlash", "/", "Downloads"},
                    FolderCase{"Empty", "", "Downloads"},
                    FolderCase{"Relative", "Downloads", "Downloads"},
                    FolderCase{"ConfiguredElsewhere", "/Files/Web", "Files/Web"},
                    FolderCase{"ConfiguredWithSlash", "/Dl/", "Dl"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

TEST(DownloadsFolderOfItsOwn, IsMadeOwnerOnly) {
    TempDir home("downloads-folder");
    auto folder = downloads_folder(nullptr, home.path().string());
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(mode_of(home / "Downloads"), 0700u);
}

TEST(DownloadsFolderOfItsOwn, AnExistingFolderIsLeftAsItIs) {
    TempDir home("downloads-folder");
    std::filesystem::create_directory(home / "Downloads");
    ::chmod((home / "Downloads").c_str(), 0755);
    std::ofstream(home / "Downloads" / "kept") << "kept";
    auto folder = downloads_folder(nullptr, (home.path().string() + "/"));
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, (home / "Downloads").string());
    EXPECT_EQ(mode_of(home / "Downloads"), 0755u);
    EXPECT_TRUE(std::filesystem::exists(home / "Downloads" / "kept"));
}

TEST(DownloadsFolderOfItsOwn, ALinkToAFolderIsFollowed) {
    TempDir home("downloads-folder");
    std::filesystem::create_directory(home / "elsewhere");
    std::filesystem::create_directory_symlink(home / "elsewhere", home / "Downloads");
    auto folder = downloads_folder(nullptr, home.path().string());
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, (home / "Downloads").string());
}

// What cannot be a Downloads folder fails with a description and makes nothing.
TEST(DownloadsFolderOfItsOwn, FailsSayingWhy) {
    {
        TempDir home("downloads-folder");
        std::ofstream(home / "Downloads") << "a file";
        auto folder = downloads_folder(nullptr, home.path().string());
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().message, (home / "Downloads").string() + " is not a folder");
    }
    {
        TempDir home("downloads-folder");
        std::filesystem::create_symlink(home / "nowhere", home / "Downloads");
        auto folder = downloads_folder(nullptr, home.path().string());
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().message,
                  "cannot read " + (home / "Downloads").string() + ": No such file or directory");
    }
    {
        TempDir temp("downloads-folder");
        const std::string home = (temp / "gone").string();
        auto folder = downloads_folder(nullptr, home);
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().message,
                  "cannot create " + home + "/Downloads: No such file or directory");
        EXPECT_FALSE(std::filesystem::exists(home));
    }
    {
        TempDir home("downloads-folder");
        std::ofstream(home / "Files") << "a file";
        const std::string configured = (home / "Files" / "Web").string();
        auto folder = downloads_folder(configured.c_str(), home.path().string());
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().message, "cannot create " + configured + ": Not a directory");
    }
    for (const char* home : {"", "relative/home"}) {
        auto folder = downloads_folder(nullptr, home);
        ASSERT_FALSE(folder) << home;
        EXPECT_EQ(folder.error().message, "there is no home folder to keep downloads in");
    }
}

} // namespace
} // namespace platform::shell::gtk
