#include "platform/shell/gtk/download_path.h"

#include "platform/base/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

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

// 2-byte letters: the cut to 239 bytes before ".pdf" falls inside a letter.
const std::string long_umlauts = times("ä", 130) + ".pdf";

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
        // The longest name that leaves room for the engine's backup suffix stays whole.
        DownloadCase{"LongestThatFits",
                     "/d",
                     times("a", 239) + ".pdf",
                     {},
                     "/d/" + times("a", 239) + ".pdf"},
        DownloadCase{
            "OneByteTooLong", "/d", times("a", 240) + ".pdf", {}, "/d/" + times("a", 239) + ".pdf"},
        DownloadCase{"NameAtTheLimitOfTheFileSystem",
                     "/d",
                     times("a", 251) + ".pdf",
                     {},
                     "/d/" + times("a", 239) + ".pdf"},
        DownloadCase{"CutInsideALetter", "/d", long_umlauts, {}, "/d/" + times("ä", 119) + ".pdf"},
        // The number costs four bytes, which come off the name before it.
        DownloadCase{"NumberedLongName",
                     "/d",
                     long_umlauts,
                     {"/d/" + times("ä", 119) + ".pdf"},
                     "/d/" + times("ä", 117) + " (1).pdf"},
        DownloadCase{"NumberedNameThatFitted",
                     "/d",
                     times("a", 239) + ".pdf",
                     {"/d/" + times("a", 239) + ".pdf"},
                     "/d/" + times("a", 235) + " (1).pdf"},
        DownloadCase{"TwoDigitNumber",
                     "/d",
                     times("a", 239) + ".pdf",
                     {"/d/" + times("a", 239) + ".pdf", "/d/" + times("a", 235) + " (1).pdf",
                      "/d/" + times("a", 235) + " (2).pdf", "/d/" + times("a", 235) + " (3).pdf",
                      "/d/" + times("a", 235) + " (4).pdf", "/d/" + times("a", 235) + " (5).pdf",
                      "/d/" + times("a", 235) + " (6).pdf", "/d/" + times("a", 235) + " (7).pdf",
                      "/d/" + times("a", 235) + " (8).pdf", "/d/" + times("a", 235) + " (9).pdf"},
                     "/d/" + times("a", 234) + " (10).pdf"},
        DownloadCase{"NumberedCompoundExtension",
                     "/d",
                     times("b", 250) + ".tar.gz",
                     {"/d/" + times("b", 236) + ".tar.gz"},
                     "/d/" + times("b", 232) + " (1).tar.gz"},
        // A long name cut from a path is still only the last component.
        DownloadCase{
            "LongNameAfterPath", "/d", "../" + times("c", 300), {}, "/d/" + times("c", 243)}),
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

// Every name proposed leaves room for the engine's suffixes, and stays UTF-8, however many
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
            EXPECT_LE(file.size() + engine_backup_suffix.size(), max_file_name_bytes) << file;
            EXPECT_TRUE(is_utf8(file)) << file;
            if (taken > 0) {
                EXPECT_NE(file.find(" (" + std::to_string(taken) + ")"), std::string::npos) << file;
            }
        }
    }
}

// What a row puts in the Downloads folder before the claim.
enum class Kind { File, Folder, LinkToAFileElsewhere, LinkToAFolderElsewhere, LinkToNothing, Fifo };

struct Entry {
    std::string name;
    Kind kind;
};

struct ClaimCase {
    const char* name;
    std::vector<Entry> existing;
    std::string expected;
};

void PrintTo(const ClaimCase& row, std::ostream* out) {
    *out << row.name;
}

bool is_empty_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

// The folder's entries and where its links point, to compare before and after.
std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string line = entry.path().filename().string();
        if (entry.is_symlink())
            line += " -> " + std::filesystem::read_symlink(entry.path()).string();
        entries.insert(line);
    }
    return entries;
}

class ClaimDownloadPath : public testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimDownloadPath, SkipsNamesWhoseFileOrTemporaryFileExistsInAnyForm) {
    const ClaimCase& c = GetParam();
    TempDir temp("download-claim");
    const auto downloads = temp / "Downloads";
    const auto elsewhere = temp / "elsewhere";
    std::filesystem::create_directory(downloads);
    std::filesystem::create_directory(elsewhere);
    std::ofstream(elsewhere / "secret") << "kept";
    for (const Entry& entry : c.existing) {
        const auto path = downloads / entry.name;
        switch (entry.kind) {
        case Kind::File:
            std::ofstream(path) << "kept";
            break;
        case Kind::Folder:
            std::filesystem::create_directory(path);
            break;
        case Kind::LinkToAFileElsewhere:
            std::filesystem::create_symlink(elsewhere / "secret", path);
            break;
        case Kind::LinkToAFolderElsewhere:
            std::filesystem::create_directory_symlink(elsewhere, path);
            break;
        case Kind::LinkToNothing:
            std::filesystem::create_symlink(elsewhere / "nothing", path);
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        }
    }
    const std::set<std::string> before = listing(downloads);

    const DownloadClaim claim = claim_download_path(downloads.string(), "report.pdf");
    EXPECT_EQ(claim.path, (downloads / c.expected).string());
    EXPECT_TRUE(claim.claimed);
    // The name and the engine's names for it are ours now, empty files in the folder.
    const std::string names[] = {c.expected, c.expected + ".wkdownload",
                                 c.expected + ".wkdownload~"};
    std::set<std::string> expected_after = before;
    for (const std::string& name : names) {
        EXPECT_TRUE(is_empty_regular_file(downloads / name)) << name;
        expected_after.insert(name);
    }
    EXPECT_EQ(listing(downloads), expected_after);

    // Released, the folder is as it was; nothing elsewhere was touched at any time.
    release_download_claim(claim);
    EXPECT_EQ(listing(downloads), before);
    EXPECT_EQ(listing(elsewhere), std::set<std::string>{"secret"});
    std::ifstream secret(elsewhere / "secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimDownloadPath,
    testing::Values(
        ClaimCase{"Free", {}, "report.pdf"},
        ClaimCase{"NameTaken", {{"report.pdf", Kind::File}}, "report (1).pdf"},
        ClaimCase{"NameIsALinkToNothing", {{"report.pdf", Kind::LinkToNothing}}, "report (1).pdf"},
        // What an earlier download that never ended may leave.
        ClaimCase{
            "TemporaryNameIsAFile", {{"report.pdf.wkdownload", Kind::File}}, "report (1).pdf"},
        // The engine would write the download through the link, over the file elsewhere.
        ClaimCase{
            "TemporaryNameIsALinkToAFileElsewhere",
            {{"report.pdf", Kind::File}, {"report (1).pdf.wkdownload", Kind::LinkToAFileElsewhere}},
            "report (2).pdf"},
        ClaimCase{"TemporaryNameIsALinkToNothing",
                  {{"report.pdf.wkdownload", Kind::LinkToNothing}},
                  "report (1).pdf"},
        ClaimCase{"TemporaryNameIsALinkToAFolder",
                  {{"report.pdf.wkdownload", Kind::LinkToAFolderElsewhere}},
                  "report (1).pdf"},
        ClaimCase{
            "TemporaryNameIsAFolder", {{"report.pdf.wkdownload", Kind::Folder}}, "report (1).pdf"},
        ClaimCase{
            "TemporaryNameIsAFifo", {{"report.pdf.wkdownload", Kind::Fifo}}, "report (1).pdf"},
        // Replaced when the engine is done with the temporary file.
        ClaimCase{"BackupNameIsALinkToAFileElsewhere",
                  {{"report.pdf.wkdownload~", Kind::LinkToAFileElsewhere}},
                  "report (1).pdf"},
        ClaimCase{"BackupNameIsAFile", {{"report.pdf.wkdownload~", Kind::File}}, "report (1).pdf"},
        ClaimCase{"NamesAndTemporaryNamesTakenInTurn",
                  {{"report.pdf", Kind::File},
                   {"report (1).pdf.wkdownload", Kind::LinkToNothing},
                   {"report (2).pdf", Kind::LinkToAFileElsewhere},
                   {"report (3).pdf.wkdownload", Kind::Fifo},
                   {"report (4).pdf.wkdownload~", Kind::Folder}},
                  "report (5).pdf"}),
    [](const testing::TestParamInfo<ClaimCase>& info) { return info.param.name; });

TEST(ClaimDownloadPathIn, AFolderThatCannotBeWrittenClaimsNothing) {
    TempDir temp("download-claim");
    const std::string missing = (temp / "missing").string();
    const DownloadClaim claim = claim_download_path(missing, "report.pdf");
    EXPECT_EQ(claim.path, missing + "/report.pdf");
    EXPECT_FALSE(claim.claimed);
    release_download_claim(claim);
    EXPECT_EQ(listing(temp.path()), std::set<std::string>{});
}

// A claim that made nothing removes nothing: the files at its names are somebody else's.
TEST(ClaimDownloadPathIn, ReleasingWhatWasNotClaimedRemovesNothing) {
    TempDir temp("download-claim");
    const std::set<std::string> names = {"report.pdf", "report.pdf.wkdownload",
                                         "report.pdf.wkdownload~"};
    for (const std::string& name : names)
        std::ofstream(temp / name) << "kept";
    const DownloadClaim not_claimed{(temp / "report.pdf").string(), false};
    release_download_claim(not_claimed);
    remove_claim_leftovers(not_claimed);
    EXPECT_EQ(listing(temp.path()), names);
}

// What the engine leaves of a saved download: the file and, for most, the backup of our empty
// temporary file; for a blob: URL, written straight to the destination, both our files. Only
// the download's file stays.
TEST(ClaimDownloadPathIn, LeftoversAreRemovedAfterTheDownload) {
    for (bool written_through_the_temporary_name : {true, false}) {
        TempDir temp("download-claim");
        const DownloadClaim claim = claim_download_path(temp.path().string(), "report.pdf");
        ASSERT_TRUE(claim.claimed);
        if (written_through_the_temporary_name)
            std::filesystem::rename(claim.path + ".wkdownload", claim.path);
        else
            std::ofstream(claim.path) << "saved";
        remove_claim_leftovers(claim);
        EXPECT_EQ(listing(temp.path()), std::set<std::string>{"report.pdf"});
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
