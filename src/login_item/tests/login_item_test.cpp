/*
 * Tests the launch-at-login wrappers. started_at_login is checked against a table of argument
 * lists. is_enabled and set_enabled are driven through a real launch-agent service that writes
 * into a temporary directory, on the in-memory shell backend. The failure tests capture standard
 * error and compare the one-line report exactly. A death test covers an app with no
 * launch-at-login service registered.
 */
#include "login_item/login_item.h"

#include "platform/autostart/autostart.h"
#include "platform/base/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/shell/memory/memory_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace login_item::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct ArgumentsCase {
    std::string name;
    std::vector<std::string> arguments;
    bool expected;
};

class StartedAtLoginTest : public testing::TestWithParam<ArgumentsCase> {};

// Each case compares the whole result, so near misses such as a different letter case or an added
// value must read as false.
TEST_P(StartedAtLoginTest, OnlyTheExactArgumentCounts) {
    EXPECT_EQ(started_at_login(GetParam().arguments), GetParam().expected);
}

// Each case's name becomes the test name. The "s" suffix on the trailing_nul argument keeps the
// NUL inside the string; a plain char pointer would stop before it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StartedAtLoginTest,
    testing::Values(ArgumentsCase{"first_after_program", {"/opt/velmora", "--hidden", "x"}, true},
                    ArgumentsCase{"last", {"/opt/velmora", "x", "y", "--hidden"}, true},
                    ArgumentsCase{"program_path_itself", {"--hidden"}, true},
                    ArgumentsCase{"twice", {"/opt/velmora", "--hidden", "--hidden"}, true},
                    ArgumentsCase{"absent", {"/opt/velmora", "--visible"}, false},
                    ArgumentsCase{"no_arguments", {}, false},
                    ArgumentsCase{"other_letter_case", {"/opt/velmora", "--Hidden"}, false},
                    ArgumentsCase{"with_a_value", {"/opt/velmora", "--hidden=1"}, false},
                    ArgumentsCase{"single_dash", {"/opt/velmora", "-hidden"}, false},
                    ArgumentsCase{"em_dash", {"/opt/velmora", "\xe2\x80\x94hidden"}, false},
                    ArgumentsCase{"trailing_blank", {"/opt/velmora", "--hidden "}, false},
                    ArgumentsCase{"trailing_nul", {"/opt/velmora", "--hidden\0"s}, false},
                    ArgumentsCase{
                        "invalid_utf8", {"/opt/velmora", "--hidden\xff", "\xff--hidden"}, false},
                    ArgumentsCase{"inside_another", {"/opt/velmora", "--not--hidden"}, false}),
    [](const auto& info) { return info.param.name; });

TEST(StartedAtLogin, ReadsThisProcessArguments) {
    // The test runner never passes the switch.
    EXPECT_FALSE(started_at_login());
    // The overload without arguments must agree with the span overload given this process's own
    // arguments.
    EXPECT_EQ(started_at_login(), started_at_login(::platform::process::arguments()));
}

// --- Through the launch-at-login service ----------------------------------------------------

class LoginItemTest : public testing::Test {
  protected:
    // Creates home/Library but not LaunchAgents, so enabling must create that folder. It also
    // writes a stub script that the service uses as the executable path.
    LoginItemTest() {
        fs::create_directories(home() / "Library");
        std::ofstream(m_dir / "velmora") << "#!/bin/sh\n";
    }

    fs::path home() const { return m_dir / "home"; }
    // The launch agent file that the service is expected to write for the name "Velmora".
    fs::path agent_file() const { return home() / "Library/LaunchAgents/Velmora.plist"; }

    ::platform::shell::App build(std::optional<std::string> home_directory) {
        namespace shell = ::platform::shell;
        // A nullopt home directory models a session without one. The service is given "--hidden"
        // as the argument to launch with.
        auto service =
            std::make_shared<::platform::autostart::Autostart>(::platform::autostart::LaunchAgent(
                "Velmora", std::move(home_directory), (m_dir / "velmora").string(), {"--hidden"}));
        auto app = shell::Builder().service(service).build(
            shell::Context{}, std::make_unique<shell::memory::MemoryBackend>());
        // A failed build throws, so the test fails instead of using an app that was never built.
        if (!app)
            throw std::runtime_error(app.error().message);
        return *app;
    }

  private:
    ::platform::test_support::TempDir m_dir{"login-item-test"};
};

// Enabling twice and disabling twice check that repeated switches leave the state as it was.
TEST_F(LoginItemTest, SwitchesTheLaunchAgent) {
    auto app = build(home().string());
    EXPECT_FALSE(is_enabled(app));
    set_enabled(app, true);
    EXPECT_TRUE(fs::exists(agent_file()));
    EXPECT_TRUE(is_enabled(app));
    set_enabled(app, true);
    EXPECT_TRUE(is_enabled(app));
    set_enabled(app, false);
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_FALSE(is_enabled(app));
    set_enabled(app, false); // nothing to delete, nothing happens
    EXPECT_FALSE(is_enabled(app));
}

// The file is removed behind the service's back. The next read must report off, so the state
// follows the file rather than a remembered value.
TEST_F(LoginItemTest, FileDeletedMeanwhileReadsAsOff) {
    auto app = build(home().string());
    set_enabled(app, true);
    ASSERT_TRUE(is_enabled(app));
    fs::remove(agent_file());
    EXPECT_FALSE(is_enabled(app));
}

// A switch that fails says so on one line of standard error and changes nothing.
struct FailureCase {
    std::string name;
    bool with_home;
    bool library_is_a_file;
    bool enable;
    std::function<std::string(const fs::path& home)> line;
};

// Uses the fixture for its temporary home and takes one failure case as its parameter.
class SwitchFailureTest : public LoginItemTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SwitchFailureTest, ReportsOneLineAndReadsTheRealState) {
    // With Library replaced by a regular file, LaunchAgents cannot be created under it. The system
    // reports that as "Not a directory".
    if (GetParam().library_is_a_file) {
        fs::remove_all(home() / "Library");
        std::ofstream(home() / "Library") << "not a folder";
    }
    auto app = build(GetParam().with_home ? std::optional(home().string()) : std::nullopt);
    testing::internal::CaptureStderr();
    set_enabled(app, GetParam().enable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().line(home()) + "\n");
    // After a failed switch, the state reads as off, including in the cases that asked for on.
    EXPECT_FALSE(is_enabled(app));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SwitchFailureTest,
    testing::Values(
        FailureCase{"no_home_on", false, false, true,
                    [](const fs::path&) {
                        return "switching launch at login on failed: no home directory"s;
                    }},
        FailureCase{"no_home_off", false, false, false,
                    [](const fs::path&) {
                        return "switching launch at login off failed: no home directory"s;
                    }},
        FailureCase{"library_is_a_file", true, true, true,
                    [](const fs::path& home) {
                        // The reported path is built from the same home the fixture uses, so the
                        // expected line matches the temporary directory.
                        return "switching launch at login on failed: cannot create the "
                               "folder " +
                               (home / "Library/LaunchAgents").string() + ": Not a directory";
                    }}),
    [](const auto& info) { return info.param.name; });

// The executable path holds a line feed and a carriage return. Each control character must become
// '?', so the report stays on one line.
TEST(LoginItem, ReportedFailureStaysOnOneLine) {
    namespace shell = ::platform::shell;
    auto service = std::make_shared<::platform::autostart::Autostart>(
        ::platform::autostart::LaunchAgent("Velmora", "/nowhere", "velmora\nhidden\r", {}));
    auto app = shell::Builder().service(service).build(
        shell::Context{}, std::make_unique<shell::memory::MemoryBackend>());
    ASSERT_TRUE(app);
    testing::internal::CaptureStderr();
    set_enabled(*app, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "switching launch at login on failed: the executable path is not absolute: "
              "velmora?hidden?\n");
}

// The threadsafe style runs the death test in a fresh process. With no launch-at-login service
// registered, looking up its state stops the program with "state not managed".
TEST(LoginItemDeathTest, MissingServiceIsAFatalStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    namespace shell = ::platform::shell;
    auto app =
        shell::Builder().build(shell::Context{}, std::make_unique<shell::memory::MemoryBackend>());
    ASSERT_TRUE(app);
    EXPECT_DEATH(is_enabled(*app), "state not managed");
}

} // namespace
} // namespace login_item::platform
