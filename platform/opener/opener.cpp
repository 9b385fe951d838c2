#include "platform/opener/opener.h"

#include "platform/base/one_line.h"
#include "platform/base/process.h"
#include "platform/dialog_guard/dialog_guard.h"
#include "platform/opener/show_items.h"
#include "platform/opener/url_policy.h"
#include "platform/shell/scripts/scripts.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace platform::opener {

namespace {

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";
constexpr const char* file_manager_interface = "org.freedesktop.FileManager1";

std::string text_or_empty(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string error_text(const GError* error) {
    return error ? error->message : "unknown error";
}

Result<void> launch_default(const std::string& uri) {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail(ErrorCode::Unavailable, "opening " + uri + " failed: " + error_text(error));
    return {};
}

// The folder holding the file, as a file URI; empty when it cannot be written as one.
std::string folder_uri(const std::string& path) {
    g_autofree char* folder = g_path_get_dirname(path.c_str());
    g_autofree char* uri = g_filename_to_uri(folder, nullptr, nullptr);
    return uri ? std::string(uri) : std::string();
}

void open_folder(const std::string& path) {
    const std::string uri = folder_uri(path);
    if (uri.empty())
        return;
    if (auto opened = launch_default(uri); !opened)
        g_warning("%s", opened.error().message.c_str());
}

// The file reveal asks to show and how long it waits for the answer.
struct PendingReveal {
    std::string path;
    std::chrono::milliseconds timeout;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingReveal> reveal(static_cast<PendingReveal*>(data));
    try {
        g_autoptr(GError) error = nullptr;
        if (GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
            g_variant_unref(reply);
        switch (show_items_outcome(error)) {
        case ShowItemsOutcome::Taken:
            // A slow file manager still shows the file when it gets to it: the folder as well
            // would show it twice.
            if (error)
                std::fprintf(stderr,
                             "revealing %s: the file manager has not answered in %lld ms; it has "
                             "the request, so the folder is not opened as well\n",
                             reveal->path.c_str(), static_cast<long long>(reveal->timeout.count()));
            break;
        case ShowItemsOutcome::NotTaken:
            // No file manager on the bus, or one that refused: the folder is the next best thing.
            open_folder(reveal->path);
            break;
        case ShowItemsOutcome::Cancelled:
            break;
        }
    } catch (const std::exception& error) {
        g_warning("revealing a file: %s", error.what());
    }
}

using platform::cut_for_line;
using platform::CutText;

std::string more_bytes_text(std::size_t left_out) {
    return "(" + std::to_string(left_out) + " more bytes)";
}

// Text of a URL fit for one line of a message: cut as above, the rest counted.
std::string shown(const std::string& url, std::size_t most) {
    CutText cut_text = cut_for_line(url, most);
    if (cut_text.left_out > 0)
        cut_text.text += "… " + more_bytes_text(cut_text.left_out);
    return std::move(cut_text.text);
}

// The application GIO gives the URL's scheme (x-scheme-handler/<scheme>). Deliberately not
// g_app_info_launch_default_for_uri's fallback to the content type of what the URL names: for
// schemes GIO can read, that reads the address (over the network, perhaps) on the main thread
// and opens it as a document.
Result<GAppInfo*> scheme_handler(const std::string& url) {
    g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme)
        return fail(ErrorCode::InvalidInput, "cannot open " + url + ": it has no URL scheme");
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme);
    if (!app)
        return fail(ErrorCode::Unavailable,
                    "cannot open " + url + ": no application handles " + scheme + ": addresses");
    return app;
}

Result<void> launch_in(GAppInfo* app, const std::string& url) {
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_uris(app, &uris, nullptr, &error))
        return fail(ErrorCode::Unavailable, "opening " + url + " in " +
                                                g_app_info_get_display_name(app) +
                                                " failed: " + error_text(error));
    return {};
}

struct AppInfoDeleter {
    void operator()(GAppInfo* app) const { g_object_unref(app); }
};

// One question to the user: the URL and the application chosen when it was asked, so that what
// opens is what the dialog named. Owned by its dialog and deleted with it.
struct Question {
    std::string url;
    std::unique_ptr<GAppInfo, AppInfoDeleter> app;
};

// Long enough for any address a person reads; a longer one is cut, with its length said, so
// that the dialog stays on the screen.
constexpr std::size_t most_shown_in_question = 2000;
// An application's name as the desktop file gives it, in the question.
constexpr std::size_t most_of_name_shown = 200;
// The address wraps at this width, in characters, at any character: an address has no spaces
// to wrap at.
constexpr int address_width_chars = 60;

// A label of the question that wraps at any character and never grows wider than the address.
GtkWidget* wrapping_label(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), address_width_chars);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

// The address as the question shows it: wrapped, in a pane that scrolls once it would take more
// than a third of the screen's height (a long address in wide letters makes many lines), and
// under it, when it was cut, how much was left out.
void add_address(GtkMessageDialog* dialog, GtkWindow* parent, const std::string& url) {
    const CutText address = cut_for_line(url, most_shown_in_question);
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);

    int most_height = 300;
    GdkWindow* parent_window = gtk_widget_get_window(GTK_WIDGET(parent));
    if (GdkMonitor* monitor =
            parent_window ? gdk_display_get_monitor_at_window(gdk_window_get_display(parent_window),
                                                              parent_window)
                          : nullptr) {
        GdkRectangle workarea{};
        gdk_monitor_get_workarea(monitor, &workarea);
        most_height = std::max(100, workarea.height / 3);
    }
    GtkWidget* pane = gtk_scrolled_window_new(nullptr, nullptr);
    GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(pane);
    gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(scrolled, TRUE);
    gtk_scrolled_window_set_propagate_natural_height(scrolled, TRUE);
    gtk_scrolled_window_set_max_content_height(scrolled, most_height);
    gtk_container_add(GTK_CONTAINER(pane), wrapping_label(address.text));
    gtk_container_add(GTK_CONTAINER(area), pane);
    if (address.left_out > 0)
        gtk_container_add(GTK_CONTAINER(area),
                          wrapping_label("… " + more_bytes_text(address.left_out)));
}

// Makes the message area's own labels wrap at any character too: an application's name need
// have no spaces either.
void wrap_messages_anywhere(GtkMessageDialog* dialog) {
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* node = children; node; node = node->next) {
        if (GTK_IS_LABEL(node->data)) {
            gtk_label_set_line_wrap_mode(GTK_LABEL(node->data), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_max_width_chars(GTK_LABEL(node->data), address_width_chars);
        }
    }
    g_list_free(children);
}

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    try {
        const auto& question = *static_cast<Question*>(data);
        if (response == GTK_RESPONSE_ACCEPT) {
            if (auto launched = launch_in(question.app.get(), question.url); !launched)
                std::fprintf(stderr, "%s\n", shown(launched.error().message, 4000).c_str());
        }
    } catch (const std::exception& error) {
        g_warning("answering whether to open an address: %s", error.what());
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void delete_question(gpointer data) {
    delete static_cast<Question*>(data);
}

class GioDesktop final : public Desktop {
  public:
    ~GioDesktop() override {
        if (m_question)
            g_object_remove_weak_pointer(G_OBJECT(m_question),
                                         reinterpret_cast<gpointer*>(&m_question));
    }

    Result<void> open_url(const std::string& url) override {
        auto app = scheme_handler(url);
        if (!app)
            return tl::unexpected(app.error());
        g_autoptr(GAppInfo) owned = *app;
        return launch_in(owned, url);
    }

    Result<void> ask_then_open_url(const std::string& url,
                                   const shell::NativeWindow& parent) override;

    Result<void> reveal(const std::string& path) override {
        if (!g_path_is_absolute(path.c_str()))
            return fail(ErrorCode::InvalidInput,
                        "cannot reveal " + path + ": not an absolute path");
        if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            return fail(ErrorCode::NotFound, "cannot reveal " + path + ": it does not exist");
        g_autoptr(GError) error = nullptr;
        g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
        if (!uri)
            return fail(ErrorCode::InvalidInput,
                        "cannot reveal " + path + ": " + error_text(error));

        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            const std::string uri_of_folder = folder_uri(path);
            if (uri_of_folder.empty())
                return fail(ErrorCode::Unavailable, "cannot reveal " + path + ": no session bus");
            return launch_default(uri_of_folder);
        }
        // The shared session connection would end the process when the bus goes away.
        g_dbus_connection_set_exit_on_close(bus, FALSE);

        const char* uris[] = {uri, nullptr};
        // Asynchronous: a file manager that is slow to start must not stall the main loop. Not
        // waited for without end, so that the calls a file manager that never answers leaves
        // pending do not pile up: each is let go after the timeout.
        const int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
            m_show_items_timeout.count(), 1, G_MAXINT - 1));
        g_dbus_connection_call(bus, file_manager_name, file_manager_path, file_manager_interface,
                               "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, on_show_items_done,
                               new PendingReveal{path, m_show_items_timeout});
        return {};
    }

    void set_show_items_timeout(std::chrono::milliseconds timeout) override {
        m_show_items_timeout = timeout;
    }

  private:
    // The open question's dialog; cleared by GTK when the dialog goes.
    GtkWidget* m_question = nullptr;
    std::chrono::milliseconds m_show_items_timeout = show_items_timeout;
};

Result<void> GioDesktop::ask_then_open_url(const std::string& url,
                                           const shell::NativeWindow& parent) {
    if (parent.kind != shell::NativeWindow::Kind::Gtk || !parent.handle)
        return fail(ErrorCode::Unavailable, "cannot ask about " + url + ": no window to ask on");
    // One question at a time; the dialog is modal, so the page cannot have asked for another
    // with a click of the user's while it is open.
    if (m_question)
        return fail(ErrorCode::Refused,
                    "not opening " + url + ": the user has not answered about another address yet");
    auto app = scheme_handler(url);
    if (!app)
        return tl::unexpected(app.error());
    auto question = std::make_unique<Question>(Question{url, {*app, {}}});
    const std::string name =
        shown(text_or_empty(g_app_info_get_display_name(question->app.get())), most_of_name_shown);
    GtkWindow* parent_window = GTK_WINDOW(parent.handle);

    GtkWidget* dialog = gtk_message_dialog_new(
        parent_window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Open this address in %s?", name.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "The page asks to open this address in %s, which "
                                             "gets it as it is:",
                                             name.c_str());
    wrap_messages_anywhere(GTK_MESSAGE_DIALOG(dialog));
    add_address(GTK_MESSAGE_DIALOG(dialog), parent_window, url);
    const std::string title = "Open in " + name + "?";
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", "_Cancel"),
                                              GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT);
    // A reflex Enter must not launch anything: Cancel is both the default and the focus.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The question may come up while the user types into or clicks on the page; Open takes no
    // answer in its first moments on screen or back in focus, nor from a key held from before.
    dialog_guard::guard_answers(GTK_DIALOG(dialog), {GTK_RESPONSE_ACCEPT});

    // Closing the dialog (Escape, the window manager, the parent going) is a Cancel too, and
    // the question goes with the dialog whatever ends it.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_question_response), question.release(),
        [](gpointer data, GClosure*) { delete_question(data); }, static_cast<GConnectFlags>(0));
    m_question = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&m_question));
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(cancel);
    gtk_window_present(GTK_WINDOW(dialog));
    return {};
}

} // namespace

std::shared_ptr<Desktop> make_desktop() {
    return std::make_shared<GioDesktop>();
}

Opener::Opener(Options options, std::shared_ptr<Desktop> desktop)
    : m_options(options), m_desktop(std::move(desktop)) {}

namespace {

// Demo and test builds (those that trust a stand-in certificate) let an end-to-end run shorten
// the wait for the file manager's answer, so that a slow file manager's case runs in seconds.
// Release builds have no such certificate and ignore the variable.
void apply_test_overrides(Desktop& desktop) {
    const auto value = process::environment_number("VELMORA_TEST_SHOW_ITEMS_TIMEOUT_MS");
    if (!value || *value == 0 || *value > G_MAXINT)
        return;
    desktop.set_show_items_timeout(std::chrono::milliseconds(*value));
}

} // namespace

Result<void> Opener::start(shell::App& app) {
    if (app.context().demo_certificate)
        apply_test_overrides(*m_desktop);
    return {};
}

std::vector<std::string> Opener::page_scripts() const {
    if (!m_options.link_click_script)
        return {};
    return {std::string(shell::scripts::opener_links)};
}

Result<void> Opener::open_url(const std::string& url, const OpenRequest& request) {
    const auto now = OpenLimit::Clock::now();
    if (auto why = m_limit.spend_action(request.user_action))
        return drop(url, *why, now);

    const UrlVerdict verdict = classify_url(url);
    if (verdict.kind == UrlKind::Local || verdict.kind == UrlKind::Refused)
        return fail(ErrorCode::Refused, "not opening " + url + ": " + verdict.reason);
    if (!m_limit.take(now))
        return drop(url, "more addresses than a person opens in a while", now);
    m_limit.handed_on();

    if (verdict.kind == UrlKind::Safe)
        return m_desktop->open_url(url);
    if (!request.window)
        return fail(ErrorCode::Refused, "not opening " + url + ": no window to ask the user on");
    auto native = request.window->native_window();
    if (!native)
        return tl::unexpected(native.error());
    return m_desktop->ask_then_open_url(url, *native);
}

Result<void> Opener::drop(const std::string& url, const std::string& why,
                          OpenLimit::Clock::time_point now) {
    // A page can ask thousands of times a second: one line tells the user, more would flood.
    if (m_limit.dropped(now)) {
        const std::string line = "not opening " + shown(url, 200) + ": " + why +
                                 "; more addresses dropped at once go unreported\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    return fail(ErrorCode::Refused, "not opening " + url + ": " + why);
}

Result<void> Opener::reveal_item_in_dir(const std::string& path) const {
    return m_desktop->reveal(path);
}

} // namespace platform::opener
