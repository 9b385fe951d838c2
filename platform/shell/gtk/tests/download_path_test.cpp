#include "platform/shell/gtk/download_path.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform::shell::gtk {
namespace {

struct DownloadCase {
    const char* name;
    std::string directory;
    std::string suggested;
    std::set<std::string> existing;
    std::string expected;
};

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

} // namespace
} // namespace platform::shell::gtk
