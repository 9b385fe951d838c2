#include "platform/autostart/autostart.h"
#include "platform/base/testing/scoped_env.h"

#include "platform/base/testing/temp_dir.h"
#include "platform/shell/memory/memory_backend.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::autostart {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::TempDir;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using platform::test_support::ScopedEnv;

// A program that writes the arguments it was started with, $0 first, NUL-terminated each, to
// the file that $VELMORA_TEST_ARGUMENTS names.
void write_recorder(const fs::path& path) {
    std::ofstream(path, std::ios::binary)
        << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$VELMORA_TEST_ARGUMENTS\"\n";
    fs::permissions(path, fs::perms::owner_all);
}

std::vector<std::string> split_at_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (auto end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Starts the entry as a GLib-based session starts autostart entries and returns what the
// program received; nullopt when GIO refuses the entry or cannot start it.
std::optional<std::vector<std::string>> launch_through_gio(const std::string& entry,
                                                           const fs::path& output) {
    ScopedEnv env("VELMORA_TEST_ARGUMENTS", output.c_str());
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info)
        return std::nullopt;
    GPid pid = 0;
    g_autoptr(GError) error = nullptr;
    auto on_spawned = [](GDesktopAppInfo*, GPid child, gpointer data) {
        *static_cast<GPid*>(data) = child;
    };
    if (!g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr,
                                                   G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                                   on_spawned, &pid, &error)) {
        ADD_FAILURE() << "GIO could not start the entry: " << error->message;
        return std::nullopt;
    }
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    return split_at_nul(read_file(output));
}

// --- What a session makes of the entry ---------------------------------------------------

struct LaunchCase {
    std::string name;
    std::string file_name; // of the executable, in a folder of its own
};

class EntryLaunchTest : public testing::TestWithParam<LaunchCase> {};

TEST_P(EntryLaunchTest, GioStartsTheExecutableWithHidden) {
    TempDir dir("xdg-entry");
    const fs::path executable = dir / GetParam().file_name;
    write_recorder(executable);
    XdgAutostartEntry entry("Velmora", (dir / "config").string(), executable.string(),
                            {"--hidden"});
    auto written = entry.write();
    ASSERT_TRUE(written) << written.error().message;

    auto received = launch_through_gio(*entry.file_path(), dir / "arguments");
    ASSERT_TRUE(received) << "GIO refused the entry:\n" << read_file(*entry.file_path());
    EXPECT_EQ(*received, (std::vector<std::string>{executable.string(), "--hidden"}))
        << read_file(*entry.file_path());
}

INSTANTIATE_TEST_SUITE_P(
    Executables, EntryLaunchTest,
    testing::Values(LaunchCase{"plain", "velmora"}, LaunchCase{"space", "my velmora"},
                    LaunchCase{"quote_dollar_backtick_backslash", "v\"$HOME`id`\\n"},
                    LaunchCase{"single_quote", "it's"},
                    LaunchCase{"shell_characters", "a;b|c&d<e>f~g*h?i#j(k)"},
                    // No '%': GLib looks for the program before it undoes "%%", so it refuses
                    // such a path whatever the entry says. The text's own table covers it.
                    LaunchCase{"line_feed", "a\nb"}, LaunchCase{"tab", "a\tb"},
                    LaunchCase{"carriage_return", "a\rb"},
                    LaunchCase{"non_ascii", "j\xc3\xb6rg \xe6\x97\xa5"}),
    [](const auto& info) { return info.param.name; });

// --- The entry on disk ---------------------------------------------------------------------

class XdgEntryTest : public testing::Test {
  public:
    XdgEntryTest() { write_recorder(executable()); }
    fs::path config() const { return dir / "config"; }
    fs::path executable() const { return dir / "velmora"; }
    fs::path entry_file() const { return config() / "autostart/Velmora.desktop"; }
    XdgAutostartEntry entry() const {
        return XdgAutostartEntry("Velmora", config().string(), executable().string(), {"--hidden"});
    }

    TempDir dir{"xdg-entry"};
};

TEST_F(XdgEntryTest, WriteCreatesPrivateFoldersAndRemoveDeletes) {
    ASSERT_EQ(entry().exists(), false);
    ASSERT_TRUE(entry().write());
    EXPECT_EQ(entry().file_path(), entry_file().string());
    EXPECT_EQ(read_file(entry_file()), "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" +
                                           executable().string() + " --hidden\nTerminal=false\n");
    for (const auto& folder : {config(), config() / "autostart"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(entry().exists(), true);
    // Written again over itself, and over a longer file: the same text.
    ASSERT_TRUE(entry().write());
    std::ofstream(entry_file(), std::ios::app) << std::string(4096, 'x');
    ASSERT_TRUE(entry().write());
    EXPECT_EQ(read_file(entry_file()).size(), entry().text()->size());
    EXPECT_EQ(fs::directory_iterator(config() / "autostart")->path(), entry_file());

    ASSERT_TRUE(entry().remove());
    EXPECT_FALSE(fs::exists(entry_file()));
    EXPECT_TRUE(entry().remove()); // nothing left to delete
}

TEST_F(XdgEntryTest, RefusalsWriteNothing) {
    for (const std::string& path : {"relative/velmora"s, (dir / "gone").string()}) {
        XdgAutostartEntry bad("Velmora", config().string(), path, {"--hidden"});
        EXPECT_FALSE(bad.write()) << path;
    }
    fs::create_directories(dir / "a=b");
    write_recorder(dir / "a=b/velmora");
    XdgAutostartEntry equals("Velmora", config().string(), (dir / "a=b/velmora").string(),
                             {"--hidden"});
    auto r = equals.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_FALSE(fs::exists(config()));

    XdgAutostartEntry homeless("Velmora", std::nullopt, executable().string(), {"--hidden"});
    EXPECT_FALSE(homeless.write());
    EXPECT_FALSE(homeless.exists());
    EXPECT_FALSE(homeless.remove());
}

struct ConfigHomeCase {
    std::string name;
    const char* xdg_config_home;
    const char* home;
    std::optional<std::string> expected;
};

class ConfigHomeTest : public testing::TestWithParam<ConfigHomeCase> {};

TEST_P(ConfigHomeTest, FollowsTheBaseDirectoryRules) {
    ScopedEnv config("XDG_CONFIG_HOME", GetParam().xdg_config_home);
    ScopedEnv home("HOME", GetParam().home);
    EXPECT_EQ(config_home(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ConfigHomeTest,
    testing::Values(ConfigHomeCase{"set", "/cfg", "/home/u", "/cfg"},
                    ConfigHomeCase{"unset", nullptr, "/home/u", "/home/u/.config"},
                    ConfigHomeCase{"empty", "", "/home/u", "/home/u/.config"},
                    // A relative value is invalid and ignored.
                    ConfigHomeCase{"relative", "cfg", "/home/u", "/home/u/.config"}),
    [](const auto& info) { return info.param.name; });

// --- The service keeps both files in step --------------------------------------------------

class InStepTest : public XdgEntryTest {
  public:
    InStepTest() { fs::create_directories(home() / "Library"); }
    fs::path home() const { return dir / "home"; }
    fs::path agent_file() const { return home() / "Library/LaunchAgents/Velmora.plist"; }
    std::shared_ptr<Autostart> service() const {
        auto service = std::make_shared<Autostart>(
            LaunchAgent("Velmora", home().string(), executable().string(), {"--hidden"}), entry());
        shell::Context context;
        auto app = shell::Builder().service(service).build(
            std::move(context), std::make_unique<shell::memory::MemoryBackend>());
        EXPECT_TRUE(app);
        return service;
    }
};

TEST_F(InStepTest, EnableWritesBothAndDisableRemovesBoth) {
    auto autostart = service();
    ASSERT_TRUE(autostart->enable());
    EXPECT_TRUE(fs::exists(agent_file()));
    EXPECT_TRUE(fs::exists(entry_file()));
    EXPECT_EQ(autostart->is_enabled(), true);
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_FALSE(fs::exists(entry_file()));
    EXPECT_EQ(autostart->is_enabled(), false);
}

TEST_F(InStepTest, TheLaunchAgentAloneIsTheRecord) {
    auto autostart = service();
    ASSERT_TRUE(autostart->enable());
    fs::remove(entry_file());
    EXPECT_EQ(autostart->is_enabled(), true);
    ASSERT_TRUE(autostart->enable());
    EXPECT_TRUE(fs::exists(entry_file()));
    fs::remove(agent_file());
    EXPECT_EQ(autostart->is_enabled(), false);
}

TEST_F(InStepTest, EntryThatCannotBeWrittenTakesTheLaunchAgentBack) {
    auto autostart = service();
    fs::create_directories(config());
    std::ofstream(config() / "autostart") << "not a folder";
    auto r = autostart->enable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(entry_file().string()), std::string::npos)
        << r.error().message;
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_EQ(autostart->is_enabled(), false);
}

TEST_F(InStepTest, PathTheEntryCannotCarryWritesNeither) {
    fs::create_directories(dir / "a=b");
    write_recorder(dir / "a=b/velmora");
    const std::string executable = (dir / "a=b/velmora").string();
    Autostart autostart(LaunchAgent("Velmora", home().string(), executable, {"--hidden"}),
                        XdgAutostartEntry("Velmora", config().string(), executable, {"--hidden"}));
    auto r = autostart.enable();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(InStepTest, ServiceStartedByTheApplicationUsesTheConfigurationFolder) {
    ScopedEnv home_env("HOME", home().c_str());
    ScopedEnv config_env("XDG_CONFIG_HOME", config().c_str());
    auto autostart = std::make_shared<Autostart>(LauncherKind::LaunchAgent,
                                                 std::vector<std::string>{"--hidden"});
    shell::Context context;
    context.package_info.name = "Velmora";
    auto app = shell::Builder().service(autostart).build(
        std::move(context), std::make_unique<shell::memory::MemoryBackend>());
    ASSERT_TRUE(app);
    ASSERT_TRUE(autostart->enable());
    EXPECT_TRUE(fs::exists(agent_file()));
    EXPECT_NE(read_file(entry_file()).find(" --hidden\n"), std::string::npos);
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(fs::exists(entry_file()));
}

} // namespace
} // namespace platform::autostart
