// The Secret Service provider against services that keep it waiting, on the private session bus
// and X server of run_gui_test.sh: one that never answers (silent_secret_service.py), and a
// locked gnome-keyring whose unlock prompt nobody answers (locked_keyring.sh). Either way the
// request ends with the timeout's failure instead of hanging, and exactly once. The prompt is
// not cancelled: gnome-keyring aborts when a client dismisses it.

#include "platform/credentials/secret/secret_service_provider.h"

#include "x11_windows.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

// Starts a peer and waits for its "ready" line.
GSubprocess* start_peer(const char* program, const char* script) {
    g_autoptr(GError) error = nullptr;
    GSubprocess* peer =
        g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, program, script, nullptr);
    if (!peer) {
        ADD_FAILURE() << error->message;
        return nullptr;
    }
    g_autoptr(GDataInputStream) output =
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(peer));
    g_autofree char* line = g_data_input_stream_read_line(output, nullptr, nullptr, &error);
    if (!line || std::string(line) != "ready")
        ADD_FAILURE() << script << " did not start";
    return peer;
}

TEST(SecretServiceProvider, ASilentServiceEndsTheRequestAtTheTimeout) {
    g_autoptr(GSubprocess) peer = start_peer("/usr/bin/python3", VELMORA_SILENT_SECRET_SERVICE);
    ASSERT_TRUE(peer);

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

bool owns_secret_service() {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply)
        g_variant_get(reply, "(b)", &owned);
    return owned != FALSE;
}

TEST(SecretServiceProvider, AnUnansweredUnlockPromptEndsTheRequestAtTheTimeout) {
    e2e::X11Windows x11;
    ASSERT_TRUE(x11.is_open());
    g_autoptr(GSubprocess) keyring = start_peer("/bin/bash", VELMORA_LOCKED_KEYRING);
    ASSERT_TRUE(keyring);

    Outcome outcome;
    auto delegate = std::make_shared<RecordingDelegate>(outcome);
    auto provider = platform::credentials::secret::make_provider({std::chrono::seconds(3)});
    provider->perform(PasswordRequest{"localhost", "https"}, delegate);

    const std::string prompt = "Unlock Login Keyring";
    ASSERT_TRUE(run_until([&] { return x11.viewable_titled(prompt).has_value(); },
                          std::chrono::seconds(30)))
        << "no unlock prompt appeared";
    EXPECT_TRUE(run_until([&] { return outcome.failures + outcome.completions > 0; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(outcome.completions, 0);
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.message, "the Secret Service did not answer within 3 s");
    // The prompt is the user's to answer, and the keyring daemon is unharmed (a second gives an
    // abort time to show).
    (void)run_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(x11.viewable_titled(prompt).has_value());
    EXPECT_TRUE(owns_secret_service());

    g_subprocess_send_signal(keyring, SIGTERM);
    (void)g_subprocess_wait(keyring, nullptr, nullptr);
}

} // namespace
