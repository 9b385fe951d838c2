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

// `text` written `count` times.
std::string times(std::string_view text, std::size_t count) {
    std::string repeated;
    for (std::size_t i = 0; i < count; ++i)
        repeated += text;
    return repeated;
}

// Whether the bytes form valid UTF-8 (no overlong forms or surrogates are made by these tests,
// so the lead bytes' lengths suffice).
bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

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

// "x" then 2-byte letters: the cut to 240 bytes before ".pdf" falls inside a letter.
const std::string long_umlauts = "x" + times("ä", 130) + ".pdf";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProposeDownloadPath,
    testing::Values(
        DownloadCase{"Free", "/d", "report.pdf", {}, "/d/report.pdf"},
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
        DownloadCase{"LeadingDot", "/d", ".profile", {"/d/.profile"}, "/d/ (1).profile"},
        DownloadCase{"PathInName", "/d", "../../etc/passwd", {}, "/d/passwd"},
        DownloadCase{"DotDot", "/d", "..", {}, "/d/download"},
        DownloadCase{"Empty", "/d", "", {"/d/download"}, "/d/download (1)"},
        // The longest name that leaves room for the engine's temporary suffix stays whole.
        DownloadCase{"LongestThatFits",
                     "/d",
                     times("a", 240) + ".pdf",
                     {},
                     "/d/" + times("a", 240) + ".pdf"},
        DownloadCase{
            "OneByteTooLong", "/d", times("a", 241) + ".pdf", {}, "/d/" + times("a", 240) + ".pdf"},
        DownloadCase{"NameAtTheLimitOfTheFileSystem",
                     "/d",
                     times("a", 251) + ".pdf",
                     {},
                     "/d/" + times("a", 240) + ".pdf"},
        DownloadCase{"CutInsideALetter", "/d", long_umlauts, {}, "/d/x" + times("ä", 119) + ".pdf"},
        // The number costs four bytes, which come off the name before it.
        DownloadCase{"NumberedLongName",
                     "/d",
                     long_umlauts,
                     {"/d/x" + times("ä", 119) + ".pdf"},
                     "/d/x" + times("ä", 117) + " (1).pdf"},
        DownloadCase{"NumberedNameThatFitted",
                     "/d",
                     times("a", 240) + ".pdf",
                     {"/d/" + times("a", 240) + ".pdf"},
                     "/d/" + times("a", 236) + " (1).pdf"},
        DownloadCase{"TwoDigitNumber",
                     "/d",
                     times("a", 240) + ".pdf",
                     {"/d/" + times("a", 240) + ".pdf", "/d/" + times("a", 236) + " (1).pdf",
                      "/d/" + times("a", 236) + " (2).pdf", "/d/" + times("a", 236) + " (3).pdf",
                      "/d/" + times("a", 236) + " (4).pdf", "/d/" + times("a", 236) + " (5).pdf",
                      "/d/" + times("a", 236) + " (6).pdf", "/d/" + times("a", 236) + " (7).pdf",
                      "/d/" + times("a", 236) + " (8).pdf", "/d/" + times("a", 236) + " (9).pdf"},
                     "/d/" + times("a", 235) + " (10).pdf"},
        DownloadCase{"NumberedCompoundExtension",
                     "/d",
                     times("b", 250) + ".tar.gz",
                     {"/d/" + times("b", 237) + ".tar.gz"},
                     "/d/" + times("b", 233) + " (1).tar.gz"},
        // A long name cut from a path is still only the last component.
        DownloadCase{
            "LongNameAfterPath", "/d", "../" + times("c", 300), {}, "/d/" + times("c", 244)}),
    [](const testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

struct ShortenCase {
    const char* name;
    std::string file_name;
    std::size_t max_bytes;
    std::string expected;
};

void PrintTo(const ShortenCase& row, std::ostream* out) {
    *out << row.name;
}

class ShortenFileName : public testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenFileName, KeepsTheExtensionAndWholeLetters) {
    const ShortenCase& c = GetParam();
    const std::string shortened = shorten_file_name(c.file_name, c.max_bytes);
    EXPECT_EQ(shortened, c.expected);
    EXPECT_LE(shortened.size(), c.max_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortenFileName,
    testing::Values(
        ShortenCase{"FitsUnchanged", times("a", 240) + ".pdf", 244, times("a", 240) + ".pdf"},
        ShortenCase{"ExtensionKept", times("a", 250) + ".pdf", 244, times("a", 240) + ".pdf"},
        ShortenCase{"CompoundExtensionKept", times("a", 250) + ".tar.gz", 244,
                    times("a", 237) + ".tar.gz"},
        // The text after the first dot is too long for an extension: the last one is kept.
        ShortenCase{"DotsInTheText", "Report v1." + times("b", 250) + ".pdf", 244,
                    "Report v1." + times("b", 230) + ".pdf"},
        ShortenCase{"AbsurdExtensionDropped", "a." + times("b", 300), 244, "a." + times("b", 242)},
        ShortenCase{"ExtensionOfTheLongestKeptLength", times("a", 250) + "." + times("e", 31), 244,
                    times("a", 212) + "." + times("e", 31)},
        ShortenCase{"ExtensionOneByteTooLong", times("a", 250) + "." + times("e", 32), 244,
                    times("a", 244)},
        ShortenCase{"NoDot", times("a", 300), 244, times("a", 244)},
        ShortenCase{"LongDotFile", "." + times("a", 300), 244, "." + times("a", 243)},
        ShortenCase{"ExtensionWithLetters", times("a", 250) + ".übung", 244,
                    times("a", 237) + ".übung"},
        // UTF-8 boundaries: letters of two, three and four bytes, the cut inside each of them
        // and just after one.
        ShortenCase{"TwoByteCutInside", "x" + times("ä", 130) + ".pdf", 244,
                    "x" + times("ä", 119) + ".pdf"},
        ShortenCase{"TwoByteCutAfter", times("ä", 130) + ".pdf", 244, times("ä", 120) + ".pdf"},
        ShortenCase{"ThreeByteCutAfterFirstByte", "x" + times("€", 100) + ".pdf", 244,
                    "x" + times("€", 79) + ".pdf"},
        ShortenCase{"ThreeByteCutAfterSecondByte", "xy" + times("€", 100) + ".pdf", 244,
                    "xy" + times("€", 79) + ".pdf"},
        ShortenCase{"ThreeByteCutAfter", times("€", 100) + ".pdf", 244, times("€", 80) + ".pdf"},
        ShortenCase{"FourByteCutAfterFirstByte", "xyz" + times("😀", 70) + ".pdf", 244,
                    "xyz" + times("😀", 59) + ".pdf"},
        ShortenCase{"FourByteCutAfterThirdByte", "x" + times("😀", 70) + ".pdf", 244,
                    "x" + times("😀", 59) + ".pdf"},
        ShortenCase{"FourByteCutAfter", times("😀", 70) + ".pdf", 244, times("😀", 60) + ".pdf"},
        // Bytes that are not UTF-8 are cut where they must be, not stepped back over.
        ShortenCase{"NotUtf8", times("\x80", 300) + ".pdf", 244, times("\x80", 237) + ".pdf"},
        // Nothing but the extension would be left: the name is cut as it is.
        ShortenCase{"RoomForTheExtensionOnly", "abcdef.pdf", 4, "abcd"}),
    [](const testing::TestParamInfo<ShortenCase>& info) { return info.param.name; });

// Every name proposed leaves room for the engine's suffix, and stays UTF-8, however many
// numbers were taken before it.
TEST(NumberedDownloadNames, EveryOneLeavesRoomForTheSuffix) {
    const std::string names[] = {times("a", 300) + ".pdf", "x" + times("ä", 200) + ".tar.gz",
                                 times("😀", 80), "." + times("€", 100),
                                 "Report v1." + times("b", 250) + ".pdf"};
    for (const std::string& name : names) {
        for (int taken = 0; taken < 120; taken += 7) {
            int asked = 0;
            const std::string path = propose_download_path(
                "/d", name, [&](const std::string&) { return asked++ < taken; });
            const std::string file = path.substr(3);
            EXPECT_LE(file.size() + engine_temporary_suffix.size(), max_file_name_bytes) << file;
            EXPECT_TRUE(is_utf8(file)) << file;
            if (taken > 0) {
                EXPECT_NE(file.find(" (" + std::to_string(taken) + ")"), std::string::npos) << file;
            }
        }
    }
}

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
