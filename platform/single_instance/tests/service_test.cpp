#include "platform/single_instance/single_instance.h"

#include "platform/base/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/shell/memory/memory_backend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::single_instance {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_support::TempDir;

struct Built {
    shell::App app;
    shell::memory::MemoryBackend* backend;
};

Built build(std::shared_ptr<SingleInstance> service, std::string identifier = "com.example.test") {
    shell::Context context;
    context.config.identity.identifier = std::move(identifier);
    auto backend = std::make_unique<shell::memory::MemoryBackend>();
    auto* raw = backend.get();
    auto app =
        shell::Builder().service(std::move(service)).build(std::move(context), std::move(backend));
    if (!app)
        throw std::runtime_error(app.error().message);
    return {*app, raw};
}

// What the running instance's callback saw.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::vector<std::string> args;
    std::string cwd;
    bool on_main_thread = true;
    std::shared_ptr<shell::Runtime> runtime;

    SingleInstance::Callback callback() {
        return [this](shell::App& app, std::vector<std::string> a, std::string c) {
            std::lock_guard lock(mutex);
            ++calls;
            args = std::move(a);
            cwd = std::move(c);
            on_main_thread = app.is_main_thread();
            runtime = app.runtime();
            changed.notify_all();
        };
    }
    bool wait_for_call() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return calls > 0; });
    }
};

auto never_end = [] { ADD_FAILURE() << "the running instance must not end"; };

TEST(SingleInstanceService, SecondStartHandsOverAndEnds) {
    TempDir dir("si-service");
    Received received;
    auto first = std::make_shared<SingleInstance>(received.callback(), dir / "app.sock", never_end);
    auto running = build(first);
    ASSERT_EQ(first->outcome(), Outcome::Listening);

    int ended = 0;
    auto second = std::make_shared<SingleInstance>(nullptr, dir / "app.sock", [&] { ++ended; });
    auto next = build(second);
    EXPECT_EQ(second->outcome(), Outcome::HandedOver);
    EXPECT_EQ(ended, 1);

    ASSERT_TRUE(received.wait_for_call());
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.calls, 1);
    std::vector<std::string> expected;
    for (const auto& argument : process::arguments())
        expected.push_back(process::to_utf8_lossy(argument));
    EXPECT_EQ(received.args, expected);
    EXPECT_EQ(received.cwd, process::to_utf8_lossy(process::current_directory()));
    EXPECT_FALSE(received.on_main_thread);
    EXPECT_EQ(received.runtime, running.app.runtime());
}

TEST(SingleInstanceService, OrderlyExitRemovesTheSocketFile) {
    TempDir dir("si-service");
    Received received;
    auto service =
        std::make_shared<SingleInstance>(received.callback(), dir / "app.sock", never_end);
    auto built = build(service);
    ASSERT_TRUE(fs::exists(fs::symlink_status(dir / "app.sock")));
    built.backend->start(built.app, [](shell::App&, shell::RunEvent&) {});
    built.backend->end_loop(0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "app.sock")));
}

TEST(SingleInstanceService, PathComesFromTheIdentifier) {
    // Unique per run, and not the product's own name.
    const std::string identifier = "velmora-test." + std::to_string(::getpid());
    const std::string path = socket_path(identifier);
    auto service = std::make_shared<SingleInstance>(nullptr, std::nullopt, never_end);
    auto built = build(service, identifier);
    ASSERT_EQ(service->outcome(), Outcome::Listening);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    service->stop();
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST(SingleInstanceService, NeitherHandoverNorListeningStillStarts) {
    TempDir dir("si-service");
    int fd = ::open((dir / "app.sock").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    auto service = std::make_shared<SingleInstance>(nullptr, dir / "app.sock", never_end);
    auto built = build(service);
    EXPECT_EQ(service->outcome(), Outcome::Standalone);
    EXPECT_TRUE(fs::is_regular_file(dir / "app.sock"));
}

TEST(SingleInstanceServiceDeathTest, HandedOverProcessEndsWithStatusZero) {
    // The fast style forks right here, so the folder made before the fork is this process's
    // to remove; the child never returns from the statement.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir("si-service");
    EXPECT_EXIT(
        {
            auto running = hand_over_or_listen(dir / "app.sock", "", [](Message) {});
            if (running.outcome != Outcome::Listening)
                std::_Exit(3);
            auto service = std::make_shared<SingleInstance>(nullptr, dir / "app.sock");
            build(service);
            std::_Exit(4); // not reached: the handover ends the process
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace platform::single_instance
