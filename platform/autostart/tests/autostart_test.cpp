#include "platform/autostart/autostart.h"

#include "platform/base/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/shell/memory/memory_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::autostart {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// --- The file's text ----------------------------------------------------------------------

struct PlistCase {
    std::string name;
    std::string label;
    std::vector<std::string> arguments;
    std::string fixture;
};

class PlistTextTest : public testing::TestWithParam<PlistCase> {};

TEST_P(PlistTextTest, MatchesTheFixtureByteForByte) {
    const auto expected = read_file(fs::path(AUTOSTART_FIXTURES) / GetParam().fixture);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(plist_text(GetParam().label, GetParam().arguments), expected);
}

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
    const auto text = plist_text("A&B<C>", {});
    EXPECT_NE(text.find("\n  <string>A&amp;B&lt;C&gt;</string>\n"), std::string::npos);
    EXPECT_NE(text.find("\n  <key>ProgramArguments</key>\n  <array></array>\n"), std::string::npos);
}

// --- The launch agent on disk -------------------------------------------------------------

// A home with a Library folder (every macOS home has one) and an executable to name.
class LaunchAgentTest : public testing::Test {
  public:
    LaunchAgentTest() {
        fs::create_directories(home() / "Library");
        fs::create_directories(dir.path() / "R&D <beta>");
        write_file(executable(), "#!/bin/sh\n");
    }
    fs::path home() const { return dir.path() / "home"; }
    fs::path executable() const { return dir.path() / "R&D <beta>" / "velmora"; }
    fs::path agent_file() const { return home() / "Library/LaunchAgents/Velmora.plist"; }
    LaunchAgent agent() const {
        return LaunchAgent("Velmora", home().string(), executable().string(), {"--hidden"});
    }
    std::string expected_text() const {
        return plist_text("Velmora", {executable().string(), "--hidden"});
    }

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

TEST_F(LaunchAgentTest, EnableAgainRewritesTheSameContent) {
    ASSERT_TRUE(agent().enable());
    ASSERT_TRUE(agent().enable());
    EXPECT_EQ(read_file(agent_file()), expected_text());

    // A longer file left by someone else is truncated, not overlaid.
    write_file(agent_file(), expected_text() + std::string(4096, 'x'));
    ASSERT_TRUE(agent().enable());
    EXPECT_EQ(read_file(agent_file()), expected_text());
}

TEST_F(LaunchAgentTest, DisableDeletesAndAMissingFileIsNoError) {
    ASSERT_TRUE(agent().enable());
    ASSERT_TRUE(agent().disable());
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_EQ(agent().is_enabled(), false);
    EXPECT_TRUE(agent().disable());
    // Not even the folder: nothing to delete.
    fs::remove_all(home() / "Library");
    EXPECT_TRUE(agent().disable());
}

TEST_F(LaunchAgentTest, FileDeletedByTheUserCountsAsOff) {
    ASSERT_TRUE(agent().enable());
    fs::remove(agent_file());
    EXPECT_EQ(agent().is_enabled(), false);
}

TEST_F(LaunchAgentTest, WithoutAHomeEveryOperationFails) {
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
    EXPECT_FALSE(fs::exists(agent_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnableFailureTest,
    testing::Values(EnableFailure{"relative_executable",
                                  [](const LaunchAgentTest& t, const fs::path&) {
                                      // Exists relative to the working directory, still refused.
                                      auto relative =
                                          fs::relative(t.executable(), fs::current_path());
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

// Sets or clears an environment variable for one test and puts it back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

std::string password_database_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(HomeDirectory, HomeVariableFirst) {
    ScopedEnv home("HOME", "/somewhere/else");
    EXPECT_EQ(home_directory(), "/somewhere/else");
}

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
    Answer answer;
    shell::CommandCall call{std::move(command),
                            nlohmann::json::object(),
                            "main",
                            "main",
                            app,
                            shell::Responder([&](bool ok, const nlohmann::json& value) {
                                answer = {true, ok, value};
                            })};
    EXPECT_TRUE(service.handle_command(call));
    return answer;
}

class AutostartServiceTest : public LaunchAgentTest {};

TEST_F(AutostartServiceTest, CommandsAnswerThroughTheResponder) {
    auto service = std::make_shared<Autostart>(agent());
    auto app = build_app(service);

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
    EXPECT_FALSE(service->handle_command(unknown));
}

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
    ScopedEnv env("HOME", home().c_str());
    auto service = std::make_shared<Autostart>(LauncherKind::LaunchAgent,
                                               std::vector<std::string>{"--hidden"});
    ASSERT_FALSE(service->is_enabled()); // not started yet
    auto app = build_app(service);
    ASSERT_TRUE(service->enable());
    EXPECT_EQ(read_file(agent_file()),
              plist_text("Velmora", {process::executable_path(), "--hidden"}));
    EXPECT_EQ(&app.state<Autostart>(), service.get());
}

} // namespace
} // namespace platform::autostart
