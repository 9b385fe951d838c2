// Launch at login on a full disk and on a read-only one. The disks are small tmpfs mounts in a
// mount namespace of the test's own process: these tests need root (CAP_SYS_ADMIN), and skip
// without it.

#include "platform/autostart/autostart.h"

#include "platform/base/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace platform::autostart {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether this process now has mounts of its own: nothing outside sees them, and they go
// when the process ends.
bool in_private_mount_namespace() {
    // The lambda runs only on the first call, so every later test reuses the namespace it made. It
    // returns false without trying unshare when the process is not root.
    static const bool entered = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
            return false;
        // Marks every mount below / as private, recursively. Without this, shared propagation
        // could carry the small tmpfs mounts back into the outer namespace.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered;
}

// A 64 KiB tmpfs mounted on a folder for one test.
class SmallDisk {
  public:
    // The mount point must exist before mount can use it. A failed mount is recorded, not thrown,
    // and SetUp asserts on is_mounted.
    explicit SmallDisk(fs::path where) : m_where(std::move(where)) {
        fs::create_directories(m_where);
        // size=64k keeps the disk small, so fill needs only a handful of writes.
        m_mounted = ::mount("tmpfs", m_where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                            "size=64k,mode=0755") == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH unmounts lazily, so the destructor still succeeds while something under the
        // mount is open. Only a disk that really mounted is unmounted.
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool is_mounted() const { return m_mounted; }

    // Takes every free block with one file.
    void fill() {
        // The filler sits at the root of the mount, so names_in on a folder below it never lists
        // it.
        int fd = ::open((m_where / ".filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'x');
        // Writes 4096-byte blocks until a write returns 0 or fails. A short, partial write still
        // counts as positive, so the loop keeps going until no block is left.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // errno is read straight after the failing write, before close can change it.
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void make_read_only() {
        // After the remount, existing files stay readable, but creating, writing or deleting
        // anything fails with EROFS.
        ASSERT_EQ(::mount(nullptr, m_where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }

  private:
    fs::path m_where;
    bool m_mounted = false;
};

// Each test gets a temporary folder with home and config mounted as two separate small disks.
// Either one can then be filled or made read-only without touching the other.
class DiskFailureTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the disks are never emplaced.
        if (!in_private_mount_namespace())
            GTEST_SKIP() << "needs root to mount small disks in a namespace of its own";
        // The executable lives in the temporary folder itself, not on either small disk, so
        // filling or freezing the disks never touches it.
        std::ofstream(executable()) << "#!/bin/sh\n";
        home_disk.emplace(home());
        config_disk.emplace(config());
        // Stops the test here if either mount failed, because otherwise the writes would land on
        // the ordinary disk.
        ASSERT_TRUE(home_disk->is_mounted() && config_disk->is_mounted());
    }

    fs::path home() const { return dir / "home"; }
    fs::path config() const { return dir / "config"; }
    fs::path executable() const { return dir / "velmora"; }
    fs::path agents() const { return home() / "Library/LaunchAgents"; }
    fs::path agent_file() const { return agents() / "Velmora.plist"; }
    fs::path entry_file() const { return config() / "autostart/Velmora.desktop"; }
    // Taking the executable as an argument lets a test write a launch agent that points at another
    // program first.
    LaunchAgent agent(const fs::path& executable) const {
        return LaunchAgent("Velmora", home().string(), executable.string(), {"--hidden"});
    }
    LaunchAgent agent() const { return agent(executable()); }
    XdgAutostartEntry entry() const {
        return XdgAutostartEntry("Velmora", config().string(), executable().string(), {"--hidden"});
    }
    Autostart service() const { return Autostart(agent(), entry()); }
    // Yields an empty string when plist_text gives no text.
    std::string expected_plist() const {
        return plist_text("Velmora", {executable().string(), "--hidden"}).value_or("");
    }

    // Members are destroyed in reverse order, so both disks are unmounted before the temporary
    // folder is removed.
    TempDir dir{"autostart-disk"};
    std::optional<SmallDisk> home_disk;
    std::optional<SmallDisk> config_disk;
};

// The fault this guards against: a truncate-then-write left an empty file that read as on.
TEST_F(DiskFailureTest, FullHomeLeavesNoFile) {
    // The folder exists before the disk fills, so enable gets as far as writing the file and fails
    // with ENOSPC there.
    fs::create_directories(agents());
    home_disk->fill();
    auto r = agent().enable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(std::strerror(ENOSPC)), std::string::npos)
        << r.error().message;
    // An empty folder shows that no partly written or temporary file was left behind.
    EXPECT_TRUE(names_in(agents()).empty());
    EXPECT_EQ(agent().is_enabled(), false);
}

TEST_F(DiskFailureTest, FullHomeKeepsTheFileFromBefore) {
    std::ofstream(dir / "other") << "#!/bin/sh\n";
    ASSERT_TRUE(agent(dir / "other").enable());
    // Holds the plist that points at the other executable, to compare with after the failed
    // rewrite.
    const auto before = read_file(agent_file());
    home_disk->fill();
    // This enable would rewrite the plist to point at executable(). On the full disk it must fail
    // and leave the earlier file byte for byte, with no second file beside it.
    EXPECT_FALSE(agent().enable());
    EXPECT_EQ(read_file(agent_file()), before);
    EXPECT_EQ(names_in(agents()), std::vector<std::string>{"Velmora.plist"});
}

TEST_F(DiskFailureTest, ReadOnlyHomeWritesNothing) {
    fs::create_directories(agents());
    // The agents folder exists first, so the failure comes from writing the file and carries the
    // EROFS text.
    home_disk->make_read_only();
    auto r = agent().enable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(std::strerror(EROFS)), std::string::npos) << r.error().message;
    EXPECT_TRUE(names_in(agents()).empty());
}

TEST_F(DiskFailureTest, ReadOnlyHomeWithoutLibraryWritesNothing) {
    // Without the Library folder, enable has to create folders first. On a read-only home that
    // step fails and its message names it.
    home_disk->make_read_only();
    auto r = agent().enable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("cannot create the folder"), std::string::npos)
        << r.error().message;
    EXPECT_TRUE(names_in(home()).empty());
}

// With the autostart entry beside the launch agent: a failure with one leaves both agreeing.

TEST_F(DiskFailureTest, FullConfigurationFolderTakesTheLaunchAgentBack) {
    // The launch agent is on the home disk and can be written; only the entry's disk is full.
    config_disk->fill();
    auto r = service().enable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(std::strerror(ENOSPC)), std::string::npos)
        << r.error().message;
    // Both files are absent, so a launch agent that enable had written is taken away again.
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_FALSE(fs::exists(entry_file()));
    EXPECT_TRUE(names_in(agents()).empty());
    // names_in throws when the folder is missing, so this also expects the autostart folder to
    // remain, empty.
    EXPECT_TRUE(names_in(config() / "autostart").empty());
}

TEST_F(DiskFailureTest, EntryFromBeforeKeepsTheLaunchAgent) {
    ASSERT_TRUE(service().enable());
    config_disk->make_read_only();
    // The entry from the first enable is still there, so the failed second enable must leave the
    // launch agent exactly as it was, and the service still reads as on.
    EXPECT_FALSE(service().enable());
    EXPECT_EQ(read_file(agent_file()), expected_plist());
    EXPECT_TRUE(fs::exists(entry_file()));
    EXPECT_EQ(service().is_enabled(), true);
}

TEST_F(DiskFailureTest, LaunchAgentThatCannotBeDeletedKeepsTheEntry) {
    ASSERT_TRUE(service().enable());
    home_disk->make_read_only();
    // The read-only home stops the launch agent from being deleted. Disable then also leaves the
    // entry, so both still say on.
    auto r = service().disable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(std::strerror(EROFS)), std::string::npos) << r.error().message;
    EXPECT_TRUE(fs::exists(agent_file()));
    EXPECT_TRUE(fs::exists(entry_file()));
    EXPECT_EQ(service().is_enabled(), true);
}

TEST_F(DiskFailureTest, EntryThatCannotBeDeletedKeepsTheLaunchAgent) {
    ASSERT_TRUE(service().enable());
    config_disk->make_read_only();
    // An entry that cannot be deleted keeps the launch agent, so the two files still agree.
    EXPECT_FALSE(service().disable());
    EXPECT_TRUE(fs::exists(agent_file()));
    EXPECT_TRUE(fs::exists(entry_file()));
}

// At start, with the launch agent there and the entry missing.

TEST_F(DiskFailureTest, ReadOnlyConfigurationFolderAtStartSwitchesOff) {
    // Only the launch agent is written, so at start the entry is missing and repair must write it.
    ASSERT_TRUE(agent().enable());
    config_disk->make_read_only();
    auto autostart = service();
    auto r = autostart.repair();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(std::strerror(EROFS)), std::string::npos) << r.error().message;
    // When the entry cannot be written, repair switches off by deleting the launch agent, and it
    // creates nothing under config.
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_TRUE(names_in(config()).empty());
    EXPECT_EQ(autostart.is_enabled(), false);
}

TEST_F(DiskFailureTest, FullConfigurationFolderAtStartLeavesNoPartOfAnEntry) {
    ASSERT_TRUE(agent().enable());
    // The autostart folder exists before the disk fills, so repair reaches the file write and
    // fails with ENOSPC.
    fs::create_directories(config() / "autostart");
    config_disk->fill();
    auto autostart = service();
    auto r = autostart.repair();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(std::strerror(ENOSPC)), std::string::npos)
        << r.error().message;
    EXPECT_TRUE(names_in(config() / "autostart").empty());
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_EQ(autostart.is_enabled(), false);
}

// Repair can neither write the entry nor delete the launch agent.
TEST_F(DiskFailureTest, BothReadOnlyAtStartReadsAsOff) {
    ASSERT_TRUE(agent().enable());
    config_disk->make_read_only();
    home_disk->make_read_only();
    auto autostart = service();
    ASSERT_FALSE(autostart.repair());
    // The plist is unchanged, yet the same object reads as off after the failed repair.
    EXPECT_EQ(read_file(agent_file()), expected_plist());
    EXPECT_EQ(autostart.is_enabled(), false);
}

} // namespace
} // namespace platform::autostart
