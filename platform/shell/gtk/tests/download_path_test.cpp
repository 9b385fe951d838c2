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

// What a row puts in the Downloads folder: files (empty or not), folders, links, a FIFO, and the
// folders downloads are written in (see MakeEntry).
enum class Kind {
    File,
    EmptyFile,
    Folder,
    LinkToAFileElsewhere,
    LinkToAFolderElsewhere,
    LinkToNothing,
    Fifo,
    // A download's folder that its run left: owner-only, the engine's two files in it.
    AbandonedStage,
    // The same, open to others, or with a folder in it: not as a download leaves it.
    StageOpenToOthers,
    StageWithAFolder,
};

struct Entry {
    std::string name;
    Kind kind;
};

// The folder a row's Downloads folder is made in: "Downloads", and "elsewhere" with a file
// "secret" that links point at, which must never change.
class DownloadsFixture {
  public:
    DownloadsFixture() {
        std::filesystem::create_directory(downloads);
        std::filesystem::create_directory(elsewhere);
        std::ofstream(elsewhere / "secret") << "kept";
    }

    void make(const std::vector<Entry>& entries) const {
        for (const Entry& entry : entries)
            make_entry(entry);
    }

    // Whether everything outside the Downloads folder is as it was made.
    bool elsewhere_untouched() const {
        std::ifstream secret(elsewhere / "secret");
        return listing(elsewhere) == std::set<std::string>{"secret"} &&
               std::string(std::istreambuf_iterator<char>(secret), {}) == "kept";
    }

    TempDir temp{"download-path"};
    const std::filesystem::path downloads = temp / "Downloads";
    const std::filesystem::path elsewhere = temp / "elsewhere";

  private:
    void make_entry(const Entry& entry) const {
        const auto path = downloads / entry.name;
        switch (entry.kind) {
        case Kind::File:
            std::ofstream(path) << "kept";
            break;
        case Kind::EmptyFile:
            std::ofstream{path};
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
        case Kind::AbandonedStage:
        case Kind::StageOpenToOthers:
        case Kind::StageWithAFolder:
            std::filesystem::create_directory(path);
            ::chmod(path.c_str(), entry.kind == Kind::StageOpenToOthers ? 0755 : 0700);
            std::ofstream{path / stage_file_name};
            std::ofstream(path / (std::string(stage_file_name) + ".wkdownload")) << "partial";
            if (entry.kind == Kind::StageWithAFolder)
                std::filesystem::create_directory(path / "inner");
            break;
        }
    }
};

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Whether `path` is a file of its own, no link.
bool is_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

struct PublishCase {
    const char* name;
    std::vector<Entry> existing;
    std::string expected;
};

void PrintTo(const PublishCase& row, std::ostream* out) {
    *out << row.name;
}

class PublishDownload : public testing::TestWithParam<PublishCase> {};

// A download is written in a folder of its own and gets its name only when complete: the first
// name of which nothing exists in any form, nor at the engine's names for it.
TEST_P(PublishDownload, SkipsNamesWhoseFileOrTemporaryFileExistsInAnyForm) {
    const PublishCase& c = GetParam();
    DownloadsFixture fixture;
    fixture.make(c.existing);
    const std::set<std::string> before = listing(fixture.downloads);
    const std::string expected = (fixture.downloads / c.expected).string();

    EXPECT_EQ(free_download_path(fixture.downloads.string(), "report.pdf"), expected);
    Result<DownloadStage> stage = DownloadStage::make(fixture.downloads.string());
    ASSERT_TRUE(stage) << stage.error().message;
    std::ofstream(stage->file()) << "saved";
    // While it is written, nothing in the folder but its own hidden one is new.
    std::set<std::string> while_written = before;
    while_written.insert(std::filesystem::path(stage->folder()).filename().string());
    EXPECT_EQ(listing(fixture.downloads), while_written);

    Result<std::string> published = stage->publish("report.pdf");
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_EQ(*published, expected);
    EXPECT_TRUE(is_regular_file(expected));
    EXPECT_EQ(contents(expected), "saved");
    std::set<std::string> after = before;
    after.insert(c.expected);
    EXPECT_EQ(listing(fixture.downloads), after);
    EXPECT_TRUE(fixture.elsewhere_untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishDownload,
    testing::Values(
        PublishCase{"Free", {}, "report.pdf"},
        PublishCase{"NameTaken", {{"report.pdf", Kind::File}}, "report (1).pdf"},
        PublishCase{
            "NameIsALinkToNothing", {{"report.pdf", Kind::LinkToNothing}}, "report (1).pdf"},
        // What a download of another browser on the same engine, or of an earlier run that
        // never ended, shows.
        PublishCase{
            "TemporaryNameIsAFile", {{"report.pdf.wkdownload", Kind::File}}, "report (1).pdf"},
        PublishCase{
            "TemporaryNameIsALinkToAFileElsewhere",
            {{"report.pdf", Kind::File}, {"report (1).pdf.wkdownload", Kind::LinkToAFileElsewhere}},
            "report (2).pdf"},
        PublishCase{"TemporaryNameIsALinkToNothing",
                    {{"report.pdf.wkdownload", Kind::LinkToNothing}},
                    "report (1).pdf"},
        PublishCase{"TemporaryNameIsALinkToAFolder",
                    {{"report.pdf.wkdownload", Kind::LinkToAFolderElsewhere}},
                    "report (1).pdf"},
        PublishCase{
            "TemporaryNameIsAFolder", {{"report.pdf.wkdownload", Kind::Folder}}, "report (1).pdf"},
        PublishCase{
            "TemporaryNameIsAFifo", {{"report.pdf.wkdownload", Kind::Fifo}}, "report (1).pdf"},
        PublishCase{"BackupNameIsALinkToAFileElsewhere",
                    {{"report.pdf.wkdownload~", Kind::LinkToAFileElsewhere}},
                    "report (1).pdf"},
        PublishCase{
            "BackupNameIsAFile", {{"report.pdf.wkdownload~", Kind::File}}, "report (1).pdf"},
        PublishCase{"NamesAndTemporaryNamesTakenInTurn",
                    {{"report.pdf", Kind::File},
                     {"report (1).pdf.wkdownload", Kind::LinkToNothing},
                     {"report (2).pdf", Kind::LinkToAFileElsewhere},
                     {"report (3).pdf.wkdownload", Kind::Fifo},
                     {"report (4).pdf.wkdownload~", Kind::Folder}},
                    "report (5).pdf"}),
    [](const testing::TestParamInfo<PublishCase>& info) { return info.param.name; });

// A name taken between the proposal and the end of the download, by a link planted there or a
// file of the user's, is skipped then: nothing is ever replaced or written through.
TEST(PublishDownloadLate, ANameTakenMeanwhileIsSkipped) {
    for (Kind planted : {Kind::LinkToAFileElsewhere, Kind::LinkToNothing, Kind::File}) {
        DownloadsFixture fixture;
        const std::string proposed = free_download_path(fixture.downloads.string(), "report.pdf");
        Result<DownloadStage> stage = DownloadStage::make(fixture.downloads.string());
        ASSERT_TRUE(stage) << stage.error().message;
        std::ofstream(stage->file()) << "saved";
        fixture.make({{"report.pdf", planted}});
        std::set<std::string> after = listing(fixture.downloads);
        after.erase(std::filesystem::path(stage->folder()).filename().string());
        after.insert("report (1).pdf");

        Result<std::string> published = stage->publish("report.pdf");
        ASSERT_TRUE(published) << published.error().message;
        EXPECT_EQ(*published, (fixture.downloads / "report (1).pdf").string());
        EXPECT_EQ(contents(*published), "saved");
        EXPECT_EQ(listing(fixture.downloads), after);
        EXPECT_TRUE(fixture.elsewhere_untouched());
        if (planted == Kind::File) {
            EXPECT_EQ(contents(proposed), "kept");
        }
    }
}

// The folder a download is written in: hidden, owner-only, and gone with what is in it when
// the download ends without being published (failed, stopped, cancelled at quit).
TEST(DownloadStageIn, IsPrivateAndRemovedWithItsFiles) {
    DownloadsFixture fixture;
    {
        Result<DownloadStage> stage = DownloadStage::make(fixture.downloads.string());
        ASSERT_TRUE(stage) << stage.error().message;
        const std::filesystem::path folder = stage->folder();
        EXPECT_EQ(folder.parent_path(), fixture.downloads);
        EXPECT_TRUE(folder.filename().string().starts_with(stage_prefix));
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(std::filesystem::path(stage->file()).parent_path(), folder);
        std::ofstream(stage->file()) << "partial";
        std::ofstream(stage->file() + ".wkdownload") << "partial";
        // Moved, it is still one folder that goes.
        DownloadStage moved = std::move(*stage);
        EXPECT_EQ(moved.folder(), folder.string());
    }
    EXPECT_EQ(listing(fixture.downloads), std::set<std::string>{});
}

TEST(DownloadStageIn, AFolderThatCannotBeWrittenFailsSayingWhy) {
    DownloadsFixture fixture;
    const std::string missing = (fixture.downloads / "missing").string();
    Result<DownloadStage> stage = DownloadStage::make(missing);
    ASSERT_FALSE(stage);
    EXPECT_EQ(stage.error().message, "cannot write in " + missing + ": No such file or directory");
    EXPECT_EQ(listing(fixture.downloads), std::set<std::string>{});
}

// The download's file is gone when it should get its name (the folder was emptied under it):
// the failure says why, and the folder still goes with the object.
TEST(DownloadStageIn, PublishingWhatIsGoneFails) {
    DownloadsFixture fixture;
    {
        Result<DownloadStage> stage = DownloadStage::make(fixture.downloads.string());
        ASSERT_TRUE(stage) << stage.error().message;
        Result<std::string> published = stage->publish("report.pdf");
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().message, "cannot move it to " +
                                                 (fixture.downloads / "report.pdf").string() +
                                                 ": No such file or directory");
    }
    EXPECT_EQ(listing(fixture.downloads), std::set<std::string>{});
}

struct AbandonedCase {
    const char* name;
    std::vector<Entry> existing;
    // What is left of them.
    std::set<std::string> kept;
    std::size_t removed;
};

void PrintTo(const AbandonedCase& row, std::ostream* out) {
    *out << row.name;
}

class RemoveAbandonedDownloads : public testing::TestWithParam<AbandonedCase> {};

TEST_P(RemoveAbandonedDownloads, RemovesOnlyWhatIsProvablyADownloadsOfTheApp) {
    const AbandonedCase& c = GetParam();
    DownloadsFixture fixture;
    fixture.make(c.existing);
    EXPECT_EQ(remove_abandoned_downloads(fixture.downloads.string()), c.removed);
    std::set<std::string> kept;
    for (const std::string& line : listing(fixture.downloads))
        kept.insert(line.substr(0, line.find(" -> ")));
    EXPECT_EQ(kept, c.kept);
    EXPECT_TRUE(fixture.elsewhere_untouched());
}

const std::string stage_a = std::string(stage_prefix) + "a1B2c3";
const std::string stage_b = std::string(stage_prefix) + "Zz9Yy8";

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveAbandonedDownloads,
    testing::Values(
        AbandonedCase{"Nothing", {}, {}, 0},
        AbandonedCase{"AbandonedStages",
                      {{stage_a, Kind::AbandonedStage}, {stage_b, Kind::AbandonedStage}},
                      {},
                      2},
        AbandonedCase{"StageBesideTheUsersFiles",
                      {{stage_a, Kind::AbandonedStage},
                       {"report.pdf", Kind::File},
                       {"notes.txt", Kind::EmptyFile}},
                      {"report.pdf", "notes.txt"},
                      1},
        AbandonedCase{"StageOpenToOthers", {{stage_a, Kind::StageOpenToOthers}}, {stage_a}, 0},
        AbandonedCase{"StageWithAFolderInIt", {{stage_a, Kind::StageWithAFolder}}, {stage_a}, 0},
        AbandonedCase{"NameOfAnotherLength",
                      {{std::string(stage_prefix) + "abc", Kind::AbandonedStage},
                       {stage_a + "x", Kind::AbandonedStage}},
                      {std::string(stage_prefix) + "abc", stage_a + "x"},
                      0},
        AbandonedCase{
            "StageNameOnALinkToAFolder", {{stage_a, Kind::LinkToAFolderElsewhere}}, {stage_a}, 0},
        AbandonedCase{"StageNameOnAFile", {{stage_a, Kind::EmptyFile}}, {stage_a}, 0},
        // What earlier versions left: the download's name, its temporary and its backup name,
        // all three empty.
        AbandonedCase{"EarlierVersionsClaim",
                      {{"big.bin", Kind::EmptyFile},
                       {"big.bin.wkdownload", Kind::EmptyFile},
                       {"big.bin.wkdownload~", Kind::EmptyFile}},
                      {},
                      1},
        AbandonedCase{"ClaimWhoseFileHasData",
                      {{"big.bin", Kind::File},
                       {"big.bin.wkdownload", Kind::EmptyFile},
                       {"big.bin.wkdownload~", Kind::EmptyFile}},
                      {"big.bin", "big.bin.wkdownload", "big.bin.wkdownload~"},
                      0},
        AbandonedCase{"ClaimWhoseTemporaryHasData",
                      {{"big.bin", Kind::EmptyFile},
                       {"big.bin.wkdownload", Kind::File},
                       {"big.bin.wkdownload~", Kind::EmptyFile}},
                      {"big.bin", "big.bin.wkdownload", "big.bin.wkdownload~"},
                      0},
        AbandonedCase{"ClaimWithALink",
                      {{"big.bin", Kind::EmptyFile},
                       {"big.bin.wkdownload", Kind::LinkToAFileElsewhere},
                       {"big.bin.wkdownload~", Kind::EmptyFile}},
                      {"big.bin", "big.bin.wkdownload", "big.bin.wkdownload~"},
                      0},
        // Another browser's download under way: the name and its temporary file, no backup.
        AbandonedCase{"AnotherBrowsersDownload",
                      {{"big.bin", Kind::EmptyFile}, {"big.bin.wkdownload", Kind::File}},
                      {"big.bin", "big.bin.wkdownload"},
                      0},
        AbandonedCase{"EmptyFileAndEmptyTemporaryAlone",
                      {{"big.bin", Kind::EmptyFile}, {"big.bin.wkdownload", Kind::EmptyFile}},
                      {"big.bin", "big.bin.wkdownload"},
                      0},
        AbandonedCase{"BackupNameAlone", {{".wkdownload~", Kind::EmptyFile}}, {".wkdownload~"}, 0},
        // GLib's temporary name: any program writing with GLib makes these.
        AbandonedCase{"PartialUnderGlibsName",
                      {{".goutputstream-AB12CD", Kind::File}},
                      {".goutputstream-AB12CD"},
                      0}),
    [](const testing::TestParamInfo<AbandonedCase>& info) { return info.param.name; });

// A download under way holds its folder locked: a start that looks for what earlier runs left
// (another process of the app, with a data folder of its own) leaves it.
TEST(RemoveAbandonedDownloadsBeside, ADownloadUnderWay) {
    DownloadsFixture fixture;
    Result<DownloadStage> stage = DownloadStage::make(fixture.downloads.string());
    ASSERT_TRUE(stage) << stage.error().message;
    std::ofstream(stage->file()) << "partial";
    EXPECT_EQ(remove_abandoned_downloads(fixture.downloads.string()), 0u);
    EXPECT_EQ(contents(stage->file()), "partial");
}

// Another user's folder of that name is theirs.
TEST(RemoveAbandonedDownloadsBeside, AnotherUsersStage) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    DownloadsFixture fixture;
    fixture.make({{stage_a, Kind::AbandonedStage}});
    ASSERT_EQ(::chown((fixture.downloads / stage_a).c_str(), 65534, 65534), 0);
    EXPECT_EQ(remove_abandoned_downloads(fixture.downloads.string()), 0u);
    EXPECT_EQ(listing(fixture.downloads), std::set<std::string>{stage_a});
}

TEST(RemoveAbandonedDownloadsBeside, AFolderThatIsNotThere) {
    DownloadsFixture fixture;
    EXPECT_EQ(remove_abandoned_downloads((fixture.downloads / "missing").string()), 0u);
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
