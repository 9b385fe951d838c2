/*
 * Tests the updater's install step on a real folder tree. The fixture builds a temporary
 * Applications folder holding an old bundle, signs tar.gz packages made from JSON entry lists, and
 * calls detail::install. Each refusal or failure is checked by comparing a snapshot of the tree
 * before and after. expect_clean checks that no work folder is left in tmp or beside the bundle.
 * The small-disk and bind-mount tests run the install in a forked child with a mount namespace of
 * its own, which reports back through a pipe; those tests skip unless run as root. Clean-up of
 * work folders left by killed installs is tested on its own and while installs run.
 */
#include "fixtures.h"

#include "platform/updater/install_detail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace platform::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every entry below a folder: its kind, mode and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // recursive_directory_iterator does not follow directory symlinks by default, so a link to a
    // folder elsewhere is recorded as a link and what it points to is not walked.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // lstat describes the entry itself, so a symlink's own mode is recorded and its target is
        // read separately below.
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        // The value starts with the whole st_mode, so a change of file type or of any permission
        // bit, set-user-id included, makes two snapshots differ.
        std::string value = std::to_string(info.st_mode) + ":";
        if (S_ISLNK(info.st_mode))
            value += fs::read_symlink(it->path()).string();
        else if (S_ISREG(info.st_mode))
            value += test::read_text(it->path());
        // Keys are relative to root, so snapshots of one tree taken at different times compare
        // equal exactly when nothing changed.
        out[fs::relative(it->path(), root).string()] = value;
    }
    return out;
}

// Entries are JSON objects for test::make_package; a file carries its content and a numeric mode,
// 0644 unless given.
json file(const std::string& name, const std::string& data, int mode = 0644) {
    return {{"name", name}, {"type", "file"}, {"data", data}, {"mode", mode}};
}
json dir(const std::string& name) {
    return {{"name", name}, {"type", "dir"}};
}
// One object shape serves both symbolic and hard links: type chooses which, and target is the link
// text written into the archive.
json link(const std::string& name, const std::string& target, const char* type = "symlink") {
    return {{"name", name}, {"type", type}, {"target", target}};
}

// A good bundle's entries, with extra entries appended.
json bundle_entries(json extra = json::array()) {
    // The executable at Contents/MacOS/velmora is the path bundle_executable names;
    // PackageWithoutTheProgramIsRefused shows a package lacking it is refused.
    json entries = {dir("Velmora.app/"), dir("Velmora.app/Contents/"),
                    dir("Velmora.app/Contents/MacOS/"),
                    file("Velmora.app/Contents/MacOS/velmora", "new program", 0755)};
    // Extras are appended after the program, so the good entries always come first in the archive.
    for (auto& entry : extra)
        entries.push_back(entry);
    return entries;
}

// Each test gets its own temporary folder with Applications holding the old bundle and a tmp
// folder, while the signing key is shared by the whole suite.
class Install : public testing::Test {
  protected:
    // Made once for the suite and kept through static pointers, so every test signs with the same
    // key; TearDownTestSuite deletes the key before the folder that holds it.
    static void SetUpTestSuite() {
        s_keys = new test_support::TempDir("velmora-install-keys");
        s_key = new test::SigningKey(test::SigningKey::make(s_keys->path(), "release"));
    }
    static void TearDownTestSuite() {
        delete s_key;
        delete s_keys;
    }

    // The old bundle has an Info.plist that no package holds, so a finished install shows by its
    // absence; m_before is the tree the refusal tests compare against.
    void SetUp() override {
        fs::create_directories(apps() / "Velmora.app" / "Contents" / "MacOS");
        fs::create_directories(temp());
        test::write_text(bundle() / "Contents" / "MacOS" / "velmora", "old program");
        fs::permissions(bundle() / "Contents" / "MacOS" / "velmora", fs::perms(0755));
        test::write_text(bundle() / "Contents" / "Info.plist", "old info");
        m_before = snapshot(apps());
    }

    fs::path apps() const { return m_dir / "Applications"; }
    fs::path bundle() const { return apps() / "Velmora.app"; }
    fs::path temp() const { return m_dir / "tmp"; }

    // A signed release of the package made from entries.
    std::pair<Release, Package> package(const json& entries, const std::string& name = "package") {
        // The package file lies in m_dir, outside both Applications and tmp, so it never shows in
        // snapshot or expect_clean.
        fs::path path = m_dir / (name + ".tar.gz");
        test::make_package(path, entries);
        Release release;
        release.version = "1.0.4";
        // The signature is made over the file as written, so altering its bytes afterwards must
        // fail verification, as SignatureIsCheckedAgain checks.
        release.signature = test::sign(*s_key, path, "version:1.0.4");
        release.pubkey = s_key->key;
        return {release, test::open_package(path)};
    }

    // allow_exchange selects between the exchange swap and moving the old bundle aside, the two
    // paths the scoped traces name.
    Result<void> install(const Release& release, const Package& archive,
                         bool allow_exchange = true) {
        detail::InstallOptions options;
        options.bundle = bundle();
        options.temp_dir = temp();
        options.allow_exchange = allow_exchange;
        return detail::install(release, archive, options);
    }

    // Nothing is left behind in the temporary folder or beside the bundle.
    void expect_clean() {
        // A work folder may be made in tmp or beside the bundle in Applications, so both places
        // are checked.
        EXPECT_TRUE(fs::is_empty(temp()));
        std::vector<std::string> beside;
        // Any leftover beside the bundle, a work folder or a moved-aside old bundle, makes this
        // list longer than the single expected name.
        for (const auto& entry : fs::directory_iterator(apps()))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"Velmora.app"});
    }

    // Members initialise in declaration order, so m_temp exists before m_dir copies its path.
    test_support::TempDir m_temp{"velmora-install"};
    fs::path m_dir = m_temp.path();
    // Filled by SetUp after the old bundle is written and before any install.
    std::map<std::string, std::string> m_before;

    // Static so the key outlives each test's fixture; set in SetUpTestSuite and freed in
    // TearDownTestSuite.
    static test_support::TempDir* s_keys;
    static test::SigningKey* s_key;
};

test_support::TempDir* Install::s_keys = nullptr;
test::SigningKey* Install::s_key = nullptr;

TEST_F(Install, GoodPackageSwapsTheBundle) {
    // Both swap methods run in one fixture, so the second pass installs over the bundle the first
    // pass put in place, and expect_clean runs after each.
    for (bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchange" : "move aside");
        // The extras cover a nested folder, a relative symlink, a hard link whose target is an
        // archive path, and a file with mode 04755.
        auto [release, archive] = package(
            bundle_entries({dir("Velmora.app/Contents/Resources/"),
                            file("Velmora.app/Contents/Resources/data", "data"),
                            link("Velmora.app/Contents/Resources/program", "../MacOS/velmora"),
                            link("Velmora.app/Contents/Resources/copy",
                                 "Velmora.app/Contents/Resources/data", "hardlink"),
                            file("Velmora.app/Contents/setuid", "x", 04755)}));
        auto installed = install(release, archive, exchange);
        ASSERT_TRUE(installed) << installed.error().message;
        // Both the new content and the owner execute bit must survive unpacking.
        EXPECT_EQ(test::read_text(bundle_executable(bundle())), "new program");
        EXPECT_EQ(fs::status(bundle_executable(bundle())).permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec);
        // Info.plist existed only in the old bundle, so its absence shows the bundle was replaced
        // rather than merged into.
        EXPECT_FALSE(fs::exists(bundle() / "Contents" / "Info.plist"));
        EXPECT_EQ(fs::read_symlink(bundle() / "Contents/Resources/program"), "../MacOS/velmora");
        // The hard link's target is named by its path inside the archive; reading the link yields
        // that file's content.
        EXPECT_EQ(test::read_text(bundle() / "Contents/Resources/copy"), "data");
        // No set-user-id bit comes out of a package.
        EXPECT_EQ(fs::status(bundle() / "Contents/setuid").permissions(), fs::perms(0755));
        expect_clean();
    }
}

TEST_F(Install, BundlePathWithATrailingSlash) {
    auto [release, archive] = package(bundle_entries());
    // Aggregate initialisation fills bundle, temp_dir and allow_exchange in that order; the
    // trailing slash must still lead to the same bundle.
    auto installed = detail::install(release, archive, {bundle().string() + "/", temp(), true});
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(test::read_text(bundle_executable(bundle())), "new program");
    expect_clean();
}

TEST_F(Install, BundleBesideWhenTheTemporaryFolderIsUnusable) {
    auto [release, archive] = package(bundle_entries());
    detail::InstallOptions options;
    options.bundle = bundle();
    // A folder that does not exist; the install still succeeds, and expect_clean shows the work
    // done beside the bundle was removed.
    options.temp_dir = m_dir / "missing";
    auto installed = detail::install(release, archive, options);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(test::read_text(bundle_executable(bundle())), "new program");
    expect_clean();
}

// One refused package: extra entries appended to a good bundle and the expected start of the
// error.
struct BadPackageCase {
    const char* name;
    json extra;
    const char* message; // the description's beginning
};

class InstallRefuses : public Install, public testing::WithParamInterface<BadPackageCase> {};

TEST_P(InstallRefuses, LeavesTheBundleUnchanged) {
    const auto& c = GetParam();
    // Each case's extras follow a complete good bundle, so only the extra can be the reason for
    // the refusal.
    auto [release, archive] = package(bundle_entries(c.extra));
    auto installed = install(release, archive);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().message.starts_with(c.message)) << installed.error().message;
    // The refusal must leave the old bundle exactly as SetUp made it, entry for entry, mode and
    // content included.
    EXPECT_EQ(snapshot(apps()), m_before);
    // No file named evil may appear directly in the test's folder, whichever route an entry took
    // towards it.
    EXPECT_FALSE(fs::exists(m_dir / "evil"));
    expect_clean();
}

// The messages show where each check bites. Hard-link targets are judged as archive paths on their
// own, so the message names the target, not the link. The chained symlinks are named relative to
// the bundle, once both links exist. Writing through a link is refused by the unpacker in its own
// words. Each case's name becomes its test suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallRefuses,
    testing::Values(
        BadPackageCase{"dot_dot", json::array({file("Velmora.app/../../evil", "x")}),
                       "the package entry Velmora.app/../../evil has a \"..\" component, which "
                       "leaves the bundle"},
        BadPackageCase{"dot_dot_inside",
                       json::array({file("Velmora.app/Contents/../../../evil", "x")}),
                       "the package entry Velmora.app/Contents/../../../evil has a \"..\" "
                       "component, which leaves the bundle"},
        BadPackageCase{"absolute", json::array({file("/tmp/evil", "x")}),
                       "the package entry /tmp/evil has an absolute path"},
        BadPackageCase{"symlink_out", json::array({link("Velmora.app/Contents/out", "../../evil")}),
                       "the package entry Velmora.app/Contents/out is a symbolic link to "
                       "../../evil, which lies outside the bundle"},
        BadPackageCase{"symlink_absolute",
                       json::array({link("Velmora.app/Contents/out", "/etc/passwd")}),
                       "the package entry Velmora.app/Contents/out is a symbolic link to "
                       "/etc/passwd, which lies outside the bundle"},
        // Each link reads as staying inside; together they lead out.
        BadPackageCase{"symlink_chain_out",
                       json::array({link("Velmora.app/Contents/here", "."),
                                    link("Velmora.app/Contents/out", "here/../..")}),
                       "the package entry Contents/out is a symbolic link that leads out of the "
                       "bundle"},
        // Writing through a link to a folder outside is refused by the unpacker.
        BadPackageCase{"write_through_symlink",
                       json::array({link("Velmora.app/Contents/here", "."),
                                    file("Velmora.app/Contents/here/x", "x")}),
                       "cannot unpack the package entry Velmora.app/Contents/here/x: Cannot "
                       "extract through symlink"},
        BadPackageCase{"hardlink_out",
                       json::array({link("Velmora.app/Contents/h", "../evil", "hardlink")}),
                       "the package entry ../evil has a \"..\" component, which leaves the bundle"},
        BadPackageCase{"hardlink_absolute",
                       json::array({link("Velmora.app/Contents/h", "/etc/passwd", "hardlink")}),
                       "the package entry /etc/passwd has an absolute path"},
        BadPackageCase{"hardlink_through_symlink",
                       json::array({link("Velmora.app/Contents/up", "."),
                                    link("Velmora.app/Contents/h",
                                         "Velmora.app/Contents/up/MacOS/velmora", "hardlink")}),
                       "the package entry Velmora.app/Contents/h is a hard link to "
                       "Contents/up/MacOS/velmora, which is not a file inside the bundle"},
        BadPackageCase{"fifo",
                       json::array({{{"name", "Velmora.app/Contents/pipe"}, {"type", "fifo"}}}),
                       "the package entry Velmora.app/Contents/pipe is a FIFO, which a bundle may "
                       "not hold"},
        BadPackageCase{"device",
                       json::array({{{"name", "Velmora.app/Contents/tty"}, {"type", "chardev"}}}),
                       "the package entry Velmora.app/Contents/tty is a character device, which a "
                       "bundle may not hold"},
        BadPackageCase{"top_level_file", json::array({file("README", "x")}),
                       "the package entry README is not a folder but lies at the top level"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Install, PackageWithoutTheProgramIsRefused) {
    // The bundle folder is present but Contents/MacOS/velmora is not, and the message names that
    // path relative to the bundle.
    auto [release, archive] = package({dir("Velmora.app/"), file("Velmora.app/Contents/x", "x")});
    auto installed = install(release, archive);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "the package holds no program at Contents/MacOS/velmora");
    EXPECT_EQ(snapshot(apps()), m_before);
    expect_clean();
}

TEST_F(Install, NotAnArchiveIsRefused) {
    fs::path path = m_dir / "plain";
    // The text is signed with the suite's key, so the file's signature matches and its content is
    // what the install must refuse.
    test::write_text(path, "not an archive at all");
    Release release;
    release.version = "1.0.4";
    release.signature = test::sign(*s_key, path, "version:1.0.4");
    release.pubkey = s_key->key;
    auto installed = install(release, test::open_package(path));
    ASSERT_FALSE(installed);
    EXPECT_EQ(snapshot(apps()), m_before);
    expect_clean();
}

TEST_F(Install, SignatureIsCheckedAgain) {
    auto [release, original] = package(bundle_entries());
    auto bytes = test::package_bytes(original);
    // XOR with 0x40 flips one bit of the middle byte, keeping the length but changing the content
    // the release's signature covers.
    bytes[bytes.size() / 2] ^= 0x40;
    auto installed = install(release, test::package_of(m_dir / "altered.tar.gz", bytes));
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().message.starts_with("the signature verification failed"));
    EXPECT_EQ(snapshot(apps()), m_before);
    expect_clean();
}

TEST_F(Install, UnwritableFolderIsDescribed) {
    auto [release, archive] = package(bundle_entries());
    // Root may write anywhere: the install then runs in a child that has given that up.
    fs::permissions(m_dir, fs::perms(0755));
    // At 0555 no one but root may create or rename entries in Applications, which replacing the
    // bundle needs; m_dir is opened to 0755 so the dropped user can still reach it.
    fs::permissions(apps(), fs::perms(0555));
    // The child's result reaches the parent only through this pipe, since the child's expectations
    // would not count in the parent.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    // setgid comes before setuid because, once setuid gives up root, the group can no longer be
    // changed. Exit code 2 means dropping rights failed, 3 that the report could not be written.
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        detail::InstallOptions options;
        options.bundle = bundle();
        auto installed = detail::install(release, archive, options);
        std::string message = installed ? "installed" : installed.error().message;
        // _exit skips destructors and atexit handlers copied from the parent, so the child does
        // not tear down the parent's test state.
        auto written = ::write(pipe_fds[1], message.data(), message.size());
        ::_exit(written < 0 ? 3 : 0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // Reads until end of file, which comes once the child exits; the parent closed its own write
    // end first so that end of file can arrive.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Write access is restored before any check, so the tree is writable again whatever the checks
    // find.
    fs::permissions(apps(), fs::perms(0755));
    // Status 0 means the child dropped its rights and wrote its report in full.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(message, "the folder " + apps().string() +
                           " that holds the application is not writable (Permission denied); "
                           "installing an update needs write access to it");
    EXPECT_EQ(snapshot(apps()), m_before);
}

// Runs `body` in a child process with a mount namespace of its own, where `mount` has first made
// the mounts the test needs: they never reach this process or the system. The child's report comes
// back through a pipe; nothing when the child could not mount or report.
std::optional<std::string> run_with_own_mounts(const std::function<bool()>& mount,
                                               const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // unshare gives the child its own mount namespace; marking / recursively private then
        // stops its later mounts from propagating back through shared mounts.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount())
            ::_exit(2);
        // body runs only once the mounts are in place, and its return value is the whole report.
        const std::string report = body();
        auto written = ::write(pipe_fds[1], report.data(), report.size());
        ::_exit(written < 0 ? 3 : 0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buffer[1024];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal, or one that exited with 2 or 3, yields no report even if part of
    // one arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return report;
}

// entries is the whole package, not extras for a good bundle, so each case decides what fills the
// disk.
struct FullDiskCase {
    const char* name;
    json entries;
};

class InstallOnAFullDisk : public Install, public testing::WithParamInterface<FullDiskCase> {};

// The bundle lies on a file system of 256 KiB that the package cannot fit on: a tmpfs mounted in
// a mount namespace of a child process, which reports what it saw through a pipe.
TEST_P(InstallOnAFullDisk, FailsAndLeavesTheBundleAsItWas) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    auto [release, archive] = package(GetParam().entries);
    // The tmpfs is mounted on this folder only inside the child, so the parent always sees it
    // empty.
    const fs::path disk = m_dir / "disk";
    fs::create_directories(disk);
    auto report = run_with_own_mounts(
        [&] { return ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") == 0; },
        [&] {
            // The bundle is made inside the child after the mount, so it lies on the tmpfs; made
            // earlier, it would be hidden under the mount.
            const fs::path bundle = disk / "Velmora.app";
            fs::create_directories(bundle / "Contents" / "MacOS");
            test::write_text(bundle_executable(bundle), "old program");
            fs::permissions(bundle_executable(bundle), fs::perms(0755));
            auto before = snapshot(disk);
            detail::InstallOptions options;
            options.bundle = bundle;
            // Another file system: the new bundle is unpacked beside the old one, on the full
            // disk.
            options.temp_dir = temp();
            auto installed = detail::install(release, archive, options);
            std::string out = installed ? "installed" : installed.error().message;
            // The report is the message, then whether the disk matches its snapshot, then the
            // names left on the disk, one per line; the parent splits at the first newline.
            out += snapshot(disk) == before ? "\nunchanged" : "\nchanged";
            // A work folder left beside the bundle would be listed here as an extra name.
            for (const auto& entry : fs::directory_iterator(disk))
                out += "\n" + entry.path().filename().string();
            return out;
        });
    ASSERT_TRUE(report) << "the child could not mount its disk or report";
    auto end = report->find('\n');
    const std::string message = report->substr(0, end);
    // Whatever step ran out of space, the message must carry the system's text for ENOSPC.
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
    // Only the old bundle may remain on the disk, unchanged.
    EXPECT_EQ(report->substr(end + 1), "unchanged\nVelmora.app");
    // tmp lies on the parent's file system, outside the tmpfs, and must stay empty too.
    EXPECT_TRUE(fs::is_empty(temp()));
}

// 400000 bytes exceed the 262144 bytes of a 256 KiB tmpfs, so in the first two cases a single file
// cannot fit.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallOnAFullDisk,
    testing::Values(
        // The large file fills the disk; the program after it would be left as zeros.
        FullDiskCase{"large_file_first",
                     {dir("Velmora.app/"),
                      dir("Velmora.app/Contents/"),
                      dir("Velmora.app/Contents/Resources/"),
                      {{"name", "Velmora.app/Contents/Resources/large"},
                       {"type", "file"},
                       {"data", "large"},
                       {"size", 400000}},
                      dir("Velmora.app/Contents/MacOS/"),
                      file("Velmora.app/Contents/MacOS/velmora", "new program", 0755)}},
        FullDiskCase{"program_too_large",
                     {dir("Velmora.app/"),
                      dir("Velmora.app/Contents/"),
                      dir("Velmora.app/Contents/MacOS/"),
                      {{"name", "Velmora.app/Contents/MacOS/velmora"},
                       {"type", "file"},
                       {"data", "#!/bin/sh\n"},
                       {"size", 400000},
                       {"mode", 0755}}}},
        // Many small files, each of which fits, until the disk is full.
        FullDiskCase{"many_files",
                     [] {
                         json entries = bundle_entries({dir("Velmora.app/Contents/Resources/")});
                         // 100 files of 8192 bytes make 819200 bytes, over three times the disk,
                         // while any one of them fits on its own.
                         for (int i = 0; i < 100; ++i)
                             entries.push_back({{"name", "Velmora.app/Contents/Resources/part" +
                                                             std::to_string(i)},
                                                {"type", "file"},
                                                {"data", "part"},
                                                {"size", 8192}});
                         return entries;
                     }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Each combination of the two install options that the install is tried with.
struct BindMountCase {
    const char* name;
    bool allow_exchange;
    bool read_mount_ids;
};

class InstallIntoABindMount : public Install, public testing::WithParamInterface<BindMountCase> {};

// The bundle's folder is a bind mount of a folder on the file system that holds the temporary
// folder: one device number, but two mounts, and no rename crosses mounts. The bind mount is made
// in a mount namespace of a child process; what the install wrote there lies in apps(), the
// mount's source, where this process checks it.
TEST_P(InstallIntoABindMount, InstallsAndLeavesNothingBehind) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to bind-mount a folder";
    const auto& c = GetParam();
    auto [release, archive] = package(bundle_entries());
    // An empty folder that the child's bind mount covers with Applications.
    const fs::path mounted = m_dir / "mounted";
    fs::create_directories(mounted);
    auto report = run_with_own_mounts(
        [&] { return ::mount(apps().c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0; },
        [&] {
            detail::InstallOptions options;
            // The bundle is reached through the mount while tmp stays on the plain path, so the
            // two lie on different mounts of one device.
            options.bundle = mounted / "Velmora.app";
            options.temp_dir = temp();
            options.allow_exchange = c.allow_exchange;
            options.read_mount_ids = c.read_mount_ids;
            auto installed = detail::install(release, archive, options);
            return installed ? std::string("installed") : installed.error().message;
        });
    ASSERT_TRUE(report) << "the child could not bind-mount the folder or report";
    EXPECT_EQ(*report, "installed");
    EXPECT_EQ(test::read_text(bundle_executable(bundle())), "new program");
    // Info.plist gone shows the old bundle was replaced through the mount rather than the new
    // files written beside it.
    EXPECT_FALSE(fs::exists(bundle() / "Contents" / "Info.plist"));
    expect_clean();
}

// The two flags make four cases, each name becoming the test suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallIntoABindMount,
    testing::Values(BindMountCase{"exchange", true, true}, BindMountCase{"move_aside", false, true},
                    // As on kernels before 5.8: the swap finds the mounts apart and the install
                    // starts again beside the bundle.
                    BindMountCase{"exchange_without_mount_ids", true, false},
                    BindMountCase{"move_aside_without_mount_ids", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What a killed install leaves in its work folder: part of a bundle, with folders their owner
// may not change or even read, and links that lead out of it.
void leave_killed_install(const fs::path& work, const fs::path& outside) {
    // Every path lies inside work and every link points into outside, so a clean-up that followed
    // links would change outside's files.
    fs::create_directories(work / "Velmora.app/Contents/MacOS");
    fs::create_directories(work / "Velmora.app/Contents/Resources/locked");
    fs::create_directories(work / "Velmora.app/Contents/sealed");
    test::write_text(work / "Velmora.app/Contents/MacOS/velmora", "half a prog");
    test::write_text(work / "Velmora.app/Contents/Resources/locked/data", "data");
    test::write_text(work / "Velmora.app/Contents/sealed/data", "data");
    fs::create_symlink(outside / "file", work / "Velmora.app/Contents/file-link");
    fs::create_directory_symlink(outside / "folder", work / "Velmora.app/Contents/folder-link");
    // For their owner, locked at 0500 forbids removing its entries and sealed at 0 forbids even
    // listing it, so a clean-up running as the owner must give itself rights before deleting them.
    fs::permissions(work / "Velmora.app/Contents/Resources/locked", fs::perms(0500));
    fs::permissions(work / "Velmora.app/Contents/sealed", fs::perms(0));
}

// Lets the test's folder go again after a kept one.
void unseal(const fs::path& work) {
    // Errors are ignored because for a removed folder these paths no longer exist.
    std::error_code ignored;
    // Kept folders still have the restrictive modes, which would stop the test's folder from being
    // removed.
    fs::permissions(work / "Velmora.app/Contents/Resources/locked", fs::perms(0700), ignored);
    fs::permissions(work / "Velmora.app/Contents/sealed", fs::perms(0700), ignored);
}

TEST_F(Install, LeftoverWorkFoldersOfKilledInstallsAreRemovedAndNothingElse) {
    const fs::path outside = m_dir / "outside";
    fs::create_directories(outside / "folder");
    test::write_text(outside / "file", "kept");
    test::write_text(outside / "folder" / "file", "kept");
    // Each path paired with whether remove_leftover_work_folders must delete it.
    struct Case {
        fs::path path;
        bool removed;
    };
    // Work folders here are named '.velmora-update-' plus six letters or digits; the names refused
    // below each miss that form by one thing: five or seven characters, no leading dot, or a '-'
    // among the six.
    std::vector<Case> cases;
    auto killed = [&](const fs::path& work, bool removed) {
        leave_killed_install(work, outside);
        cases.push_back({work, removed});
    };
    // Left by killed installs, in the temporary folder and beside the bundle.
    killed(temp() / ".velmora-update-Ab12Cd", true);
    killed(apps() / ".velmora-update-zZ9y0x", true);
    // Names an install never makes.
    for (const char* name : {".velmora-update-Ab12C", ".velmora-update-Ab12Cde",
                             "velmora-update-Ab12Cd", ".velmora-update-Ab-2Cd"})
        killed(temp() / name, false);
    // A link of that name to a folder elsewhere, and a file of that name.
    fs::create_directory_symlink(outside / "folder", temp() / ".velmora-update-LnK000");
    cases.push_back({temp() / ".velmora-update-LnK000", false});
    // A regular file with a work folder's name must stay, as only folders are candidates.
    test::write_text(temp() / ".velmora-update-File00", "a file");
    cases.push_back({temp() / ".velmora-update-File00", false});
    // Held by an install that runs now.
    killed(temp() / ".velmora-update-InUse0", false);
    // The open descriptor holds an exclusive flock on the folder until the test ends; the clean-up
    // must find the lock taken and leave the folder.
    files::UniqueFd held(
        ::open((temp() / ".velmora-update-InUse0").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // The old bundle moved aside by an install without the exchange, killed before it moved the
    // new one in: perhaps the only copy of the app left.
    killed(apps() / ".velmora-update-Prev00", false);
    // A previous folder inside marks this work folder as holding the old bundle, so it is kept and
    // reported.
    fs::create_directories(apps() / ".velmora-update-Prev00/previous/Contents");
    // Another user's.
    if (::geteuid() == 0) {
        // Only root can give a folder to another owner, so without root this case is not made.
        killed(temp() / ".velmora-update-Other0", false);
        // lchown changes the work folder itself, not anything it holds.
        ASSERT_EQ(::lchown((temp() / ".velmora-update-Other0").c_str(), 65534, 65534), 0);
    }

    const std::vector<fs::path> parents{temp(), apps()};
    // One call covers both parents; its reports name only folders kept for a reason worth telling
    // the user.
    auto reports = remove_leftover_work_folders(parents);
    for (const auto& c : cases) {
        // symlink_status tests the entry itself, so a kept link counts as existing even if it
        // dangles, and a removed link is not seen through its target.
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.path;
        // Restored after the check so kept folders can be deleted along with the test's folder.
        unseal(c.path);
    }
    // Only Prev00 is reported; the wrong names, the link, the file, the locked folder and the
    // foreign one are left without a report.
    EXPECT_EQ(reports,
              std::vector<std::string>{"kept " + (apps() / ".velmora-update-Prev00").string() +
                                       ": it holds the app's previous bundle, which the "
                                       "update did not put back"});
    // Nothing a link led to, and nothing of the bundle, was touched.
    EXPECT_EQ(test::read_text(outside / "file"), "kept");
    EXPECT_EQ(test::read_text(outside / "folder" / "file"), "kept");
    EXPECT_EQ(test::read_text(bundle_executable(bundle())), "old program");
    EXPECT_EQ(test::read_text(bundle() / "Contents" / "Info.plist"), "old info");
}

TEST_F(Install, ACleanUpMeanwhileLeavesARunningInstallAlone) {
    // Enough files that unpacking takes a while, and a clean-up of leftovers all the while.
    json extra = json::array({dir("Velmora.app/Contents/Resources/")});
    // 1000 small files, so unpacking spans many clean-up passes.
    for (int i = 0; i < 1000; ++i)
        extra.push_back(file("Velmora.app/Contents/Resources/" + std::to_string(i), "data"));
    auto [release, archive] = package(bundle_entries(extra));
    // The thread loops until installing is cleared, so clean-up passes overlap every stage of both
    // installs.
    std::atomic<bool> installing{true};
    std::vector<std::string> reports;
    std::thread clean_up([&] {
        const std::vector<fs::path> parents{temp(), apps()};
        while (installing) {
            auto found = remove_leftover_work_folders(parents);
            // reports is written only by this thread and read by the main one after join, so it
            // needs no lock.
            reports.insert(reports.end(), found.begin(), found.end());
        }
    });
    for (bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchange" : "move aside");
        auto installed = install(release, archive, exchange);
        EXPECT_TRUE(installed) << installed.error().message;
    }
    // Clearing the flag and then joining lets the last pass finish before reports is read.
    installing = false;
    clean_up.join();
    // No report means no pass mistook a running install's work folder for a leftover, nor kept one
    // as holding a previous bundle.
    EXPECT_EQ(reports, std::vector<std::string>{});
    // The last file of the package shows unpacking ran to the end.
    EXPECT_EQ(test::read_text(bundle() / "Contents/Resources/999"), "data");
    expect_clean();
}

TEST(BundlePaths, ExecutableInsideTheBundle) {
    EXPECT_EQ(bundle_executable("/opt/Velmora.app"), "/opt/Velmora.app/Contents/MacOS/velmora");
}

// The test binary does not lie in a bundle, so running_bundle must fail with a message saying so.
TEST(BundlePaths, TestProgramIsNotInABundle) {
    auto bundle = running_bundle();
    ASSERT_FALSE(bundle);
    EXPECT_NE(bundle.error().message.find("does not lie in an application bundle"),
              std::string::npos);
}

} // namespace
} // namespace platform::updater
