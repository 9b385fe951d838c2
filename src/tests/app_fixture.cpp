#include "app_fixture.h"

#include "lib/handlers.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace velmora::testing {

namespace {

std::filesystem::path make_temporary_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace

void AppTest::SetUp() {
    directory = make_temporary_directory();
    // The launch agent goes below HOME; keep it out of the real one.
    setenv("HOME", directory.c_str(), 1);
    auto context = build_context_on_thread(config::build_app_context);
    ASSERT_TRUE(context) << context.error().message;
    auto memory = std::make_unique<platform::shell::memory::MemoryBackend>();
    backend = memory.get();
    auto built = make_builder((directory / "si.sock").string())
                     .build(std::move(*context), std::move(memory));
    ASSERT_TRUE(built) << built.error().message;
    app.emplace(*built);
}

void AppTest::TearDown() {
    // Stops the services (the single-instance listener) before their files go.
    if (backend && app)
        backend->end_loop(0);
    app.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

void AppTest::start() {
    backend->start(*app, handle_run_event);
}

} // namespace velmora::testing
