// The Secret Service provider on the private session bus and X server of run_gui_test.sh.
//
// Against services that keep it waiting: one that never answers (silent_secret_service.py), and
// a locked gnome-keyring whose unlock prompt nobody answers (keyring_peer.sh locked). Either way
// the request ends with the timeout's failure instead of hanging, and exactly once. The prompt is
// not cancelled: gnome-keyring aborts when a client dismisses it.
//
// Against an unlocked gnome-keyring with one account (keyring_peer.sh unlocked): the chooser
// lists that account and nothing is told until the user answers it; a pick in the chooser's
// first moments on screen, or back in focus, is not taken.
//
// The guard the chooser shares with the other questions, on a dialog of its own, with keys sent
// through the X server as a keyboard sends them (xdotool): no key answers during the guard but
// Escape, and a key held down from before the dialog showed never answers, however long it
// repeats.

#include "platform/credentials/secret/secret_service_provider.h"
#include "platform/dialog_guard/dialog_guard.h"

#include "x11_windows.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::credentials::Delegate;
using platform::credentials::PasswordCredential;
using platform::credentials::PasswordRequest;

struct Outcome {
    int completions = 0;
    int failures = 0;
    std::string message;
    PasswordCredential credential;
};

class RecordingDelegate final : public Delegate {
  public:
    explicit RecordingDelegate(Outcome& outcome, GtkWidget* anchor = nullptr)
        : m_outcome(outcome), m_anchor(anchor) {}
    void did_complete(PasswordCredential credential) override {
        ++m_outcome.completions;
        m_outcome.credential = std::move(credential);
    }
    void did_fail(const platform::Error& error) override {
        ++m_outcome.failures;
        m_outcome.message = error.message;
    }
    platform::shell::NativeWindow anchor() override {
        return {platform::shell::NativeWindow::Kind::Gtk, m_anchor};
    }

  private:
    Outcome& m_outcome;
    GtkWidget* m_anchor;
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
GSubprocess* start_peer(const char* program, const char* script, const char* argument = nullptr) {
    g_autoptr(GError) error = nullptr;
    GSubprocess* peer = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, program, script,
                                         argument, nullptr);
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
    g_autoptr(GSubprocess) keyring = start_peer("/bin/bash", VELMORA_KEYRING_PEER, "locked");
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

// The GTK dialog titled TITLE among the process's top-level windows, when one is shown.
GtkDialog* shown_dialog(const std::string& title) {
    GtkDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        auto* window = GTK_WINDOW(node->data);
        const char* text = gtk_window_get_title(window);
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && text &&
            title == text)
            found = GTK_DIALOG(window);
    }
    g_list_free(windows);
    return found;
}

void collect_labels(GtkWidget* widget, std::vector<std::string>& labels) {
    if (GTK_IS_LABEL(widget))
        labels.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* node = children; node; node = node->next)
            collect_labels(GTK_WIDGET(node->data), labels);
        g_list_free(children);
    }
}

// The rows of the dialog's account list, by their text.
std::vector<std::string> listed_accounts(GtkDialog* dialog) {
    std::vector<std::string> accounts;
    std::vector<GtkWidget*> pending{GTK_WIDGET(dialog)};
    while (!pending.empty()) {
        GtkWidget* widget = pending.back();
        pending.pop_back();
        if (GTK_IS_LIST_BOX_ROW(widget)) {
            std::vector<std::string> labels;
            collect_labels(widget, labels);
            accounts.push_back(labels.empty() ? std::string() : labels.front());
            continue;
        }
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* node = children; node; node = node->next)
                pending.push_back(GTK_WIDGET(node->data));
            g_list_free(children);
        }
    }
    return accounts;
}

// How the user answers the chooser.
enum class Answer { Pick, Cancel, Close };

class OneAccount : public testing::TestWithParam<Answer> {};

TEST_P(OneAccount, TheChooserAsksAndNothingIsToldUntilItIsAnswered) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    e2e::X11Windows x11;
    ASSERT_TRUE(x11.is_open());
    g_autoptr(GSubprocess) keyring = start_peer("/bin/bash", VELMORA_KEYRING_PEER, "unlocked");
    ASSERT_TRUE(keyring);

    GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(main_window), "main");
    gtk_widget_show(main_window);

    Outcome outcome;
    auto delegate = std::make_shared<RecordingDelegate>(outcome, main_window);
    auto provider = platform::credentials::secret::make_provider({std::chrono::seconds(30)});
    provider->perform(PasswordRequest{"localhost", "https"}, delegate);

    const std::string title = "Saved passwords";
    ASSERT_TRUE(
        run_until([&] { return x11.viewable_titled(title).has_value(); }, std::chrono::seconds(30)))
        << "no chooser appeared; completions " << outcome.completions << ", failures "
        << outcome.failures << " " << outcome.message;
    GtkDialog* chooser = shown_dialog(title);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(listed_accounts(chooser), std::vector<std::string>{"alice"});
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(main_window));

    // The chooser waits for the user however long it takes; nothing is told meanwhile.
    (void)run_until([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(outcome.completions + outcome.failures, 0);
    ASSERT_EQ(shown_dialog(title), chooser);

    switch (GetParam()) {
    case Answer::Pick:
        gtk_dialog_response(chooser, GTK_RESPONSE_ACCEPT);
        break;
    case Answer::Cancel:
        gtk_dialog_response(chooser, GTK_RESPONSE_CANCEL);
        break;
    case Answer::Close:
        gtk_widget_destroy(GTK_WIDGET(chooser));
        break;
    }
    EXPECT_TRUE(run_until([&] { return outcome.failures + outcome.completions > 0; },
                          std::chrono::seconds(30)));
    if (GetParam() == Answer::Pick) {
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_EQ(outcome.failures, 0);
        EXPECT_EQ(outcome.credential.user, "alice");
        EXPECT_EQ(outcome.credential.password, "pw-alice");
    } else {
        EXPECT_EQ(outcome.completions, 0);
        EXPECT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.message, "the choice of a saved password was cancelled");
    }
    // Told once, and the chooser is gone.
    (void)run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.completions + outcome.failures, 1);
    EXPECT_EQ(shown_dialog(title), nullptr);

    gtk_widget_destroy(main_window);
    g_subprocess_send_signal(keyring, SIGTERM);
    (void)g_subprocess_wait(keyring, nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(SecretServiceProvider, OneAccount,
                         testing::Values(Answer::Pick, Answer::Cancel, Answer::Close),
                         [](const testing::TestParamInfo<Answer>& info) {
                             switch (info.param) {
                             case Answer::Pick:
                                 return "Pick";
                             case Answer::Cancel:
                                 return "Cancel";
                             case Answer::Close:
                                 return "Close";
                             }
                             return "Unknown";
                         });

// --- the chooser takes no pick in its first moments on screen and back in focus ---

// The chooser's button of RESPONSE.
GtkWidget* button_for(GtkDialog* chooser, int response) {
    return gtk_dialog_get_widget_for_response(chooser, response);
}

bool takes_picks(GtkDialog* chooser) {
    GtkWidget* ok = button_for(chooser, GTK_RESPONSE_ACCEPT);
    return ok && gtk_widget_get_sensitive(ok);
}

// The first row of the chooser's account list.
GtkListBoxRow* first_row(GtkWidget* widget) {
    if (GTK_IS_LIST_BOX(widget))
        return gtk_list_box_get_row_at_index(GTK_LIST_BOX(widget), 0);
    GtkListBoxRow* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* node = children; node && !found; node = node->next)
            found = first_row(GTK_WIDGET(node->data));
        g_list_free(children);
    }
    return found;
}

// How a pick reaches the chooser. A real key press is password_test.sh's (typed_return).
enum class Pick { OkButton, RowActivated };

void pick(GtkDialog* chooser, Pick how) {
    switch (how) {
    case Pick::OkButton:
        // A click gets through whether the button looks sensitive or not.
        gtk_button_clicked(GTK_BUTTON(button_for(chooser, GTK_RESPONSE_ACCEPT)));
        break;
    case Pick::RowActivated:
        // As a click on the row or Return on it does.
        gtk_widget_activate(GTK_WIDGET(first_row(GTK_WIDGET(chooser))));
        break;
    }
}

// The keyring with alice's account, a main window, and the chooser a request opened on it.
class Chooser {
  public:
    explicit Chooser(std::chrono::milliseconds pick_delay) {
        if (!gtk_init_check(nullptr, nullptr) || !m_x11.is_open()) {
            ADD_FAILURE() << "no display";
            return;
        }
        m_keyring = start_peer("/bin/bash", VELMORA_KEYRING_PEER, "unlocked");
        if (!m_keyring)
            return;
        m_main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_main_window), "main");
        gtk_widget_show(m_main_window);
        m_delegate = std::make_shared<RecordingDelegate>(outcome, m_main_window);
        platform::credentials::secret::Options options;
        options.timeout = std::chrono::seconds(30);
        options.pick_delay = pick_delay;
        m_provider = platform::credentials::secret::make_provider(options);
        m_provider->perform(PasswordRequest{"localhost", "https"}, m_delegate);
        if (!run_until([&] { return m_x11.viewable_titled(title).has_value(); },
                       std::chrono::seconds(30))) {
            ADD_FAILURE() << "no chooser appeared; failures " << outcome.failures << " "
                          << outcome.message;
            return;
        }
        dialog = shown_dialog(title);
    }
    ~Chooser() {
        if (m_main_window)
            gtk_widget_destroy(m_main_window);
        if (m_keyring) {
            g_subprocess_send_signal(m_keyring, SIGTERM);
            (void)g_subprocess_wait(m_keyring, nullptr, nullptr);
            g_object_unref(m_keyring);
        }
    }
    Chooser(const Chooser&) = delete;
    Chooser& operator=(const Chooser&) = delete;

    GtkWidget* main_window() const { return m_main_window; }
    bool is_open() const { return shown_dialog(title) != nullptr; }
    bool was_told() const { return outcome.completions + outcome.failures > 0; }

    static inline const std::string title = "Saved passwords";
    Outcome outcome;
    GtkDialog* dialog = nullptr;

  private:
    e2e::X11Windows m_x11;
    GSubprocess* m_keyring = nullptr;
    GtkWidget* m_main_window = nullptr;
    std::shared_ptr<RecordingDelegate> m_delegate;
    std::shared_ptr<platform::credentials::Provider> m_provider;
};

class PickGuard : public testing::TestWithParam<Pick> {};

TEST_P(PickGuard, APickInTheChoosersFirstMomentsIsIgnoredAndCancelStillActs) {
    // A guard longer than the test: every pick here falls into it.
    Chooser chooser(std::chrono::minutes(10));
    ASSERT_NE(chooser.dialog, nullptr);
    EXPECT_FALSE(takes_picks(chooser.dialog)) << "the OK button looks usable during the guard";

    pick(chooser.dialog, GetParam());
    (void)run_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(chooser.was_told());
    ASSERT_TRUE(chooser.is_open()) << "the pick closed the chooser";

    gtk_button_clicked(GTK_BUTTON(button_for(chooser.dialog, GTK_RESPONSE_CANCEL)));
    EXPECT_TRUE(run_until([&] { return chooser.was_told(); }, std::chrono::seconds(30)));
    EXPECT_EQ(chooser.outcome.completions, 0);
    EXPECT_EQ(chooser.outcome.failures, 1);
    EXPECT_EQ(chooser.outcome.message, "the choice of a saved password was cancelled");
    EXPECT_FALSE(chooser.is_open());
}

TEST_P(PickGuard, APickAsTheChooserRegainsTheFocusIsIgnoredAndALaterOneIsTaken) {
    Chooser chooser(std::chrono::milliseconds(200));
    ASSERT_NE(chooser.dialog, nullptr);
    GtkWindow* window = GTK_WINDOW(chooser.dialog);
    ASSERT_TRUE(
        run_until([&] { return gtk_window_is_active(window) && takes_picks(chooser.dialog); },
                  std::chrono::seconds(30)))
        << "the chooser never took the focus, or never took picks";

    gtk_window_present(GTK_WINDOW(chooser.main_window()));
    ASSERT_TRUE(run_until([&] { return !gtk_window_is_active(window); }, std::chrono::seconds(30)));
    gtk_window_present(window);
    // Picked in the same turn of the loop in which the guard shows: before it can end.
    ASSERT_TRUE(run_until([&] { return !takes_picks(chooser.dialog); }, std::chrono::seconds(30)))
        << "regaining the focus did not guard the chooser";
    pick(chooser.dialog, GetParam());
    (void)run_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(chooser.was_told());
    ASSERT_TRUE(chooser.is_open()) << "the pick closed the chooser";

    ASSERT_TRUE(run_until([&] { return takes_picks(chooser.dialog); }, std::chrono::seconds(30)));
    pick(chooser.dialog, GetParam());
    EXPECT_TRUE(run_until([&] { return chooser.was_told(); }, std::chrono::seconds(30)));
    EXPECT_EQ(chooser.outcome.completions, 1);
    EXPECT_EQ(chooser.outcome.credential.user, "alice");
    EXPECT_EQ(chooser.outcome.credential.password, "pw-alice");
    EXPECT_FALSE(chooser.is_open());
}

INSTANTIATE_TEST_SUITE_P(SecretServiceProvider, PickGuard,
                         testing::Values(Pick::OkButton, Pick::RowActivated),
                         [](const testing::TestParamInfo<Pick>& info) {
                             switch (info.param) {
                             case Pick::OkButton:
                                 return "OkButton";
                             case Pick::RowActivated:
                                 return "RowActivated";
                             }
                             return "Unknown";
                         });

// --- the guard itself ---

// Runs xdotool with `arguments`, as the end-to-end scripts press keys.
bool xdotool(std::initializer_list<const char*> arguments) {
    std::vector<char*> argv{const_cast<char*>("xdotool")};
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    gint status = 0;
    return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                        nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// A dialog with Cancel and OK (the default), OK guarded for `delay`, shown and given the focus
// (there is no window manager to give it). Records the responses that reach its own handler.
class GuardedDialog {
  public:
    explicit GuardedDialog(std::chrono::milliseconds delay) {
        if (!gtk_init_check(nullptr, nullptr)) {
            ADD_FAILURE() << "no display";
            return;
        }
        m_dialog = gtk_dialog_new_with_buttons("guarded", nullptr, static_cast<GtkDialogFlags>(0),
                                               "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                               GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(dialog(), GTK_RESPONSE_ACCEPT);
        platform::dialog_guard::guard_answers(dialog(), {GTK_RESPONSE_ACCEPT}, delay);
        g_signal_connect(m_dialog, "response", G_CALLBACK(on_response), &responses);
        gtk_widget_show_all(m_dialog);
        std::optional<e2e::XWindow> shown;
        if (!run_until([&] { return (shown = m_x11.viewable_titled("guarded")).has_value(); },
                       std::chrono::seconds(30))) {
            ADD_FAILURE() << "the dialog was never shown";
            return;
        }
        const std::string window = std::to_string(*shown);
        if (!xdotool({"windowfocus", "--sync", window.c_str()}) ||
            !run_until([&] { return gtk_window_is_active(GTK_WINDOW(m_dialog)); },
                       std::chrono::seconds(30)))
            ADD_FAILURE() << "the dialog never got the focus";
    }
    ~GuardedDialog() {
        if (m_dialog)
            gtk_widget_destroy(m_dialog);
    }
    GuardedDialog(const GuardedDialog&) = delete;
    GuardedDialog& operator=(const GuardedDialog&) = delete;

    GtkDialog* dialog() const { return GTK_DIALOG(m_dialog); }
    bool ok_looks_usable() const { return takes_picks(dialog()); }
    // Lets the loop run a while, for keys on their way to arrive.
    static void settle() {
        (void)run_until([] { return false; }, std::chrono::milliseconds(500));
    }

    std::vector<int> responses;

  private:
    static void on_response(GtkDialog*, gint response, gpointer data) {
        static_cast<std::vector<int>*>(data)->push_back(response);
    }

    e2e::X11Windows m_x11;
    GtkWidget* m_dialog = nullptr;
};

TEST(DialogGuard, OnlyEscapeAnswersDuringTheGuard) {
    GuardedDialog guarded(std::chrono::minutes(10));
    ASSERT_TRUE(platform::dialog_guard::holds_answers(guarded.dialog()));
    EXPECT_FALSE(guarded.ok_looks_usable());
    // Return on the default, Tab over to a button and Space, OK's mnemonic, a response sent.
    for (const char* key : {"Return", "Tab", "space", "Right", "Return", "alt+o", "KP_Enter"})
        ASSERT_TRUE(xdotool({"key", key})) << key;
    gtk_dialog_response(guarded.dialog(), GTK_RESPONSE_ACCEPT);
    GuardedDialog::settle();
    EXPECT_TRUE(guarded.responses.empty()) << "answered " << guarded.responses.front();

    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(run_until([&] { return !guarded.responses.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(guarded.responses.front(), GTK_RESPONSE_DELETE_EVENT);
}

TEST(DialogGuard, AKeyHeldDownFromBeforeNeverAnswersAndAFreshPressDoes) {
    // Return presses whichever button has the focus: neither may answer.
    ASSERT_TRUE(xdotool({"keydown", "Return"}));
    GuardedDialog guarded(std::chrono::milliseconds(100));
    // The guard's time is long over while Return goes on repeating.
    (void)run_until([] { return false; }, std::chrono::milliseconds(1500));
    const bool guard_over = !platform::dialog_guard::holds_answers(guarded.dialog());
    ASSERT_TRUE(xdotool({"keyup", "Return"}));
    GuardedDialog::settle();
    EXPECT_TRUE(guard_over);
    EXPECT_TRUE(guarded.ok_looks_usable());
    EXPECT_TRUE(guarded.responses.empty()) << "answered " << guarded.responses.front();

    // OK by its mnemonic: Return would press Cancel, which has the focus.
    ASSERT_TRUE(xdotool({"key", "alt+o"}));
    ASSERT_TRUE(run_until([&] { return !guarded.responses.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(guarded.responses.front(), GTK_RESPONSE_ACCEPT);
}

} // namespace
