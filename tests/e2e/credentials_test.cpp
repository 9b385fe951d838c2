// The Secret Service provider against a service that never answers (silent_secret_service.py on
// the private session bus of run_gui_test.sh): the request ends with the timeout's failure
// instead of hanging, and exactly once.

#include "platform/credentials/secret/secret_service_provider.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using platform::credentials::Delegate;
using platform::credentials::PasswordCredential;
using platform::credentials::PasswordRequest;

struct Outcome {
    int completions = 0;
    int failures = 0;
    std::string message;
};

class RecordingDelegate final : public Delegate {
  public:
    explicit RecordingDelegate(Outcome& outcome) : m_outcome(outcome) {}
    void did_complete(PasswordCredential) override { ++m_outcome.completions; }
    void did_fail(const platform::Error& error) override {
        ++m_outcome.failures;
        m_outcome.message = error.message;
    }
    platform::shell::NativeWindow anchor() override { return {}; }

  private:
    Outcome& m_outcome;
};

gboolean on_deadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Runs the default main context until `done` holds or the time is up.
template <class F> bool run_until(F done, std::chrono::milliseconds timeout) {
    bool timed_out = false;
    guint deadline = g_timeout_add(static_cast<guint>(timeout.count()), on_deadline, &timed_out);
    while (!done() && !timed_out)
        g_main_context_iteration(nullptr, TRUE);
    if (!timed_out)
        g_source_remove(deadline);
    return done();
}

TEST(SecretServiceProvider, ASilentServiceEndsTheRequestAtTheTimeout) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSubprocess) peer =
        g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "/usr/bin/python3",
                         VELMORA_SILENT_SECRET_SERVICE, nullptr);
    ASSERT_TRUE(peer) << error->message;
    g_autoptr(GDataInputStream) output =
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(peer));
    g_autofree char* line = g_data_input_stream_read_line(output, nullptr, nullptr, &error);
    ASSERT_TRUE(line && std::string(line) == "ready") << "the silent service did not start";

    Outcome outcome;
    auto delegate = std::make_shared<RecordingDelegate>(outcome);
    auto provider = platform::credentials::secret::make_provider({std::chrono::seconds(1)});
    provider->perform(PasswordRequest{"localhost", "https"}, delegate);
    EXPECT_EQ(outcome.failures, 0) << "told before perform returned";

    EXPECT_TRUE(run_until([&] { return outcome.failures + outcome.completions > 0; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(outcome.completions, 0);
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.message, "the Secret Service did not answer within 1 s");
    // Told once: nothing more arrives afterwards.
    (void)run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.failures, 1);

    g_subprocess_force_exit(peer);
}

} // namespace
