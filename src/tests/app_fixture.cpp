#include "app_fixture.h"

#include "lib/commands.h"
#include "lib/handlers.h"
#include "lib/main_window.h"
#include "saved_password/saved_password.h"

#include <cstdlib>

namespace velmora::testing {

void AppTest::SetUp() {
    directory.emplace("velmora-test");
    // Each test is a run of its own; the once-per-run focus starts unused, and no request for
    // the window waits.
    FOCUSED = false;
    SHOW_ONCE_CREATED = false;
    OFFERED_PASSWORD = false;
    passwords = std::make_shared<platform::credentials::memory::ScriptedProvider>();
    saved_password::use_provider(passwords);
    // The launch agent goes below HOME, the autostart entry below XDG_CONFIG_HOME; keep
    // them out of the real ones.
    setenv("HOME", directory->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*directory / ".config").c_str(), 1);
    // The tray's language and clock times follow the environment; fix both.
    setenv("LANGUAGE", "en", 1);
    setenv("TZ", "UTC", 1);
    auto context = build_context_on_thread(config::build_app_context);
    ASSERT_TRUE(context) << context.error().message;
    auto memory = std::make_unique<platform::shell::memory::MemoryBackend>();
    backend = memory.get();
    auto built = make_builder((*directory / "si.sock").string(), updates)
                     .build(std::move(*context), std::move(memory));
    ASSERT_TRUE(built) << built.error().message;
    app.emplace(*built);
}

void AppTest::TearDown() {
    // Stops the services (the single-instance listener) before their files go.
    if (backend && app)
        backend->end_loop(0);
    app.reset();
    directory.reset();
    // An open request's delegate holds a window handle of this application.
    (void)saved_password::RUNNING.take();
    saved_password::use_provider(nullptr);
}

void AppTest::start() {
    backend->start(*app, handle_run_event);
}

} // namespace velmora::testing
