#pragma once

// A Velmora application on the memory backend: the real registrations, the real context, a
// backend that records what the system asks of the window shell.

#include "lib/run.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/credentials/memory/scripted_provider.h"
#include "platform/shell/memory/memory_backend.h"

#include <gtest/gtest.h>
#include <optional>

namespace velmora::testing {

class AppTest : public ::testing::Test {
  protected:
    // Builds the application from the real builder, without the single-instance service's
    // socket (tests must not meet a real running instance).
    void SetUp() override;
    void TearDown() override;
    // Runs the setup step and the ready event.
    void start();

    // The update watcher the setup step starts. By default it finds no update, without the
    // network, and leaves the temporary folder alone; a test may set its own before SetUp.
    update::WatchOptions updates{
        .download = [](const platform::shell::App&) -> update::Outcome { return std::nullopt; },
        .interval = update::check_interval,
        .sleep = {},
        .clean_up = [] {}};
    std::optional<platform::test_support::TempDir> directory;
    platform::shell::memory::MemoryBackend* backend = nullptr;
    std::optional<platform::shell::App> app;
    // The password service the saved-password requests go to.
    std::shared_ptr<platform::credentials::memory::ScriptedProvider> passwords;
};

} // namespace velmora::testing
