/*
 * Tests the program's startup: the order in which make_builder registers services, states and
 * handlers, that the application context is built on its own named thread with a large enough
 * stack, and that a failed context ends the process with status 101 and one line.
 */
#include "lib/clock_tray.h"
#include "lib/run.h"
#include "update/pending_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

namespace velmora {
namespace {

using platform::shell::Builder;
using Kind = Builder::Registration::Kind;

TEST(Run, RegistersServicesStatesAndHandlersInTheirOrder) {
    // The socket path does not exist; the registration list is compared in full and in order, with
    // states named by their typeid.
    auto builder = make_builder("/nonexistent/si.sock");
    std::vector<std::pair<Kind, std::string>> made;
    for (const auto& r : builder.registrations())
        made.emplace_back(r.kind, r.name);
    std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::Service, "single-instance"},
        {Kind::Service, "autostart"},
        {Kind::Service, "updater"},
        {Kind::State, typeid(update::PendingUpdate).name()},
        {Kind::Service, "opener"},
        {Kind::State, typeid(ClockTray).name()},
        {Kind::CommandHandler, "command handler"},
        {Kind::Setup, "setup"},
        {Kind::WindowEventHandler, "window event handler"},
    };
    EXPECT_EQ(made, expected);
}

TEST(Run, BuildsTheContextOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack_size = 0;
    // Linux limits thread names to 15 characters plus the terminating nul, hence 16 bytes.
    char name[16] = {};
    // The callback measures the thread it runs on, then builds the real context so the result can
    // be checked.
    auto context = build_context_on_thread([&](auto assets) {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), name, sizeof name);
        return config::build_app_context(std::move(assets));
    });
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_GE(stack_size, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "build-context");
}

// The anchored pattern requires stderr to be exactly this one line, and the exit status must be
// 101.
TEST(Run, AFailedContextEndsWithStatus101AndOneLine) {
    EXPECT_EXIT(run_with([](auto) -> platform::Result<config::AppContext> {
                    return platform::fail(platform::ErrorCode::InvalidInput, "bad host");
                }),
                ::testing::ExitedWithCode(101),
                "^the generated application context failed during its creation: bad host\n$");
}

} // namespace
} // namespace velmora
