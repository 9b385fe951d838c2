/*
 * These tests check the desktop entry that lets a session start the program at login, on its own
 * and as the partner of a launch agent. write_recorder makes a shell script that dumps the
 * arguments it receives into a file, and launch_through_gio starts an entry the way a GLib session
 * does and reads that file back. Together they let tests compare what a session really passes with
 * what desktop_entry_program predicts from the text. Tables cover entries the reader accepts or
 * refuses, the configuration folder lookup, and which entries ensure keeps at start. XdgEntryTest
 * supplies a temporary folder holding the recorder; EnsureTest and InStepTest build on it.
 */
#include "platform/autostart/autostart.h"
#include "platform/base/testing/scoped_env.h"

#include "platform/base/testing/temp_dir.h"
#include "platform/shell/memory/memory_backend.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Reads the whole file as bytes. A path that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using platform::test_support::ScopedEnv;

// A program that writes the arguments it was started with, $0 first, NUL-terminated each, to
// the file that $VELMORA_TEST_ARGUMENTS names.
void write_recorder(const fs::path& path) {
    // The output path comes from the environment, so the script text holds no path and works under
    // any file name. The > redirection truncates, so each launch replaces the previous record.
    std::ofstream(path, std::ios::binary)
        << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$VELMORA_TEST_ARGUMENTS\"\n";
    // Sets read, write and execute for the owner only, replacing the other bits, so GIO can run
    // the script.
    fs::permissions(path, fs::perms::owner_all);
}

// Each NUL ends a part, and text after the last NUL is dropped. For example, "a\0b\0" gives {"a",
// "b"}, "a\0b" gives {"a"}, and an empty string gives nothing.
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
    // The spawned program inherits this process's environment, so it finds the output path here.
    ScopedEnv env("VELMORA_TEST_ARGUMENTS", output.c_str());
    // A null result means GIO would not load the entry at all.
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info)
        return std::nullopt;
    GPid pid = 0;
    g_autoptr(GError) error = nullptr;
    // A lambda without captures converts to the plain function pointer GIO expects. The child's
    // pid comes back through the user-data pointer.
    auto on_spawned = [](GDesktopAppInfo*, GPid child, gpointer data) {
        *static_cast<GPid*>(data) = child;
    };
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for waitpid below. Without it, GLib could reap
    // the child and the exit status would be lost.
    if (!g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr,
                                                   G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                                   on_spawned, &pid, &error)) {
        ADD_FAILURE() << "GIO could not start the entry: " << error->message;
        return std::nullopt;
    }
    int status = 0;
    // Only a child that exited normally with status 0 counts, because otherwise the argument file
    // may be missing or incomplete.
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

// The first received argument is the script's own $0, so matching it to the full path shows GIO
// passed the path through unchanged.
TEST_P(EntryLaunchTest, GioStartsTheExecutableWithHidden) {
    TempDir dir("xdg-entry");
    const fs::path executable = dir / GetParam().file_name;
    write_recorder(executable);
    XdgAutostartEntry entry("Velmora", (dir / "config").string(), executable.string(),
                            {"--hidden"});
    auto written = entry.write();
    ASSERT_TRUE(written) << written.error().message;

    // file_path is expected to be set here, because the entry was given a configuration folder.
    auto received = launch_through_gio(*entry.file_path(), dir / "arguments");
    ASSERT_TRUE(received) << "GIO refused the entry:\n" << read_file(*entry.file_path());
    EXPECT_EQ(*received, (std::vector<std::string>{executable.string(), "--hidden"}))
        << read_file(*entry.file_path());
    // The reader that decides whether an entry is kept at start sees what GIO started.
    EXPECT_EQ(desktop_entry_program(read_file(*entry.file_path())), received);
    // starts_executable must agree that the written entry starts this program.
    EXPECT_TRUE(entry.starts_executable());
}

// Each case puts into the executable's name characters that the entry's quoting or escaping has to
// carry. The case name becomes the test name.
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

// --- Reading an entry back ------------------------------------------------------------------

struct ProgramCase {
    std::string name;
    std::string text;
    std::optional<std::vector<std::string>> program;
};

class DesktopEntryProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(DesktopEntryProgramTest, ReadsWhatASessionStarts) {
    EXPECT_EQ(desktop_entry_program(GetParam().text), GetParam().program) << GetParam().text;
}

// These are the opening lines most cases share; each case appends its own lines.
const std::string head = "[Desktop Entry]\nType=Application\nName=Velmora\n";
const std::vector<std::string> plain{"/opt/v/velmora", "--hidden"};

// Only well-formed entries that a session would start as written yield a program. Anything hidden,
// switched off, restricted to some desktops, carrying a field code, malformed, duplicated, with CR
// line ends or over max_desktop_entry_size yields nullopt.
INSTANTIATE_TEST_SUITE_P(
    Entries, DesktopEntryProgramTest,
    testing::Values(
        ProgramCase{"ours", head + "Exec=/opt/v/velmora --hidden\nTerminal=false\n", plain},
        ProgramCase{"no_final_line_feed", head + "Exec=/opt/v/velmora --hidden", plain},
        ProgramCase{"comments_blanks_spacing_other_groups",
                    "# mine\n\n[Desktop Entry]\n  Exec  =  /opt/v/velmora   --hidden \n"
                    "Name[de]=V\nExec[de]=/elsewhere\nType=Application\nHidden=false\n"
                    "X-GNOME-Autostart-enabled=true\nDBusActivatable=false\n"
                    "[Desktop Action x]\nExec=/other\nHidden=true\n",
                    plain},
        ProgramCase{"quoted_with_escapes",
                    head + "Exec=\"/a b/\\\\$x \\\\\" \\\\` \\\\\\\\\" \"\" --hidden\n",
                    std::vector<std::string>{"/a b/$x \" ` \\", "", "--hidden"}},
        ProgramCase{"string_escapes", head + "Exec=\\s\"/a\\tb\" --hidden\n",
                    std::vector<std::string>{"/a\tb", "--hidden"}},
        ProgramCase{"percent_doubled", head + "Exec=/a%%b \"--x=%%\"\n",
                    std::vector<std::string>{"/a%b", "--x=%"}},
        ProgramCase{"field_code", head + "Exec=/opt/v/velmora --hidden %U\n", std::nullopt},
        ProgramCase{"lone_percent", head + "Exec=/opt/v/velmora --hidden %\n", std::nullopt},
        ProgramCase{"hidden", head + "Exec=/opt/v/velmora --hidden\nHidden=true\n", std::nullopt},
        ProgramCase{"switched_off_in_gnome",
                    head + "Exec=/opt/v/velmora --hidden\nX-GNOME-Autostart-enabled=false\n",
                    std::nullopt},
        ProgramCase{"dbus_activated", head + "Exec=/opt/v/velmora --hidden\nDBusActivatable=true\n",
                    std::nullopt},
        ProgramCase{"try_exec", head + "Exec=/opt/v/velmora --hidden\nTryExec=/opt/v/velmora\n",
                    std::nullopt},
        ProgramCase{"only_show_in", head + "Exec=/opt/v/velmora --hidden\nOnlyShowIn=KDE;\n",
                    std::nullopt},
        ProgramCase{"not_show_in", head + "Exec=/opt/v/velmora --hidden\nNotShowIn=GNOME;\n",
                    std::nullopt},
        ProgramCase{"link", "[Desktop Entry]\nType=Link\nExec=/opt/v/velmora --hidden\n",
                    std::nullopt},
        ProgramCase{"no_type", "[Desktop Entry]\nExec=/opt/v/velmora --hidden\n", std::nullopt},
        ProgramCase{"no_exec", head, std::nullopt},
        ProgramCase{"empty_exec", head + "Exec=  \n", std::nullopt},
        ProgramCase{"exec_twice", head + "Exec=/opt/v/velmora --hidden\nExec=/other\n",
                    std::nullopt},
        ProgramCase{"group_twice",
                    head + "Exec=/opt/v/velmora --hidden\n[Desktop Entry]\nHidden=true\n",
                    std::nullopt},
        ProgramCase{"other_group_first", "[Other]\nX=1\n" + head + "Exec=/opt/v/velmora\n",
                    std::nullopt},
        ProgramCase{"key_before_group", "Exec=/opt/v/velmora --hidden\n" + head, std::nullopt},
        ProgramCase{"line_without_equals", head + "Exec=/opt/v/velmora --hidden\nnonsense\n",
                    std::nullopt},
        ProgramCase{"unknown_escape", head + "Exec=/opt/v/velmora \\q--hidden\n", std::nullopt},
        ProgramCase{"reserved_unquoted", head + "Exec=/opt/v/velmora;x --hidden\n", std::nullopt},
        ProgramCase{"single_quotes", head + "Exec='/opt/v/velmora' --hidden\n", std::nullopt},
        ProgramCase{"unterminated_quote", head + "Exec=\"/opt/v/velmora --hidden\n", std::nullopt},
        ProgramCase{"text_after_quote", head + "Exec=\"/opt/v/\"velmora --hidden\n", std::nullopt},
        ProgramCase{"unescaped_dollar_in_quotes", head + "Exec=\"/opt/$v\" --hidden\n",
                    std::nullopt},
        ProgramCase{"carriage_return_lines",
                    "[Desktop Entry]\r\nType=Application\r\nExec=/opt/v/velmora --hidden\r\n",
                    std::nullopt},
        ProgramCase{"empty", "", std::nullopt},
        ProgramCase{"binary",
                    std::string("\x7f"
                                "ELF\0\x01\xff[Desktop Entry]\n",
                                23),
                    std::nullopt},
        ProgramCase{"too_large",
                    head + "Exec=/opt/v/velmora --hidden\n" + "# " +
                        std::string(max_desktop_entry_size, 'x') + "\n",
                    std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Whatever the writer writes reads back as the arguments it was given.
TEST(DesktopEntryProgram, ReadsBackWhatTheWriterWrites) {
    // The paths include %, a leading space, control characters and shell characters. Each must
    // survive writing and reading unchanged.
    for (const std::string& path : {"/plain/velmora"s, "/my velmora"s, "/v\"$HOME`id`\\n"s,
                                    "/it's"s, "/a;b|c&d<e>f~g*h?i#j(k)"s, "/100%/v%%"s, "/a\nb"s,
                                    "/a\tb"s, "/a\rb"s, " /lead"s, "/j\xc3\xb6rg \xe6\x97\xa5"s}) {
        // An empty argument and a literal "%f" must come back as written, not be dropped or read
        // as a field code.
        const std::vector<std::string> arguments{path, "--hidden", "", "%f"};
        auto text = desktop_entry_text("Velmora", arguments);
        ASSERT_TRUE(text) << path;
        EXPECT_EQ(desktop_entry_program(*text), arguments) << *text;
    }
}

// --- The entry on disk ---------------------------------------------------------------------

class XdgEntryTest : public testing::Test {
  public:
    // The dir member is built before the constructor body runs, so the recorder can be written
    // into it.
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
    // file_path gives an optional string; it must name the expected entry file.
    EXPECT_EQ(entry().file_path(), entry_file().string());
    EXPECT_EQ(read_file(entry_file()), "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" +
                                           executable().string() + " --hidden\nTerminal=false\n");
    // Both the configuration folder and the autostart folder it holds must be created owner-only,
    // mode 0700.
    for (const auto& folder : {config(), config() / "autostart"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(entry().exists(), true);
    // Written again over itself, and over a longer file: the same text.
    ASSERT_TRUE(entry().write());
    // Appends 4096 bytes, so a write that did not replace the whole file would leave a tail and a
    // larger size.
    std::ofstream(entry_file(), std::ios::app) << std::string(4096, 'x');
    ASSERT_TRUE(entry().write());
    EXPECT_EQ(read_file(entry_file()).size(), entry().text()->size());
    EXPECT_EQ(fs::directory_iterator(config() / "autostart")->path(), entry_file());

    ASSERT_TRUE(entry().remove());
    EXPECT_FALSE(fs::exists(entry_file()));
    // Removing an entry that is already gone still succeeds.
    EXPECT_TRUE(entry().remove()); // nothing left to delete
}

TEST_F(XdgEntryTest, RefusalsWriteNothing) {
    // A relative path and a path that does not exist are both refused.
    for (const std::string& path : {"relative/velmora"s, (dir / "gone").string()}) {
        XdgAutostartEntry bad("Velmora", config().string(), path, {"--hidden"});
        EXPECT_FALSE(bad.write()) << path;
    }
    // A path containing '=' is refused as InvalidInput before any folder is created.
    fs::create_directories(dir / "a=b");
    write_recorder(dir / "a=b/velmora");
    XdgAutostartEntry equals("Velmora", config().string(), (dir / "a=b/velmora").string(),
                             {"--hidden"});
    auto r = equals.write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_FALSE(fs::exists(config()));

    // With no configuration folder, write, exists and remove all fail.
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

// The case tables cover a set value, an unset one, an empty one and a relative one. Both the empty
// and the relative value fall back to HOME followed by /.config.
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

// --- Kept or written again at start ----------------------------------------------------------

struct EnsureCase {
    std::string name;
    // The entry there before, from the executable's path and the test's folder; nullopt: none.
    std::function<std::optional<std::string>(const fs::path& executable, const fs::path& dir)>
        before;
    // True means ensure must leave the file there byte for byte; false means it must rewrite the
    // file to the writer's text.
    bool kept;
};

// The case table is added to the disk fixture, so each case gets the recorder and folder.
class EnsureTest : public XdgEntryTest, public testing::WithParamInterface<EnsureCase> {};

TEST_P(EnsureTest, KeepsWhatStartsUsAndWritesEverythingElse) {
    // A second recorder at another path and a symlink to the real one both exist before the case
    // builds its text, so cases can point at either.
    fs::create_directories(dir / "old");
    write_recorder(dir / "old/velmora");
    fs::create_symlink(executable(), dir / "link");
    const auto before = GetParam().before(executable(), dir.path());
    if (before) {
        fs::create_directories(entry_file().parent_path());
        std::ofstream(entry_file(), std::ios::binary) << *before;
    }
    // starts_executable predicts, before ensure runs, whether the entry will be kept.
    EXPECT_EQ(entry().starts_executable(), GetParam().kept);
    auto ensured = entry().ensure();
    ASSERT_TRUE(ensured) << ensured.error().message;
    if (GetParam().kept) {
        EXPECT_EQ(read_file(entry_file()), *before);
        // What is kept really starts us: as a session would start it.
        auto received = launch_through_gio(entry_file().string(), dir / "arguments");
        ASSERT_TRUE(received);
        EXPECT_TRUE(fs::equivalent(received->front(), executable())) << received->front();
        EXPECT_NE(std::find(received->begin() + 1, received->end(), "--hidden"), received->end());
    } else {
        EXPECT_EQ(read_file(entry_file()), *entry().text());
    }
    // Whichever way ensure went, the entry afterwards starts this program.
    EXPECT_TRUE(entry().starts_executable());
}

// Builds the writer's usual text with a chosen Exec value; extra lines go after Terminal.
std::string entry_with(const std::string& exec, const std::string& more = "") {
    return "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" + exec + "\nTerminal=false\n" +
           more;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EnsureTest,
    testing::Values(
        EnsureCase{"missing", [](const fs::path&, const fs::path&) { return std::nullopt; }, false},
        EnsureCase{"ours",
                   [](const fs::path& executable, const fs::path&) {
                       return std::optional(entry_with(executable.string() + " --hidden"));
                   },
                   true},
        EnsureCase{"edited_but_starting_us",
                   [](const fs::path& executable, const fs::path&) {
                       // A comment line, a different name, extra arguments and extra keys are
                       // kept, as long as this program is started with --hidden.
                       return std::optional(
                           "# my own\n[Desktop Entry]\nName=Velmora (mine)\nType=Application\n"
                           "Exec=\"" +
                           executable.string() +
                           "\" --verbose --hidden\nX-GNOME-Autostart-Delay=10\nHidden=false\n");
                   },
                   true},
        EnsureCase{"through_a_link",
                   [](const fs::path&, const fs::path& dir) {
                       return std::optional(entry_with((dir / "link").string() + " --hidden"));
                   },
                   true},
        EnsureCase{"other_path_that_exists",
                   [](const fs::path&, const fs::path& dir) {
                       return std::optional(
                           entry_with((dir / "old/velmora").string() + " --hidden"));
                   },
                   false},
        EnsureCase{"other_path_gone",
                   [](const fs::path&, const fs::path& dir) {
                       return std::optional(
                           entry_with((dir / "gone/velmora").string() + " --hidden"));
                   },
                   false},
        EnsureCase{"without_hidden",
                   [](const fs::path& executable, const fs::path&) {
                       return std::optional(entry_with(executable.string()));
                   },
                   false},
        EnsureCase{"hidden_with_a_value",
                   [](const fs::path& executable, const fs::path&) {
                       // The argument "--hidden=1" does not count as --hidden.
                       return std::optional(entry_with(executable.string() + " --hidden=1"));
                   },
                   false},
        EnsureCase{"found_through_path",
                   [](const fs::path&, const fs::path&) {
                       // A bare name found through PATH is not this program's absolute path, so
                       // the entry is rewritten.
                       return std::optional(entry_with("velmora --hidden"));
                   },
                   false},
        EnsureCase{"hidden_entry",
                   [](const fs::path& executable, const fs::path&) {
                       return std::optional(
                           entry_with(executable.string() + " --hidden", "Hidden=true\n"));
                   },
                   false},
        EnsureCase{"switched_off_in_gnome",
                   [](const fs::path& executable, const fs::path&) {
                       return std::optional(entry_with(executable.string() + " --hidden",
                                                       "X-GNOME-Autostart-enabled=false\n"));
                   },
                   false},
        EnsureCase{"empty", [](const fs::path&, const fs::path&) { return std::optional(""s); },
                   false},
        EnsureCase{"too_large",
                   [](const fs::path& executable, const fs::path&) {
                       return std::optional(entry_with(executable.string() + " --hidden") + "# " +
                                            std::string(max_desktop_entry_size, 'x') + "\n");
                   },
                   false}),
    [](const auto& info) { return info.param.name; });

// --- The service keeps both files in step --------------------------------------------------

class InStepTest : public XdgEntryTest {
  public:
    // The Library folder is created so the launch agent's folder can be made beneath it.
    InStepTest() { fs::create_directories(home() / "Library"); }
    fs::path home() const { return dir / "home"; }
    fs::path agent_file() const { return home() / "Library/LaunchAgents/Velmora.plist"; }
    // The service is registered with a shell app built on the in-memory backend. EXPECT_TRUE
    // records a failed build without stopping the test.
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

// Only the launch agent decides whether the service is on. Deleting the entry leaves it on, and
// enabling again writes the entry back.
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
    // A plain file where the autostart folder belongs makes writing the entry fail.
    std::ofstream(config() / "autostart") << "not a folder";
    auto r = autostart->enable();
    ASSERT_FALSE(r);
    // The error names the entry file, and the launch agent written by enable is deleted again.
    EXPECT_NE(r.error().message.find(entry_file().string()), std::string::npos)
        << r.error().message;
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_EQ(autostart->is_enabled(), false);
}

// A path containing '=' is refused before anything is written, so neither the launch agent nor the
// configuration folder appears.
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

// Repair at start: while the launch agent says on, the entry is made to start us.

TEST_F(InStepTest, RepairWithoutLaunchAgentTouchesNothing) {
    auto autostart = service();
    // With no launch agent, repair creates no configuration folder.
    ASSERT_TRUE(autostart->repair());
    EXPECT_FALSE(fs::exists(config()));
    // An entry left without a launch agent is not the repair's to judge.
    fs::create_directories(entry_file().parent_path());
    std::ofstream(entry_file()) << "left";
    // A stray entry is left exactly as it is, and the service stays off.
    ASSERT_TRUE(autostart->repair());
    EXPECT_EQ(read_file(entry_file()), "left");
    EXPECT_EQ(autostart->is_enabled(), false);
}

TEST_F(InStepTest, RepairWritesAMissingOrStaleEntry) {
    auto autostart = service();
    ASSERT_TRUE(autostart->enable());
    // The empty string stands for a deleted entry; the other case is an entry that starts another
    // program. Repair rewrites the writer's text in both cases and keeps the launch agent.
    for (const std::string& before :
         {""s, "[Desktop Entry]\nType=Application\nExec=/old --hidden\n"s}) {
        if (before.empty()) {
            fs::remove(entry_file());
        } else {
            std::ofstream(entry_file()) << before;
        }
        auto repaired = autostart->repair();
        ASSERT_TRUE(repaired) << repaired.error().message;
        EXPECT_EQ(read_file(entry_file()), *entry().text()) << before;
        EXPECT_EQ(autostart->is_enabled(), true);
        EXPECT_TRUE(fs::exists(agent_file()));
    }
}

TEST_F(InStepTest, RepairThatCannotWriteSwitchesOff) {
    auto autostart = service();
    ASSERT_TRUE(autostart->enable());
    fs::remove_all(config() / "autostart");
    // The blocking file stops the entry from being written. Repair then deletes the launch agent
    // and leaves the file untouched.
    std::ofstream(config() / "autostart") << "not a folder";
    auto r = autostart->repair();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(entry_file().string()), std::string::npos)
        << r.error().message;
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_EQ(autostart->is_enabled(), false);
    EXPECT_EQ(read_file(config() / "autostart"), "not a folder");
}

TEST_F(InStepTest, RepairThatCannotSwitchOffReadsAsOffUntilSwitched) {
    auto autostart = service();
    ASSERT_TRUE(autostart->enable());
    fs::remove_all(config() / "autostart");
    std::ofstream(config() / "autostart") << "not a folder";
    // A launch agent that cannot be deleted: a folder with something in it.
    fs::remove(agent_file());
    // A folder that holds something cannot be deleted as a plain file, so repair cannot switch
    // off.
    fs::create_directories(agent_file() / "inside");
    ASSERT_FALSE(autostart->repair());
    EXPECT_TRUE(fs::exists(agent_file()));
    // The launch agent is still on disk, but this object reads as off after the failed repair.
    EXPECT_EQ(autostart->is_enabled(), false);

    // Once both can be written, switching on is believed again.
    fs::remove_all(agent_file());
    fs::remove(config() / "autostart");
    // A successful enable makes the service read as on again and writes the entry.
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);
    EXPECT_EQ(read_file(entry_file()), *entry().text());
}

TEST_F(InStepTest, RepairWithoutHomeOrEntryDoesNothing) {
    // With no home, repair succeeds without doing anything and creates no configuration folder.
    Autostart homeless(LaunchAgent("Velmora", std::nullopt, executable().string(), {"--hidden"}),
                       entry());
    ASSERT_TRUE(homeless.repair());
    EXPECT_FALSE(fs::exists(config()));
    // As on macOS: the launch agent alone.
    Autostart agent_only(
        LaunchAgent("Velmora", home().string(), executable().string(), {"--hidden"}));
    ASSERT_TRUE(agent_only.enable());
    ASSERT_TRUE(agent_only.repair());
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_EQ(agent_only.is_enabled(), true);
}

TEST_F(InStepTest, ServiceStartedByTheApplicationUsesTheConfigurationFolder) {
    ScopedEnv home_env("HOME", home().c_str());
    ScopedEnv config_env("XDG_CONFIG_HOME", config().c_str());
    // Given only the launcher kind and arguments, the service takes its folders from HOME and
    // XDG_CONFIG_HOME. It takes its name from the context it is built with, which agent_file and
    // entry_file expect.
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
