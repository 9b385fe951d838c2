/*
 * Tests the single-instance service by building shell apps on an in-memory backend with the
 * service attached, then checking which outcome each start reaches: Listening for the first start
 * at a socket path, HandedOver for a later start at the same path, or Standalone when neither is
 * possible. Received records what the listening instance's callback got, and lets a test block
 * until that arrives, since the callback runs off the main thread. When the service is given
 * nullopt for the path, it derives the socket path from the app identifier, under XDG_RUNTIME_DIR
 * or else /tmp. Parameterized cases plant a file, a symlink or another user's socket at the /tmp
 * path and check that both starts leave it untouched.
 */
#include "platform/base/testing/scoped_env.h"
#include "platform/single_instance/single_instance.h"

#include "platform/base/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/shell/memory/memory_backend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::single_instance {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_support::TempDir;

// The backend is moved into the builder, so this raw pointer is the only handle the test keeps for
// driving the app's loop.
struct Built {
    shell::App app;
    shell::memory::MemoryBackend* backend;
};

// The identifier matters because a service given no explicit path derives its socket path from it.
// A failed build throws, so the test stops at once with the builder's message.
Built build(std::shared_ptr<SingleInstance> service, std::string identifier = "com.example.test") {
    shell::Context context;
    context.config.identity.identifier = std::move(identifier);
    auto backend = std::make_unique<shell::memory::MemoryBackend>();
    // Taken before the unique_ptr is moved away, since the pointer cannot be read from it
    // afterwards.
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

    // The lambda captures this, so the Received must outlive any service holding the callback.
    // Every field is written under mutex, and changed is notified so that wait_for_call wakes.
    SingleInstance::Callback callback() {
        return [this](shell::App& app, std::vector<std::string> a, std::string c) {
            std::lock_guard lock(mutex);
            ++calls;
            args = std::move(a);
            cwd = std::move(c);
            // Recorded so the handover test can assert that the callback runs on a thread other
            // than the main one.
            on_main_thread = app.is_main_thread();
            runtime = app.runtime();
            changed.notify_all();
        };
    }
    bool wait_for_call() {
        std::unique_lock lock(mutex);
        // Bounded at ten seconds, so a message that never arrives fails the test instead of
        // hanging it. Returns false on timeout.
        return changed.wait_for(lock, 10s, [&] { return calls > 0; });
    }
};

// Given as the end hook to instances that must keep running; if it is called, the test records a
// failure instead of the process ending.
auto never_end = [] { ADD_FAILURE() << "the running instance must not end"; };

TEST(SingleInstanceService, SecondStartHandsOverAndEnds) {
    TempDir dir("si-service");
    Received received;
    auto first = std::make_shared<SingleInstance>(received.callback(), dir / "app.sock", never_end);
    auto running = build(first);
    ASSERT_EQ(first->outcome(), Outcome::Listening);

    int ended = 0;
    // A null callback is enough for an instance that should hand over rather than listen. The end
    // hook counts calls, so the test process survives the handover.
    auto second = std::make_shared<SingleInstance>(nullptr, dir / "app.sock", [&] { ++ended; });
    auto next = build(second);
    EXPECT_EQ(second->outcome(), Outcome::HandedOver);
    EXPECT_EQ(ended, 1);

    // The message reaches the first instance asynchronously, so the test waits for it before
    // locking for the checks.
    ASSERT_TRUE(received.wait_for_call());
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.calls, 1);
    // Both instances live in this test process, so the forwarded arguments and working directory
    // are this process's own, converted lossily to UTF-8.
    std::vector<std::string> expected;
    for (const auto& argument : process::arguments())
        expected.push_back(process::to_utf8_lossy(argument));
    EXPECT_EQ(received.args, expected);
    EXPECT_EQ(received.cwd, process::to_utf8_lossy(process::current_directory()));
    EXPECT_FALSE(received.on_main_thread);
    // A matching runtime shows that the callback was given the listening app, not the one that
    // handed over.
    EXPECT_EQ(received.runtime, running.app.runtime());
}

TEST(SingleInstanceService, OrderlyExitRemovesTheSocketFile) {
    TempDir dir("si-service");
    Received received;
    auto service =
        std::make_shared<SingleInstance>(received.callback(), dir / "app.sock", never_end);
    auto built = build(service);
    // symlink_status inspects the socket entry itself without following it.
    ASSERT_TRUE(fs::exists(fs::symlink_status(dir / "app.sock")));
    // Starting the loop and then ending it with status 0 is the orderly exit on which the service
    // removes its socket.
    built.backend->start(built.app, [](shell::App&, shell::RunEvent&) {});
    built.backend->end_loop(0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "app.sock")));
}

using platform::test_support::ScopedEnv;

// Unique per run and per test, short enough for a socket path, and not the product's own name.
std::string test_identifier() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    auto hash = std::hash<std::string>{}(std::string(test->test_suite_name()) + test->name());
    // The process id separates concurrent runs. The hash modulo 1000000 adds at most six digits,
    // which keeps the path within sun_path.
    return "velmora-test." + std::to_string(::getpid()) + "." + std::to_string(hash % 1000000);
}

TEST(SingleInstanceService, PathComesFromTheIdentifierInTheRuntimeFolder) {
    TempDir runtime("si-runtime");
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::string identifier = test_identifier();
    const std::string path = socket_path(identifier, runtime.path().string());
    // A nullopt path makes the service derive it from the identifier, here under the runtime
    // folder set above.
    auto service = std::make_shared<SingleInstance>(nullptr, std::nullopt, never_end);
    auto built = build(service, identifier);
    ASSERT_EQ(service->outcome(), Outcome::Listening);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // While a runtime folder exists, nothing is created at the /tmp form of the path.
    EXPECT_NE(::lstat(socket_path(identifier, "/tmp").c_str(), &st), 0);
    // stop removes the socket file, as the next check confirms.
    service->stop();
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST(SingleInstanceService, PathFallsBackToTmpWithoutARuntimeFolder) {
    // With the variable given nullptr, the path must come from the /tmp fallback.
    ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    const std::string identifier = test_identifier();
    const std::string path = socket_path(identifier, "/tmp");
    auto service = std::make_shared<SingleInstance>(nullptr, std::nullopt, never_end);
    auto built = build(service, identifier);
    ASSERT_EQ(service->outcome(), Outcome::Listening);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    service->stop();
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

// Something another local user put at the shared path in /tmp.
struct SquatCase {
    std::string name;
    bool needs_root;
    // Plants the squatter at path; scratch gives the symlink case a target outside /tmp.
    void (*make)(const std::string& path, const TempDir& scratch);
    bool runtime_folder; // XDG_RUNTIME_DIR names a private folder
};

void squat_file(const std::string& path, const TempDir&) {
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
}

void squat_link(const std::string& path, const TempDir& scratch) {
    // The target is not created here, so only lstat, not stat, sees the link.
    ASSERT_EQ(::symlink((scratch / "target").c_str(), path.c_str()), 0);
}

// Bound and listening, as another user's program would hold it. The descriptor stays open
// until the test's process ends.
void squat_foreign_socket(const std::string& path, const TempDir&) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    // Handing the socket file to another uid needs root, which is why these cases carry
    // needs_root.
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
}

class SquattedPathTest : public testing::TestWithParam<SquatCase> {};

// With a private runtime folder the squatter is of no concern: the first start listens there
// and the second hands over. Without one, the checks in /tmp keep both from touching it.
TEST_P(SquattedPathTest, SecondStartHandsOverOnlyWithARuntimeFolder) {
    if (GetParam().needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a socket to another user";
    TempDir scratch("si-squat");
    TempDir runtime("si-runtime");
    ScopedEnv env("XDG_RUNTIME_DIR", GetParam().runtime_folder ? runtime.path().c_str() : nullptr);
    const std::string identifier = test_identifier();
    const std::string squatted = socket_path(identifier, "/tmp");
    // The inode and owner are recorded so the final checks prove that neither start replaced or
    // re-owned the squatter.
    GetParam().make(squatted, scratch);
    struct stat before {};
    ASSERT_EQ(::lstat(squatted.c_str(), &before), 0);

    Received received;
    auto first = std::make_shared<SingleInstance>(received.callback(), std::nullopt, never_end);
    auto running = build(first, identifier);
    int ended = 0;
    auto second = std::make_shared<SingleInstance>(nullptr, std::nullopt, [&] { ++ended; });
    auto next = build(second, identifier);

    if (GetParam().runtime_folder) {
        EXPECT_EQ(first->outcome(), Outcome::Listening);
        EXPECT_EQ(second->outcome(), Outcome::HandedOver);
        EXPECT_EQ(ended, 1);
        EXPECT_TRUE(received.wait_for_call());
    } else {
        // Neither instance listens or hands over, and a Standalone start never calls the end hook,
        // so ended stays 0.
        EXPECT_EQ(first->outcome(), Outcome::Standalone);
        EXPECT_EQ(second->outcome(), Outcome::Standalone);
        EXPECT_EQ(ended, 0);
    }
    struct stat after {};
    EXPECT_EQ(::lstat(squatted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    first->stop();
    second->stop();
    ::unlink(squatted.c_str());
}

// The last argument names each instance after its case, so a failing run shows which squatter and
// folder setting it used.
INSTANTIATE_TEST_SUITE_P(
    Squatters, SquattedPathTest,
    testing::Values(
        SquatCase{"file_with_runtime_folder", false, squat_file, true},
        SquatCase{"file_without_runtime_folder", false, squat_file, false},
        SquatCase{"link_with_runtime_folder", false, squat_link, true},
        SquatCase{"link_without_runtime_folder", false, squat_link, false},
        SquatCase{"foreign_socket_with_runtime_folder", true, squat_foreign_socket, true},
        SquatCase{"foreign_socket_without_runtime_folder", true, squat_foreign_socket, false}),
    [](const auto& info) { return info.param.name; });

TEST(SingleInstanceService, NeitherHandoverNorListeningStillStarts) {
    TempDir dir("si-service");
    // A regular file the test owns sits at the path, so no listener can be reached and the service
    // must not replace the file in order to listen.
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
    // Inside the child, hand_over_or_listen claims the path first, so the built service finds a
    // listener and hands over. Built without an end hook, it must end the process with status 0
    // itself. Codes 3 and 4 mark the two ways the child can go wrong.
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
