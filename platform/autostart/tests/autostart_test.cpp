/*
 * Tests both file formats, the launch agent on disk, the home lookup and the Autostart service.
 * The property list text is compared byte for byte with fixture files and also read back through
 * an external XML parser, so that each accepted character comes back unchanged and each refused
 * one is reported with its byte offset. The autostart entry cases pin the exact Exec line.
 * LaunchAgentTest gives each test a temporary home whose executable sits in a folder with XML
 * markup in its name, and the failure, home-directory and service tests build on it or on
 * environment overrides through ScopedEnv.
 */
#include "platform/autostart/autostart.h"
#include "platform/base/testing/scoped_env.h"

#include "platform/base/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/shell/memory/memory_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::autostart {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
    // The temporary stream truncates the file and is closed at the end of the statement, so the
    // text is on disk when the call returns.
    std::ofstream(path, std::ios::binary) << text;
}

// --- The file's text ----------------------------------------------------------------------

struct PlistCase {
    // Becomes the suffix of the generated test name through the name generator of the
    // instantiation.
    std::string name;
    std::string label;
    std::vector<std::string> arguments;
    // A file name under the AUTOSTART_FIXTURES folder.
    std::string fixture;
};

class PlistTextTest : public testing::TestWithParam<PlistCase> {};

TEST_P(PlistTextTest, MatchesTheFixtureByteForByte) {
    const auto expected = read_file(fs::path(AUTOSTART_FIXTURES) / GetParam().fixture);
    // A missing fixture reads as empty, and would then equal the empty string that value_or gives
    // for a refused text.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(plist_text(GetParam().label, GetParam().arguments).value_or(""), expected);
}

// The escaped case puts '&', '<', '>' and both quote kinds into the path, so its fixture holds the
// escaped form of each.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PlistTextTest,
    testing::Values(PlistCase{"plain",
                              "Velmora",
                              {"/Applications/Velmora.app/Contents/MacOS/velmora", "--hidden"},
                              "Velmora.plist"},
                    PlistCase{"escaped",
                              "Velmora",
                              {"/Users/kim/R&D <beta> \"x\" 'y'/Velmora.app/Contents/MacOS/velmora",
                               "--hidden"},
                              "Velmora-escaped.plist"}),
    [](const auto& info) { return info.param.name; });

TEST(PlistText, EscapesTheLabelAndTakesAnyArgumentCount) {
    // plist_text takes an empty argument list, unlike desktop_entry_text, and writes an empty
    // array; '>' in the label is escaped as well as '&' and '<'.
    const auto text = plist_text("A&B<C>", {}).value_or("");
    EXPECT_NE(text.find("\n  <string>A&amp;B&lt;C&gt;</string>\n"), std::string::npos);
    EXPECT_NE(text.find("\n  <key>ProgramArguments</key>\n  <array></array>\n"), std::string::npos);
}

// What an XML parser reads back from a launch agent's text: the label and the program
// arguments, through Python's plistlib (expat underneath). nullopt when it refuses the text.
struct PlistReadBack {
    std::string label;
    std::vector<std::string> arguments;
};

// Writes the text to a file in `dir` and runs python3 on it; the path is put inside single quotes
// for the shell and the parser's error output is thrown away.
std::optional<PlistReadBack> read_back_plist(const fs::path& dir, const std::string& text) {
    const auto file = dir / "read-back.plist";
    write_file(file, text);
    // One value per line, as JSON strings, so that any character survives the trip.
    const std::string command =
        "/usr/bin/python3 -c 'import json, plistlib, sys\n"
        "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
        "for v in [d[\"Label\"]] + d[\"ProgramArguments\"]: print(json.dumps(v))' '" +
        file.string() + "' 2>/dev/null";
    // popen runs the command through the shell and returns a pipe of its standard output.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
        output.append(buffer, n);
    // A nonzero status covers both a parser that refuses the text and a missing interpreter.
    if (::pclose(pipe) != 0)
        return std::nullopt;
    PlistReadBack read;
    std::istringstream lines(output);
    std::string line;
    bool first = true;
    // The first line is the label and each later line one argument, in order. json.dumps escapes
    // line breaks inside a value, so getline splits only between values.
    while (std::getline(lines, line)) {
        auto value = nlohmann::json::parse(line).get<std::string>();
        if (first)
            read.label = std::move(value);
        else
            read.arguments.push_back(std::move(value));
        first = false;
    }
    return read;
}

struct EscapeCase {
    std::string name;
    std::string path; // the executable's path
    // Empty: written, and read back unchanged. Else a piece of the refusal.
    std::string refusal;
};

class PlistEscapeTest : public testing::TestWithParam<EscapeCase> {};

// Each path is either written and read back equal by the XML parser, or refused with InvalidInput
// and a message holding the expected piece.
TEST_P(PlistEscapeTest, ReadsBackUnchangedOrIsRefused) {
    const auto& param = GetParam();
    auto text = plist_text("Velmora", {param.path, "--hidden"});
    if (!param.refusal.empty()) {
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().code, ErrorCode::InvalidInput);
        EXPECT_NE(text.error().message.find(param.refusal), std::string::npos)
            << text.error().message;
        return;
    }
    ASSERT_TRUE(text) << text.error().message;
    // The folder is made only for the cases that are written, since refused ones never reach the
    // parser.
    test_support::TempDir dir("plist-read-back");
    auto read = read_back_plist(dir.path(), *text);
    ASSERT_TRUE(read) << "not a property list an XML parser reads:\n" << *text;
    EXPECT_EQ(read->label, "Velmora");
    EXPECT_EQ(read->arguments, (std::vector<std::string>{param.path, "--hidden"}));
}

using namespace std::string_literals;

// Offsets count bytes from zero: in "/a\x01" the control sits at byte 2, and "/velmora" is 8
// bytes, so its cut-short sequence starts at byte 8. The NUL case uses a std::string literal
// because a plain char pointer would end at the NUL. The delete and C1 cases split the literal,
// since "\x7fb" would be read as a single hex escape. DEL and C1 controls are accepted, because
// XML 1.0 allows them; C0 controls other than TAB, LF and CR are refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, PlistEscapeTest,
    testing::Values(
        EscapeCase{"markup", "/a&b<c>d]]>e\"f'g/velmora", ""},
        EscapeCase{"tab", "/a\tb/velmora", ""}, EscapeCase{"line_feed", "/a\nb/velmora", ""},
        EscapeCase{"carriage_return", "/a\rb/velmora", ""},
        EscapeCase{"carriage_return_line_feed", "/a\r\nb/velmora", ""},
        EscapeCase{"delete",
                   "/a\x7f"
                   "b/velmora",
                   ""},
        EscapeCase{"c1_control",
                   "/a\xc2\x85"
                   "b/velmora",
                   ""},
        EscapeCase{"non_ascii", "/Users/j\xc3\xb6rg/\xe6\x97\xa5\xf0\x9f\x98\x80/velmora", ""},
        EscapeCase{"replacement_character", "/a\xef\xbf\xbd/velmora", ""},
        EscapeCase{"last_code_point", "/a\xf4\x8f\xbf\xbd/velmora", ""},
        EscapeCase{"nul", "/a\0b/velmora"s, "the control character U+0000 at byte 2"},
        EscapeCase{"start_of_heading", "/a\x01/velmora", "the control character U+0001 at byte 2"},
        EscapeCase{"escape", "/a\x1b[0m/velmora", "the control character U+001B at byte 2"},
        EscapeCase{"fffe", "/a\xef\xbf\xbe/velmora", "the noncharacter U+FFFE at byte 2"},
        EscapeCase{"ffff", "/a\xef\xbf\xbf/velmora", "the noncharacter U+FFFF at byte 2"},
        EscapeCase{"invalid_byte", "/a\xff/velmora", "invalid UTF-8 at byte 2"},
        EscapeCase{"lone_continuation", "/a\x80/velmora", "invalid UTF-8 at byte 2"},
        EscapeCase{"overlong_slash", "/a\xc0\xaf/velmora", "invalid UTF-8 at byte 2"},
        EscapeCase{"overlong_three_bytes", "/a\xe0\x80\xaf/velmora", "invalid UTF-8 at byte 2"},
        EscapeCase{"surrogate", "/a\xed\xa0\x80/velmora", "invalid UTF-8 at byte 2"},
        EscapeCase{"beyond_last_code_point", "/a\xf4\x90\x80\x80/velmora",
                   "invalid UTF-8 at byte 2"},
        EscapeCase{"cut_short_at_the_end", "/velmora\xe2\x82", "invalid UTF-8 at byte 8"}),
    [](const auto& info) { return info.param.name; });

// Only CR becomes a character reference, because a parser would read a literal CR as LF; TAB and
// LF stay literal in the text.
TEST(PlistText, CarriageReturnIsACharacterReferenceAndTheRestIsLiteral) {
    auto text = plist_text("Velmora", {"/a\rb\tc\nd", "--hidden"});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<string>/a&#13;b\tc\nd</string>"), std::string::npos) << *text;
}

// The message is compared whole: it begins with what was checked, and the control after "Vel" is
// at byte 3.
TEST(PlistText, RefusesALabelXmlCannotHold) {
    auto text = plist_text("Vel\x02mora", {"/opt/velmora"});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message,
              "the label cannot be written in a property list: it holds the control character "
              "U+0002 at byte 3");
}

// --- The autostart entry's text ---------------------------------------------------------------

struct ExecCase {
    std::string name;
    std::string path;
    // The Exec value as it appears in the file, after both the argument quoting and the string
    // escapes.
    std::string exec; // the Exec line expected; empty when the path is refused
    std::string refusal;
};

class DesktopEntryExecTest : public testing::TestWithParam<ExecCase> {};

TEST_P(DesktopEntryExecTest, QuotesAndEscapesTheExecutable) {
    const auto& param = GetParam();
    auto text = desktop_entry_text("Velmora", {param.path, "--hidden"});
    if (!param.refusal.empty()) {
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().code, ErrorCode::InvalidInput);
        EXPECT_NE(text.error().message.find(param.refusal), std::string::npos)
            << text.error().message;
        return;
    }
    ASSERT_TRUE(text) << text.error().message;
    // Every accepted case must give exactly these five lines, with the second argument left
    // unquoted.
    EXPECT_EQ(*text, "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" + param.exec +
                         "\nTerminal=false\n");
}

// Each expected Exec line goes through two layers. For "/a\nb/velmora" the line feed is reserved,
// so the argument is quoted; the string escapes then turn the line feed into \n. CR is not
// reserved, so that path stays unquoted but still gets \r. Percent signs are doubled whether or
// not the argument is quoted. The equals sign is refused only because it is in the executable's
// path.
INSTANTIATE_TEST_SUITE_P(
    Paths, DesktopEntryExecTest,
    testing::Values(
        ExecCase{"plain", "/opt/velmora/velmora", "/opt/velmora/velmora --hidden", ""},
        ExecCase{"space", "/opt/my apps/velmora", "\"/opt/my apps/velmora\" --hidden", ""},
        // Inside quotes '"', '`', '$' and '\' take a backslash; the string escapes then double
        // every backslash.
        ExecCase{"quote_dollar_backtick_backslash", "/o\"$`\\/velmora",
                 "\"/o\\\\\"\\\\$\\\\`\\\\\\\\/velmora\" --hidden", ""},
        ExecCase{"single_quote", "/it's/velmora", "\"/it's/velmora\" --hidden", ""},
        ExecCase{"shell_characters", "/a;b|c&d<e>f~g*h?i#j(k)/velmora",
                 "\"/a;b|c&d<e>f~g*h?i#j(k)/velmora\" --hidden", ""},
        ExecCase{"percent", "/opt/100%/velmora", "/opt/100%%/velmora --hidden", ""},
        ExecCase{"percent_in_quotes", "/opt/100% sure/velmora",
                 "\"/opt/100%% sure/velmora\" --hidden", ""},
        ExecCase{"line_feed", "/a\nb/velmora", "\"/a\\nb/velmora\" --hidden", ""},
        ExecCase{"tab", "/a\tb/velmora", "\"/a\\tb/velmora\" --hidden", ""},
        ExecCase{"carriage_return", "/a\rb/velmora", "/a\\rb/velmora --hidden", ""},
        ExecCase{"non_ascii", "/Users/j\xc3\xb6rg/velmora", "/Users/j\xc3\xb6rg/velmora --hidden",
                 ""},
        ExecCase{"equals_sign", "/opt/a=b/velmora", "", "it holds an equals sign"},
        ExecCase{"delete", "/a\x7f/velmora", "", "the control character U+007F at byte 2"},
        ExecCase{"start_of_heading", "/a\x01/velmora", "",
                 "the control character U+0001 at byte 2"},
        ExecCase{"invalid_utf8", "/a\xff/velmora", "", "invalid UTF-8 at byte 2"}),
    [](const auto& info) { return info.param.name; });

// --- The launch agent on disk -------------------------------------------------------------

// A home with a Library folder (every macOS home has one) and an executable to name.
class LaunchAgentTest : public testing::Test {
  public:
    // Only Library is created and not LaunchAgents, so each enable has to make that folder. The
    // script exists but is not made executable, since check_executable only tests existence.
    LaunchAgentTest() {
        fs::create_directories(home() / "Library");
        fs::create_directories(dir.path() / "R&D <beta>");
        write_file(executable(), "#!/bin/sh\n");
    }
    fs::path home() const { return dir.path() / "home"; }
    fs::path executable() const { return dir.path() / "R&D <beta>" / "velmora"; }
    // The place where file_path and enable must put the file for this fixture's home.
    fs::path agent_file() const { return home() / "Library/LaunchAgents/Velmora.plist"; }
    LaunchAgent agent() const {
        // A fresh LaunchAgent on each call, so every check reads the disk rather than state left
        // by an earlier call.
        return LaunchAgent("Velmora", home().string(), executable().string(), {"--hidden"});
    }
    std::string expected_text() const {
        // Built by plist_text itself, so these tests check where the file goes and that it is
        // whole, not the format.
        return plist_text("Velmora", {executable().string(), "--hidden"}).value_or("");
    }

    // Members are initialized before the constructor body runs, so the folder exists when the
    // constructor writes into it.
    test_support::TempDir dir{"autostart-test"};
};

TEST_F(LaunchAgentTest, EnableCreatesTheFolderAndWritesTheFile) {
    // Homes here lack the Library folder that every macOS home has.
    fs::remove_all(home() / "Library");
    ASSERT_EQ(agent().is_enabled(), false);
    auto r = agent().enable();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(fs::is_directory(home() / "Library/LaunchAgents"));
    EXPECT_EQ(read_file(agent_file()), expected_text());
    EXPECT_EQ(agent().is_enabled(), true);
    EXPECT_EQ(agent().file_path(), agent_file().string());
}

// A second enable must give the same bytes as the first.
TEST_F(LaunchAgentTest, EnableAgainRewritesTheSameContent) {
    ASSERT_TRUE(agent().enable());
    ASSERT_TRUE(agent().enable());
    EXPECT_EQ(read_file(agent_file()), expected_text());

    // A longer file left by someone else is truncated, not overlaid.
    write_file(agent_file(), expected_text() + std::string(4096, 'x'));
    // replace_file writes a new file and renames it over the old one, so none of the old file's
    // extra bytes can remain.
    ASSERT_TRUE(agent().enable());
    EXPECT_EQ(read_file(agent_file()), expected_text());
}

// disable deletes the file, and a second disable still succeeds because a missing file is no
// error.
TEST_F(LaunchAgentTest, DisableDeletesAndAMissingFileIsNoError) {
    ASSERT_TRUE(agent().enable());
    ASSERT_TRUE(agent().disable());
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_EQ(agent().is_enabled(), false);
    EXPECT_TRUE(agent().disable());
    // Not even the folder: nothing to delete.
    fs::remove_all(home() / "Library");
    // With Library gone as well, unlinking the file fails with ENOENT, which remove_file ignores.
    EXPECT_TRUE(agent().disable());
}

// is_enabled looks at the disk on each call, so a file the user deleted reads as off.
TEST_F(LaunchAgentTest, FileDeletedByTheUserCountsAsOff) {
    ASSERT_TRUE(agent().enable());
    fs::remove(agent_file());
    EXPECT_EQ(agent().is_enabled(), false);
}

TEST_F(LaunchAgentTest, WithoutAHomeEveryOperationFails) {
    // The executable exists, so enable gets past check_executable and fails at folder_of.
    LaunchAgent homeless("Velmora", std::nullopt, executable().string(), {"--hidden"});
    ASSERT_FALSE(homeless.is_enabled());
    EXPECT_EQ(homeless.is_enabled().error().code, ErrorCode::NotFound);
    EXPECT_FALSE(homeless.enable());
    EXPECT_FALSE(homeless.disable());
    EXPECT_FALSE(homeless.file_path());
}

struct EnableFailure {
    std::string name;
    // Prepares the case inside `test`'s folder and returns the agent to enable.
    std::function<LaunchAgent(const LaunchAgentTest&, const fs::path& dir)> make;
    ErrorCode code;
};

class EnableFailureTest : public LaunchAgentTest,
                          public testing::WithParamInterface<EnableFailure> {};

TEST_P(EnableFailureTest, FailsAndWritesNothing) {
    auto agent = GetParam().make(*this, dir.path());
    auto r = agent.enable();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, GetParam().code);
    EXPECT_FALSE(r.error().message.empty());
    // In every case the fixture's own agent file stays absent, including the cases whose agent
    // points at another home.
    EXPECT_FALSE(fs::exists(agent_file()));
}

// Absoluteness is checked before existence, so a relative path that exists is InvalidInput while
// an absolute path to nothing is NotFound. When the home is missing, creating Library fails with
// ENOENT, which is Io. When LaunchAgents is a plain file, make_folder accepts EEXIST, and the
// temporary file cannot then be created inside it, so replace_file answers Io.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnableFailureTest,
    testing::Values(EnableFailure{"relative_executable",
                                  [](const LaunchAgentTest& t, const fs::path&) {
                                      // Exists relative to the working directory, still refused.
                                      auto relative =
                                          fs::relative(t.executable(), fs::current_path());
                                      // Proves that the refusal comes from the path being relative
                                      // and not from it pointing at nothing.
                                      EXPECT_TRUE(fs::exists(relative));
                                      return LaunchAgent("Velmora", t.home().string(),
                                                         relative.string(), {"--hidden"});
                                  },
                                  ErrorCode::InvalidInput},
                    EnableFailure{"empty_executable",
                                  [](const LaunchAgentTest& t, const fs::path&) {
                                      return LaunchAgent("Velmora", t.home().string(), "",
                                                         {"--hidden"});
                                  },
                                  ErrorCode::InvalidInput},
                    EnableFailure{"missing_executable",
                                  [](const LaunchAgentTest& t, const fs::path& dir) {
                                      return LaunchAgent("Velmora", t.home().string(),
                                                         (dir / "gone").string(), {"--hidden"});
                                  },
                                  ErrorCode::NotFound},
                    EnableFailure{"no_home",
                                  [](const LaunchAgentTest& t, const fs::path&) {
                                      return LaunchAgent("Velmora", std::nullopt,
                                                         t.executable().string(), {"--hidden"});
                                  },
                                  ErrorCode::NotFound},
                    // Nothing above Library is created.
                    EnableFailure{"home_that_does_not_exist",
                                  [](const LaunchAgentTest& t, const fs::path&) {
                                      return LaunchAgent("Velmora", (t.home() / "gone").string(),
                                                         t.executable().string(), {"--hidden"});
                                  },
                                  ErrorCode::Io},
                    EnableFailure{"launch_agents_is_a_file",
                                  [](const LaunchAgentTest& t, const fs::path&) {
                                      write_file(t.home() / "Library/LaunchAgents", "");
                                      return LaunchAgent("Velmora", t.home().string(),
                                                         t.executable().string(), {"--hidden"});
                                  },
                                  ErrorCode::Io}),
    [](const auto& info) { return info.param.name; });

// --- The home directory -------------------------------------------------------------------

using platform::test_support::ScopedEnv;

std::string password_database_home() {
    // The non-reentrant lookup gives a separate reference value for home_directory's getpwuid_r
    // path.
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// A HOME that is set and not empty wins, even if it names a folder that does not exist.
TEST(HomeDirectory, HomeVariableFirst) {
    ScopedEnv home("HOME", "/somewhere/else");
    EXPECT_EQ(home_directory(), "/somewhere/else");
}

// Unset and empty HOME both fall through to the password database.
TEST(HomeDirectory, PasswordDatabaseWhenHomeIsUnsetOrEmpty) {
    if (password_database_home().empty())
        GTEST_SKIP() << "this user has no home in the password database";
    {
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(home_directory(), password_database_home());
    }
    {
        ScopedEnv home("HOME", "");
        EXPECT_EQ(home_directory(), password_database_home());
    }
}

TEST(HomeDirectoryDeathTest, NoneForAUserUnknownToThePasswordDatabase) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without a password entry";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process exits 2 when it cannot reach the test state: the uid has an entry, or
    // setuid fails. It exits 1 when a home is still found and 0 when home_directory answers
    // nullopt. HOME is unset, so only the database is asked. The threadsafe style runs the child
    // in a new process, so setuid never touches the test runner.
    EXPECT_EXIT(
        {
            constexpr uid_t unknown = 54321;
            if (::getpwuid(unknown) || ::setuid(unknown) != 0)
                std::_Exit(2);
            ::unsetenv("HOME");
            std::_Exit(home_directory() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// --- The service --------------------------------------------------------------------------

struct Answer {
    // Set by the responder; it stays false if no answer came.
    bool answered = false;
    bool ok = false;
    nlohmann::json value;
};

// Builds an application with the memory backend and this service.
shell::App build_app(std::shared_ptr<Autostart> service, std::string app_name = "Velmora") {
    shell::Context context;
    context.package_info.name = std::move(app_name);
    auto app = shell::Builder()
                   .service(std::move(service))
                   .build(std::move(context), std::make_unique<shell::memory::MemoryBackend>());
    if (!app)
        throw std::runtime_error(app.error().message);
    return *app;
}

Answer call(shell::App& app, Autostart& service, std::string command) {
    // The answer is read as soon as handle_command returns, so this counts only replies given
    // during the call.
    Answer answer;
    shell::CommandCall call{std::move(command),
                            nlohmann::json::object(),
                            "main",
                            "main",
                            app,
                            shell::Responder([&](bool ok, const nlohmann::json& value) {
                                answer = {true, ok, value};
                            })};
    // handle_command returns whether it knows the command.
    EXPECT_TRUE(service.handle_command(call));
    return answer;
}

class AutostartServiceTest : public LaunchAgentTest {};

TEST_F(AutostartServiceTest, CommandsAnswerThroughTheResponder) {
    auto service = std::make_shared<Autostart>(agent());
    auto app = build_app(service);

    // is_enabled answers a JSON boolean, while enable and disable answer null.
    auto answer = call(app, *service, "is_enabled");
    EXPECT_TRUE(answer.answered && answer.ok);
    EXPECT_EQ(answer.value, false);

    answer = call(app, *service, "enable");
    EXPECT_TRUE(answer.answered && answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(call(app, *service, "is_enabled").value, true);

    answer = call(app, *service, "disable");
    EXPECT_TRUE(answer.answered && answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_FALSE(fs::exists(agent_file()));

    shell::CommandCall unknown{"launch", nlohmann::json::object(),
                               "main",   "main",
                               app,      shell::Responder([](bool, const nlohmann::json&) {})};
    // An unknown command is not taken, so handle_command returns false.
    EXPECT_FALSE(service->handle_command(unknown));
}

// A relative executable makes enable fail, and the rejection carries the error message as a JSON
// string.
TEST_F(AutostartServiceTest, FailureIsARejectionWithTheMessage) {
    auto service = std::make_shared<Autostart>(
        LaunchAgent("Velmora", home().string(), "relative/velmora", {"--hidden"}));
    auto app = build_app(service);
    auto answer = call(app, *service, "enable");
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, service->enable().error().message);
    EXPECT_TRUE(answer.value.is_string());
}

// Started the way the program registers it: the name from the context, the home from the
// environment, the path of this very executable.
TEST_F(AutostartServiceTest, StartTakesItsValuesFromTheApplication) {
    // fs::path::c_str gives a char pointer on POSIX, which ScopedEnv takes.
    ScopedEnv env("HOME", home().c_str());
    // The autostart entry beside it must not reach the real configuration folder.
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    // Built only from the kind and the arguments; the name, home and executable come later from
    // the application.
    auto service = std::make_shared<Autostart>(LauncherKind::LaunchAgent,
                                               std::vector<std::string>{"--hidden"});
    ASSERT_FALSE(service->is_enabled()); // not started yet
    auto app = build_app(service);
    ASSERT_TRUE(service->enable());
    EXPECT_EQ(read_file(agent_file()),
              plist_text("Velmora", {process::executable_path(), "--hidden"}).value_or(""));
    // The application's state for Autostart is the very service object it was given, not a copy.
    EXPECT_EQ(&app.state<Autostart>(), service.get());
}

} // namespace
} // namespace platform::autostart
