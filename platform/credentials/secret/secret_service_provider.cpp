#include "platform/credentials/secret/secret_service_provider.h"

#include "platform/base/fatal.h"
#include "platform/credentials/selection.h"
#include "platform/dialog_guard/dialog_guard.h"
#include "platform/shell/gtk/gobject_ref.h"

#include <gtk/gtk.h>
#include <libsecret/secret.h>

#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::credentials::secret {

namespace {

using shell::gtk::GObjectRef;

// One request from its start to its outcome. It owns itself: made by perform(), handed to GLib as
// the data of at most one pending libsecret call (or of the chooser) at a time. It goes once the
// outcome is given and no call is pending any more. Lives on the main thread.
//
// The timeout gives the outcome itself rather than waiting for the pending call to report, and it
// cancels only calls that cannot have an unlock prompt open: gnome-keyring 42 aborts when a
// client's cancel dismisses its prompt, and libsecret 0.20 then never completes the search. A
// prompt is left to the user; answering it later unlocks the keyring and changes nothing here.
// A call that never reports keeps its Lookup alive, unreported, for the rest of the run.
class Lookup {
  public:
    Lookup(PasswordRequest request, std::weak_ptr<Delegate> delegate, Options options)
        : m_request(std::move(request)), m_delegate(std::move(delegate)), m_options(options),
          m_cancellable(g_cancellable_new()) {}
    ~Lookup() {
        g_clear_handle_id(&m_timeout, g_source_remove);
        if (m_items)
            g_list_free_full(std::exchange(m_items, nullptr), g_object_unref);
        m_service.reset();
        // libsecret keeps its service proxy, and with it the session-bus connection, for the
        // rest of the process. A connection held anywhere stays the one GLib hands out even
        // after the bus has gone, which would keep the tray from reconnecting to a restarted
        // bus; a lookup happens once per run, so let go of it now.
        secret_service_disconnect();
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    void start();

  private:
    static void on_service_ready(GObject*, GAsyncResult* result, gpointer data);
    static void on_searched(GObject* source, GAsyncResult* result, gpointer data);
    static void on_secret_loaded(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean on_timeout(gpointer data);
    static void on_chooser_response(GtkDialog* dialog, gint response, gpointer data);
    static void on_chooser_destroy(GtkWidget*, gpointer data);
    static void on_row_activated(GtkListBox*, GtkListBoxRow*, gpointer data);

    void service_ready(GAsyncResult* result);
    void searched(GAsyncResult* result);
    void secret_loaded(SecretItem* item, GAsyncResult* result);
    void choose();
    void chosen(std::optional<std::size_t> candidate);
    void load_secret(SecretItem* item);

    void arm_timeout();
    // A libsecret call is about to start with this Lookup as its data.
    void call_started() { m_call_pending = true; }
    // Its callback came. False when the outcome was given already (the Lookup is then gone and
    // the callback must not go on).
    [[nodiscard]] bool call_returned();
    static std::string describe(const GError* error);
    void finish_with(PasswordCredential credential);
    void finish_with(Error error);
    // Gives the outcome once; later ones are dropped.
    void tell(const std::function<void(Delegate&)>& outcome);
    void release_if_done();

    PasswordRequest m_request;
    std::weak_ptr<Delegate> m_delegate;
    Options m_options;
    GObjectRef<GCancellable> m_cancellable;
    guint m_timeout = 0;
    bool m_call_pending = false;
    // The pending call may show an unlock prompt.
    bool m_may_prompt = false;
    bool m_finished = false;
    GObjectRef<SecretService> m_service;
    GList* m_items = nullptr; // of SecretItem, owned
    std::vector<SecretItem*> m_candidates;
    // The open chooser; GTK owns it. Cleared before it is destroyed by us.
    GtkWidget* m_chooser = nullptr;
    GtkListBox* m_list = nullptr;
};

// Runs a callback's body. No exception may unwind through GLib's frames.
template <class F> void guarded(const char* where, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        g_warning("saved passwords, %s: %s", where, error.what());
    } catch (...) {
        g_warning("saved passwords, %s: unknown exception", where);
    }
}

void Lookup::start() {
    arm_timeout();
    // A session is needed to carry secrets; opening it also tells whether a service is there.
    call_started();
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, m_cancellable.get(), on_service_ready, this);
}

void Lookup::arm_timeout() {
    g_clear_handle_id(&m_timeout, g_source_remove);
    m_timeout =
        g_timeout_add_seconds(static_cast<guint>(m_options.timeout.count()), on_timeout, this);
}

gboolean Lookup::on_timeout(gpointer data) {
    auto* self = static_cast<Lookup*>(data);
    guarded("timing out", [&] {
        self->m_timeout = 0;
        if (!self->m_may_prompt)
            g_cancellable_cancel(self->m_cancellable.get());
        self->finish_with(Error{ErrorCode::Unavailable,
                                timed_out_text(static_cast<int>(self->m_options.timeout.count()))});
    });
    return G_SOURCE_REMOVE;
}

std::string Lookup::describe(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

void Lookup::on_service_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Lookup*>(data);
    guarded("connecting to the Secret Service", [&] { self->service_ready(result); });
}

bool Lookup::call_returned() {
    m_call_pending = false;
    if (!m_finished)
        return true;
    release_if_done();
    return false;
}

void Lookup::service_ready(GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    SecretService* service = secret_service_get_finish(result, &error);
    if (!call_returned()) {
        if (service)
            g_object_unref(service);
        return;
    }
    if (!service) {
        finish_with(Error{ErrorCode::Unavailable, unavailable_text(describe(error))});
        return;
    }
    m_service = GObjectRef<SecretService>(service);
    // The session bus connection is shared with the rest of the program: its closing must not
    // end the process (GLib's default for g_bus_get connections).
    if (GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service)))
        g_dbus_connection_set_exit_on_close(connection, FALSE);

    g_autoptr(GHashTable) attributes =
        secret_attributes_build(SECRET_SCHEMA_COMPAT_NETWORK, "server", m_request.server.c_str(),
                                "protocol", m_request.protocol.c_str(), nullptr);
    if (!attributes) {
        finish_with(Error{ErrorCode::InvalidInput,
                          "the host " + m_request.server + " cannot be looked up"});
        return;
    }
    // UNLOCK: a locked collection is offered to the user to unlock (the desktop's prompt); the
    // timeout ends a prompt nobody answers. Secrets are loaded later, for the chosen item only.
    call_started();
    m_may_prompt = true;
    secret_service_search(service, SECRET_SCHEMA_COMPAT_NETWORK, attributes,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                          m_cancellable.get(), on_searched, this);
}

void Lookup::on_searched(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Lookup*>(data);
    guarded("searching the Secret Service", [&] { self->searched(result); });
}

void Lookup::searched(GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    GList* items_found = secret_service_search_finish(m_service.get(), result, &error);
    m_may_prompt = false;
    if (!call_returned()) {
        g_list_free_full(items_found, g_object_unref);
        return;
    }
    m_items = items_found;
    if (error) {
        finish_with(Error{ErrorCode::Unavailable,
                          "looking up the saved passwords failed: " + describe(error)});
        return;
    }
    std::vector<FoundItem> found;
    std::vector<SecretItem*> items;
    for (GList* node = m_items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
        const auto* user = attributes
                               ? static_cast<const char*>(g_hash_table_lookup(attributes, "user"))
                               : nullptr;
        found.push_back(
            {user ? std::string(user) : std::string(), secret_item_get_locked(item) != FALSE});
        items.push_back(item);
    }
    auto offerable = offerable_items(m_request.server, found);
    if (!offerable) {
        finish_with(offerable.error());
        return;
    }
    for (std::size_t index : *offerable)
        m_candidates.push_back(items[index]);
    // Asked also when there is one account: filling the form signs the user in, which a page
    // showing a login form must never bring about without the user's word.
    choose();
}

void Lookup::choose() {
    // The user may take as long as they like to choose.
    g_clear_handle_id(&m_timeout, g_source_remove);

    auto delegate = m_delegate.lock();
    if (!delegate) {
        finish_with(Error{ErrorCode::Unavailable, "the request was abandoned"});
        return;
    }
    const shell::NativeWindow anchor = delegate->anchor();
    if (anchor.kind != shell::NativeWindow::Kind::Gtk || !anchor.handle)
        fatal_stop("the main window has no GtkWindow");
    delegate.reset();

    GtkWindow* parent = GTK_WINDOW(anchor.handle);
    const std::string title = "Saved passwords";
    m_chooser = gtk_dialog_new_with_buttons(
        title.c_str(), parent,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_OK"),
        GTK_RESPONSE_ACCEPT, nullptr);
    GtkDialog* dialog = GTK_DIALOG(m_chooser);
    // The chooser may come up while the user is typing into or clicking on the page: its first
    // moments on screen, and again its first moments back in focus, take no pick, and neither a
    // key held down from before nor a key's repeats ever picks.
    dialog_guard::guard_answers(dialog, {GTK_RESPONSE_ACCEPT}, m_options.pick_delay);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_ACCEPT);
    gtk_window_set_resizable(GTK_WINDOW(m_chooser), FALSE);

    GtkWidget* content = gtk_dialog_get_content_area(dialog);
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    const std::string question = "Sign in to " + m_request.server + " as:";
    GtkWidget* label = gtk_label_new(question.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_container_add(GTK_CONTAINER(content), label);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), 320);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    m_list = GTK_LIST_BOX(gtk_list_box_new());
    gtk_list_box_set_selection_mode(m_list, GTK_SELECTION_BROWSE);
    for (SecretItem* item : m_candidates) {
        g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
        const auto* user = attributes
                               ? static_cast<const char*>(g_hash_table_lookup(attributes, "user"))
                               : nullptr;
        const std::string text = account_label(user ? user : "");
        GtkWidget* row_label = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(row_label), 0.0f);
        gtk_widget_set_margin_start(row_label, 8);
        gtk_widget_set_margin_end(row_label, 8);
        gtk_widget_set_margin_top(row_label, 6);
        gtk_widget_set_margin_bottom(row_label, 6);
        gtk_container_add(GTK_CONTAINER(m_list), row_label);
    }
    gtk_list_box_select_row(m_list, gtk_list_box_get_row_at_index(m_list, 0));
    gtk_container_add(GTK_CONTAINER(scrolled), GTK_WIDGET(m_list));
    gtk_container_add(GTK_CONTAINER(content), scrolled);

    g_signal_connect(m_list, "row-activated", G_CALLBACK(on_row_activated), this);
    g_signal_connect(m_chooser, "response", G_CALLBACK(on_chooser_response), this);
    // Destroyed with its parent or by the desktop without an answer: that is a cancel.
    g_signal_connect(m_chooser, "destroy", G_CALLBACK(on_chooser_destroy), this);
    gtk_widget_show_all(m_chooser);
    if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(m_list, 0))
        gtk_widget_grab_focus(GTK_WIDGET(first));
    gtk_window_present(GTK_WINDOW(m_chooser));
}

void Lookup::on_row_activated(GtkListBox*, GtkListBoxRow*, gpointer data) {
    auto* self = static_cast<Lookup*>(data);
    guarded("choosing an account", [&] {
        // A pick the guard holds back is stopped there.
        if (self->m_chooser)
            gtk_dialog_response(GTK_DIALOG(self->m_chooser), GTK_RESPONSE_ACCEPT);
    });
}

void Lookup::on_chooser_response(GtkDialog*, gint response, gpointer data) {
    auto* self = static_cast<Lookup*>(data);
    guarded("choosing an account", [&] {
        std::optional<std::size_t> candidate;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (GtkListBoxRow* row = gtk_list_box_get_selected_row(self->m_list)) {
                const int index = gtk_list_box_row_get_index(row);
                if (index >= 0)
                    candidate = static_cast<std::size_t>(index);
            }
        }
        self->chosen(candidate);
    });
}

void Lookup::on_chooser_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Lookup*>(data);
    guarded("closing the chooser", [&] {
        self->m_chooser = nullptr;
        self->m_list = nullptr;
        self->finish_with(Error{ErrorCode::Refused, cancelled_text()});
    });
}

void Lookup::chosen(std::optional<std::size_t> candidate) {
    // Disconnect first: destroying the dialog emits "destroy", which would count as a cancel.
    GtkWidget* chooser = std::exchange(m_chooser, nullptr);
    m_list = nullptr;
    if (chooser) {
        g_signal_handlers_disconnect_by_data(chooser, this);
        gtk_widget_destroy(chooser);
    }
    if (!candidate || *candidate >= m_candidates.size()) {
        finish_with(Error{ErrorCode::Refused, cancelled_text()});
        return;
    }
    load_secret(m_candidates[*candidate]);
}

void Lookup::load_secret(SecretItem* item) {
    arm_timeout();
    call_started();
    secret_item_load_secret(item, m_cancellable.get(), on_secret_loaded, this);
}

void Lookup::on_secret_loaded(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Lookup*>(data);
    guarded("loading a saved password", [&] { self->secret_loaded(SECRET_ITEM(source), result); });
}

void Lookup::secret_loaded(SecretItem* item, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    const bool loaded = secret_item_load_secret_finish(item, result, &error);
    if (!call_returned())
        return;
    if (!loaded) {
        finish_with(
            Error{ErrorCode::Unavailable, "loading the saved password failed: " + describe(error)});
        return;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
        // The item was locked again in between.
        finish_with(Error{ErrorCode::Refused, "the keyring that holds the passwords for " +
                                                  m_request.server + " is locked"});
        return;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
    const auto* user =
        attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "user")) : nullptr;
    const std::size_t user_length = user ? std::strlen(user) : 0;

    std::optional<Error> refusal;
    if (length > max_secret_bytes || user_length > max_secret_bytes)
        refusal = Error{ErrorCode::InvalidInput, too_long_text(m_request.server, max_secret_bytes)};
    else if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr) ||
             (user && !g_utf8_validate(user, -1, nullptr)))
        refusal = Error{ErrorCode::InvalidInput, not_text_text(m_request.server)};
    if (refusal) {
        secret_value_unref(value);
        finish_with(*refusal);
        return;
    }
    PasswordCredential credential{user ? std::string(user) : std::string(),
                                  std::string(bytes, length)};
    // SecretValue keeps its bytes in memory it wipes itself.
    secret_value_unref(value);
    finish_with(std::move(credential));
}

void Lookup::finish_with(PasswordCredential credential) {
    tell([&](Delegate& delegate) { delegate.did_complete(std::move(credential)); });
    wipe(credential.password);
    release_if_done();
}

void Lookup::finish_with(Error error) {
    tell([&](Delegate& delegate) { delegate.did_fail(error); });
    release_if_done();
}

void Lookup::tell(const std::function<void(Delegate&)>& outcome) {
    if (std::exchange(m_finished, true))
        return;
    g_clear_handle_id(&m_timeout, g_source_remove);
    if (auto delegate = m_delegate.lock())
        outcome(*delegate);
}

void Lookup::release_if_done() {
    if (m_finished && !m_call_pending)
        delete this;
}

class SecretServiceProvider final : public Provider {
  public:
    explicit SecretServiceProvider(Options options) : m_options(options) {}

    void perform(PasswordRequest request, std::weak_ptr<Delegate> delegate) override {
        // Owned by itself from here on; see Lookup.
        auto* lookup = new Lookup(std::move(request), std::move(delegate), m_options);
        lookup->start();
    }

  private:
    Options m_options;
};

} // namespace

std::shared_ptr<Provider> make_provider(Options options) {
    if (options.timeout.count() < 1)
        options.timeout = std::chrono::seconds(1);
    return std::make_shared<SecretServiceProvider>(options);
}

} // namespace platform::credentials::secret
